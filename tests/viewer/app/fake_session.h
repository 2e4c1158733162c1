// Doubles of the viewer core for the UI tests: FakeControl records every
// control the UI uses, FakeSessions is the factory ViewerApp takes and keeps
// each attempt's control and observer so a test can answer as the core
// would. Test thread (the UI thread) only.
#pragma once

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "viewer/app/key_mapping.h"
#include "viewer/app/viewer_app.h"
#include "viewer/core/viewer_session.h"

namespace test {

struct PointerCall {
  int x, y;
  uint32_t mask;
  bool operator==(const PointerCall&) const = default;
};

struct WheelCall {
  int x, y, deltaY;
  bool operator==(const WheelCall&) const = default;
};

// What the UI asked of one attempt's control; outlives the control, which
// the app deletes when the attempt ends.
struct ControlCalls {
  std::vector<std::pair<std::string, std::string>> connects;
  int disconnects = 0;
  std::vector<PointerCall> pointers;
  std::vector<WheelCall> wheels;
  std::vector<viewer::ui::KeyStroke> keys;
  std::vector<std::string> clipboards;
  std::vector<int64_t> screens;
  std::vector<std::string> files;
  std::vector<int> cancelled;
  bool destroyed = false;
};

class FakeControl : public viewer::SessionControl {
 public:
  explicit FakeControl(std::shared_ptr<ControlCalls> calls) : calls_(std::move(calls)) {}
  ~FakeControl() override { calls_->destroyed = true; }

  void connect(const std::string& code, const std::string& password) override {
    calls_->connects.push_back({code, password});
  }
  void disconnect() override { ++calls_->disconnects; }
  void sendPointer(int x, int y, uint32_t buttonMask) override { calls_->pointers.push_back({x, y, buttonMask}); }
  void sendWheel(int x, int y, int deltaY) override { calls_->wheels.push_back({x, y, deltaY}); }
  void sendKey(uint32_t keysym, bool pressed) override { calls_->keys.push_back({keysym, pressed}); }
  void sendClipboard(const std::string& utf8) override { calls_->clipboards.push_back(utf8); }
  void selectScreen(int64_t id) override { calls_->screens.push_back(id); }
  // Ids from 7 on: a UI that mixed up ids and rows or indexes would show it.
  int sendFile(const std::string& localPath) override {
    calls_->files.push_back(localPath);
    return 6 + static_cast<int>(calls_->files.size());
  }
  void cancelFile(int id) override { calls_->cancelled.push_back(id); }

 private:
  std::shared_ptr<ControlCalls> calls_;
};

// Hands ViewerApp a FakeControl per attempt (the app owns it).
class FakeSessions {
 public:
  viewer::ui::ViewerApp::SessionFactory factory();

  // What the latest attempt's control was asked (null before the first).
  std::shared_ptr<ControlCalls> control() const { return calls_; }
  // The latest attempt's observer: valid while that attempt lasts.
  viewer::SessionObserver* observer() const { return observer_; }
  int made() const { return made_; }
  bool latestDestroyed() const { return calls_ && calls_->destroyed; }

 private:
  std::shared_ptr<ControlCalls> calls_;
  viewer::SessionObserver* observer_ = nullptr;
  int made_ = 0;
};

}  // namespace test
