// Both host links of the companion (the session agent and the console
// client) against the host service stand-in, including its crash and restart.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "app/host_link/ipc_client.h"
#include "base/json.h"
#include "base/main_window_messages.h"
#include "base/threading/task_runner.h"
#include "base/threading/thread.h"
#include "base/threading/thread_manager.h"
#include "model/user_session_agent.h"
#include "tests/support/host_service_server.h"
#include "tests/support/json_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_message_sink.h"
#include "tests/support/recording_window.h"
#include "tests/support/relay_commands.h"
#include "tests/support/wait_until.h"

namespace {

using host::UserSessionAgent;
using proto::internal::ServiceToUi;
using proto::internal::UiToService;
using test::WindowReport;

// Wraps a JSON command as compact text in the common_commands field of a UiToService message, the
// form the console link carries; sendConsole uses it for every console request.
UiToService commandMessage(const Json::Value& command) {
  UiToService message;
  message.mutable_common_commands()->set_commands_json(base::writeCompactJson(command));
  return message;
}

class HostLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::IpcChannel::setProgramDirectoryForTesting(service_.programDir());
    // Both threads start before any proxy is built, because the proxies are handed their task
    // runners.
    agentThread_.start();
    callbackThread_.start();
    // Window calls are posted onto callbackThread_, so window_ records them off the agent thread;
    // the pointer is shared because the agent holds it too.
    windowProxy_ = std::make_shared<host::UserSessionWindowProxy>(callbackThread_.taskRunner(), &window_);
    agentProxy_ = std::make_unique<host::UserSessionAgentProxy>(agentThread_.taskRunner(),
                                                                std::make_unique<UserSessionAgent>(windowProxy_));
    auto console = std::make_unique<app::CModelIpcClient>(u"ipc_console", 1, &mainWindow_);
    // Runs on the IPC worker thread, while the test thread reads answers_ through answers(), so
    // every push is made under mutex_.
    console->setMessageCallback([this](ServiceToUi message) {
      std::lock_guard<std::mutex> lock(mutex_);
      answers_.push_back(test::parseJsonText(message.common_commands().commands_json()));
    });
    // Restarts the console proxy when the client asks to retry; the lock and null check matter
    // because TearDown clears consoleProxy_ under the same mutex, so a retry that comes after that
    // does nothing.
    console->setRetryCallback([this] {
      std::lock_guard<std::mutex> lock(mutex_);
      if (consoleProxy_) consoleProxy_->start();
    });
    // Counted atomically from the worker thread; the restart test waits for 1 and later 2.
    console->setConnectedCallback([this] { ++consoleOpened_; });
    // Every access to consoleProxy_, including this assignment, is made under mutex_ because the
    // retry callback reads it from the worker thread.
    std::lock_guard<std::mutex> lock(mutex_);
    consoleProxy_ = std::make_unique<app::IpcClientProxy>(base::ThreadManager::instance().ipcWorkerTaskRunner(),
                                                          std::move(console));
  }

  // The console proxy is cleared first, under the lock, so no later retry can start it again. A
  // task posted to the IPC worker runner is then awaited so the worker has reached that point
  // before the agent proxy and its threads go away.
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      consoleProxy_.reset();
    }
    // The promise lives on this stack frame; waiting on its future keeps the lambda's reference
    // valid until set_value has run.
    std::promise<void> flushed;
    base::ThreadManager::instance().ipcWorkerTaskRunner()->postTask([&] { flushed.set_value(); });
    flushed.get_future().wait();
    agentProxy_.reset();
    agentThread_.stop();
    callbackThread_.stop();
  }

  // The agent starts first, then the console under mutex_; neither waits for a link, which
  // waitForLinks does.
  void startBoth() {
    agentProxy_->start();
    std::lock_guard<std::mutex> lock(mutex_);
    consoleProxy_->start();
  }
  void sendConsole(const Json::Value& command) {
    std::lock_guard<std::mutex> lock(mutex_);
    consoleProxy_->sendMessage(commandMessage(command));
  }
  bool waitForLinks() {
    return test::waitUntil([&] {
      Json::Value status = test::parseJsonText(service_.status());
      return status["session"].asBool() && status["console"].asBool();
    });
  }
  // Returns a copy so the caller can index it after the lock is released.
  std::vector<Json::Value> answers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
  }
  std::vector<uint32_t> windowMessages() { return mainWindow_.messages(); }
  // The newest client list the window saw.
  std::optional<std::vector<uint32_t>> lastList() {
    // Each client-list report replaces the result, so it stays nullopt until a list has been seen,
    // and becomes an empty vector when the newest list is empty: reports list{5} then list{} give
    // {}, which the restart test waits for.
    std::optional<std::vector<uint32_t>> result;
    for (const auto& report : window_.reports()) {
      if (report.kind != WindowReport::kClientList) continue;
      result.emplace();
      for (const auto& client : report.clients) result->push_back(client.id);
    }
    return result;
  }

  test::HostServiceServer service_;
  test::RecordingWindow window_;
  test::RecordingMessageSink mainWindow_;
  base::Thread agentThread_;
  base::Thread callbackThread_;
  std::shared_ptr<host::UserSessionWindowProxy> windowProxy_;
  std::unique_ptr<host::UserSessionAgentProxy> agentProxy_;
  std::mutex mutex_;
  std::unique_ptr<app::IpcClientProxy> consoleProxy_;
  std::vector<Json::Value> answers_;
  std::atomic<int> consoleOpened_{0};  // times the console link came up
};

TEST_F(HostLinksTest, PasswordRelayConnectsAControllerAndKillEndsIt) {
  // Stores the password pw so the connectRelay below is accepted.
  service_.writeSettings("[sys]\nVerifyCode=pw\n");
  ASSERT_TRUE(service_.start());
  startBoth();
  ASSERT_TRUE(waitForLinks());
  sendConsole(test::connectRelayCommand("pw"));
  // A client list reaching the window shows that the session link saw the connect.
  ASSERT_TRUE(test::waitUntil([&] { return lastList().has_value(); }));
  ASSERT_EQ(answers().size(), 1u);
  EXPECT_EQ(answers()[0]["errCode"], 0);
  EXPECT_EQ(answers()[0]["clientId"], test::kPeerClientId);
  // The console answer also reaches the main window as exactly one UM_IPC_CLIENT_MESSAGE.
  EXPECT_EQ(windowMessages(), std::vector<uint32_t>{base::UM_IPC_CLIENT_MESSAGE});
  ASSERT_EQ(lastList()->size(), 1u);
  const uint32_t id = lastList()->front();

  agentProxy_->killClient(id);
  ASSERT_TRUE(test::waitUntil([&] { return lastList()->empty(); }));
  EXPECT_TRUE(service_.waitForHistory("kill_session"));
}

TEST_F(HostLinksTest, ConsentRequestIsAnsweredAndConnects) {
  service_.writeSettings("[sys]\nVerifyCode=pw\nAgree_Verify=true\n");
  ASSERT_TRUE(service_.start());
  startBoth();
  ASSERT_TRUE(waitForLinks());
  sendConsole(test::connectRelayCommand("pw"));
  std::string requestInfo;
  // Scans every report for a service message carrying a request event and keeps its request_info;
  // an empty string means none has come yet.
  ASSERT_TRUE(test::waitUntil([&] {
    for (const auto& report : window_.reports()) {
      if (report.kind == WindowReport::kServiceMessage && report.message.has_request_event()) {
        requestInfo = report.message.request_event().request_info();
      }
    }
    return !requestInfo.empty();
  }));
  EXPECT_EQ(test::parseJsonText(requestInfo)["guid"].asString().size(), 36u) << requestInfo;
  for (int status : {10, 1}) {
    UiToService answer;
    answer.mutable_request_result()->set_status(static_cast<proto::internal::RequestStatus>(status));
    answer.mutable_request_result()->set_json_data(requestInfo);
    agentProxy_->sendMessage(answer);
  }
  ASSERT_TRUE(test::waitUntil([&] { return lastList() && lastList()->size() == 1; }));
}

TEST_F(HostLinksTest, NoServiceAtStartReportsFailedOnceThenConnectedWhenItComes) {
  startBoth();
  // Waiting for the first status before starting the service pins it to one failed attempt, so
  // exactly two statuses follow.
  ASSERT_TRUE(test::waitUntil([&] { return !window_.statuses().empty(); }));
  ASSERT_TRUE(service_.start());
  ASSERT_TRUE(waitForLinks());
  ASSERT_TRUE(test::waitUntil([&] { return window_.statuses().size() == 2; }));
  EXPECT_EQ(window_.statuses(),
            (std::vector{UserSessionAgent::SERVICE_CONNECT_FAILED, UserSessionAgent::CONNECTED_TO_SERVICE}));
}

TEST_F(HostLinksTest, ServiceKilledMidSessionAndRestartedIsReachedAgainOnBothLinks) {
  ASSERT_TRUE(service_.start());
  startBoth();
  ASSERT_TRUE(waitForLinks());
  // The first console link-up is the baseline that the count of 2 after the restart is measured
  // from.
  ASSERT_TRUE(test::waitUntil([&] { return consoleOpened_ == 1; }));
  ASSERT_EQ(service_.command(R"(connect 5 {"guid":"g5"})"), "5");
  ASSERT_TRUE(test::waitUntil([&] { return lastList() == std::vector<uint32_t>{5}; }));

  service_.kill();
  // The second status is the loss; the console link reports its loss to the main window
  // separately.
  ASSERT_TRUE(test::waitUntil([&] { return window_.statuses().size() == 2; }));
  ASSERT_TRUE(test::waitUntil([&] { return !windowMessages().empty(); }));
  EXPECT_EQ(windowMessages(), std::vector<uint32_t>{base::UM_IPC_CLIENT_DISCONNECTED});
  // The controllers were the lost service's: the window sees the list empty.
  ASSERT_TRUE(test::waitUntil([&] { return lastList() == std::vector<uint32_t>{}; }));

  ASSERT_TRUE(service_.start());
  ASSERT_TRUE(waitForLinks());
  // The third status is the reconnection on the session link.
  ASSERT_TRUE(test::waitUntil([&] { return window_.statuses().size() == 3; }));
  EXPECT_EQ(window_.statuses(),
            (std::vector{UserSessionAgent::CONNECTED_TO_SERVICE, UserSessionAgent::SERVICE_CONNECTION_LOST,
                         UserSessionAgent::CONNECTED_TO_SERVICE}));
  // The console's owner hears of the new link (to send "MqttState" again).
  ASSERT_TRUE(test::waitUntil([&] { return consoleOpened_ == 2; }));

  // The same controller coming back with its guid is a new session, not a
  // repeat of one the new service never had.
  ASSERT_EQ(service_.command(R"(connect 6 {"guid":"g5"})"), "6");
  ASSERT_TRUE(test::waitUntil([&] { return lastList() == std::vector<uint32_t>{6}; }));
  // Counts the empty client lists among all reports; the loss produced one, and nothing afterwards
  // may repeat it.
  size_t emptyLists = 0;
  for (const auto& report : window_.reports()) {
    emptyLists += report.kind == WindowReport::kClientList && report.clients.empty();
  }
  EXPECT_EQ(emptyLists, 1u) << "the empty list is reported once";
  Json::Value reconnect;
  reconnect["op"] = "reconnectRelay";
  reconnect["session"] = "s-2";
  // A console request on the restored link must be answered, with its session key echoed.
  sendConsole(reconnect);
  ASSERT_TRUE(test::waitUntil([&] { return answers().size() == 1; }));
  EXPECT_EQ(answers()[0]["session"], "s-2");
}

// Requests on links that are down: each dropped with one line, and neither
// link reports a loss it did not have.
TEST_F(HostLinksTest, RequestsWithNoServiceInventNoLoss) {
  startBoth();
  ASSERT_TRUE(test::waitUntil([&] { return !window_.statuses().empty(); }));
  // The capture starts after the first failed status, so only lines from the requests onward are
  // counted.
  test::LogCapture log;
  // Id 3 names no client; it is only there to make a kill request while the link is down.
  agentProxy_->killClient(3);
  Json::Value state;
  state["op"] = "MqttState";
  state["state"] = true;
  sendConsole(state);
  // Each dropped request logs exactly one line, which is checked by count.
  ASSERT_TRUE(test::waitUntil([&] {
    return log.countLines("Session link to the service is down; kill request dropped") == 1 &&
           log.countLines("Console link to the service is down; message dropped") == 1;
  })) << log.text();
  // Both links go on trying; a second round of attempts has passed the
  // requests by the time a window message or a status would have come.
  ASSERT_TRUE(test::waitUntil([&] { return log.countLines("Ipc Client connected failed! ") >= 2; }));
  // Still only the first failure: the dropped requests added no loss status and no window message.
  EXPECT_EQ(window_.statuses(), std::vector{UserSessionAgent::SERVICE_CONNECT_FAILED});
  EXPECT_TRUE(windowMessages().empty());
}

// The quick-session rule end to end: the same peer opening the same kind of
// session again, once with the quick bit, replaces its earlier session.
TEST_F(HostLinksTest, AQuickSessionOfThePeerReplacesItsEarlierSession) {
  service_.writeSettings("[sys]\nVerifyCode=pw\n");
  ASSERT_TRUE(service_.start());
  startBoth();
  ASSERT_TRUE(waitForLinks());
  ASSERT_TRUE(service_.command("session-type 1"));
  sendConsole(test::connectRelayCommand("pw"));
  ASSERT_TRUE(test::waitUntil([&] { return lastList() && lastList()->size() == 1; }));
  const uint32_t first = lastList()->front();

  ASSERT_TRUE(service_.command("session-type 33"));
  sendConsole(test::connectRelayCommand("pw"));
  // Waits for a history entry that names the first session's id with kill_session; if first were
  // 4, the text sought is "id":4,"kind":"kill_session".
  EXPECT_TRUE(service_.waitForHistory(R"("id":)" + std::to_string(first) + R"(,"kind":"kill_session")"))
      << service_.history();
  ASSERT_TRUE(test::waitUntil([&] { return lastList() && lastList()->size() == 1 && lastList()->front() != first; }))
      << "the earlier session leaves with its disconnect event";

  // Another kind of session of the same peer is a session beside it.
  ASSERT_TRUE(service_.command("session-type 2"));
  // Type 2 is another kind of session, so the list grows to two instead of replacing.
  sendConsole(test::connectRelayCommand("pw"));
  ASSERT_TRUE(test::waitUntil([&] { return lastList() && lastList()->size() == 2; }));
}

}  // namespace
