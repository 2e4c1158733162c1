// A UserSessionWindow for tests: records every report with the thread it
// arrived on, and lets the test wait for them. Reports come from the window
// proxy's thread; the test reads from its own, so everything is locked.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/user_session_agent.h"

namespace test {

// One report of any kind. Only the field matching kind is filled, the others keep their defaults,
// and thread is set by add().
struct WindowReport {
  enum Kind { kStatus, kClientList, kCredentials, kRouterState, kServiceMessage };
  Kind kind = kStatus;
  host::UserSessionAgent::Status status = host::UserSessionAgent::CONNECTED_TO_SERVICE;
  std::vector<host::UserSessionAgent::Client> clients;
  proto::internal::ServiceToUi message;
  proto::internal::Credentials credentials;
  proto::internal::RouterState routerState;
  // The thread that delivered the report, so a test can check which thread each callback ran on.
  std::thread::id thread;
};

// Each override copies its argument into a WindowReport and hands it to add(), which stamps the
// thread and wakes waitFor().
class RecordingWindow : public host::UserSessionWindow {
 public:
  void onStatusChanged(host::UserSessionAgent::Status status) override {
    WindowReport report;
    report.kind = WindowReport::kStatus;
    report.status = status;
    add(std::move(report));
  }
  void onClientListChanged(const std::vector<host::UserSessionAgent::Client>& clients) override {
    WindowReport report;
    report.kind = WindowReport::kClientList;
    report.clients = clients;
    add(std::move(report));
  }
  void onCredentialsChanged(const proto::internal::Credentials& credentials) override {
    WindowReport report;
    report.kind = WindowReport::kCredentials;
    report.credentials = credentials;
    add(std::move(report));
  }
  void onRouterStateChanged(const proto::internal::RouterState& routerState) override {
    WindowReport report;
    report.kind = WindowReport::kRouterState;
    report.routerState = routerState;
    add(std::move(report));
  }
  void onServiceMessage(const proto::internal::ServiceToUi& message) override {
    WindowReport report;
    report.kind = WindowReport::kServiceMessage;
    report.message = message;
    add(std::move(report));
  }

  // Waits until at least |count| reports have arrived; returns all so far.
  std::vector<WindowReport> waitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // The predicate guards against spurious wakeups. After limit passes this returns with fewer
    // than count reports, so callers must check the size.
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return reports_.size() >= count; });
    return reports_;
  }
  std::vector<WindowReport> reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  // Only the kStatus reports, in the order they arrived.
  std::vector<host::UserSessionAgent::Status> statuses() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<host::UserSessionAgent::Status> result;
    for (const auto& report : reports_) {
      if (report.kind == WindowReport::kStatus) result.push_back(report.status);
    }
    return result;
  }
  // After this, a later waitFor(count) counts from zero again.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.clear();
  }

 private:
  void add(WindowReport report) {
    // Taken before locking, on the thread that called the override.
    report.thread = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(std::move(report));
    // Every waiter rechecks its own count after this wakes it.
    changed_.notify_all();
  }

  std::mutex mutex_;
  // Signalled once for each added report.
  std::condition_variable changed_;
  std::vector<WindowReport> reports_;
};

}  // namespace test
