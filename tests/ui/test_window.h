// A window of any layout that records what reaches its hooks.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "ui/window.h"

namespace test {

// One message that reached handleCustomMessage, including the thread it arrived on, so a test can
// check it came on the UI thread.
struct RecordedMessage {
  std::uint32_t msg;
  ui::WPARAM wParam;
  ui::LPARAM lParam;
  std::thread::id thread;
};

class TestWindow : public ui::WindowImplBase {
 public:
  explicit TestWindow(std::string skinFile, std::string className = "TestWindow")
      : skinFile_(std::move(skinFile)), className_(std::move(className)) {}

  // Filled in arrival order. The sender name is empty when a notification has no sender.
  std::vector<std::pair<std::string, std::string>> notes;  // (type, sender name)
  std::vector<RecordedMessage> messages;
  // Returned as the result of every message this window records.
  ui::LRESULT answer = 0;
  bool initialised = false;
  // How many times onFinalMessage has run.
  int finalMessages = 0;

  bool sawNote(const std::string& type, const std::string& sender) const {
    for (auto& [t, s] : notes) {
      if (t == type && s == sender) return true;
    }
    return false;
  }

 protected:
  std::string windowClassName() const override { return className_; }
  std::string skinFile() const override { return skinFile_; }
  void initWindow() override { initialised = true; }
  void notify(ui::Notify& n) override {
    notes.emplace_back(ui::notifyTypeName(n.type), n.sender ? n.sender->name() : "");
  }
  ui::LRESULT handleCustomMessage(std::uint32_t msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override {
    // Only messages at or above WM_USER are recorded and marked handled. Anything lower is left to
    // the default handling, with handled set to false.
    if (msg >= ui::WM_USER) {
      messages.push_back({msg, w, l, std::this_thread::get_id()});
      handled = true;
      return answer;
    }
    handled = false;
    return 0;
  }
  void onFinalMessage(ui::HWND) override { ++finalMessages; }

 private:
  std::string skinFile_;
  std::string className_;
};

}  // namespace test
