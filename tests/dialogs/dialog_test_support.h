// Helpers for the dialog tests: a stand-in for the main window that records
// the messages posted to it, and a way to act on a window while something
// else runs it modally.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/messages.h"
#include "ui/testing.h"
#include "ui/window.h"

namespace test {

// The main window as the dialogs see it: a hidden window that records every
// private message it gets; |onMessage| may act on one (delete a panel, say).
class FakeMainWindow : public ui::WindowImplBase {
 public:
  struct Message {
    std::uint32_t msg;
    ui::WPARAM wParam;
    ui::LPARAM lParam;
  };
  std::vector<Message> messages;
  std::function<void(const Message&)> onMessage;

  int count(std::uint32_t msg) const {
    int n = 0;
    for (const Message& m : messages) n += m.msg == msg;
    return n;
  }

 protected:
  std::string windowClassName() const override { return "FakeMainWindow"; }
  std::string skinFile() const override { return "copy.xml"; }
  ui::LRESULT handleCustomMessage(std::uint32_t msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override {
    handled = false;
    if (msg < ui::WM_USER) return 0;
    messages.push_back({msg, w, l});
    if (onMessage) onMessage(messages.back());
    handled = true;
    return 0;
  }
};

// Runs |act| once a top-level window of |className| and |title| exists,
// from the UI loop (so from inside a modal run). One at a time; |host| is any
// window that lives meanwhile (its timer 4242 polls).
class WhenWindowUp {
 public:
  WhenWindowUp(ui::HWND host, std::string className, std::string title, std::function<void(ui::WindowImplBase*)> act)
      : host_(host), className_(std::move(className)), title_(std::move(title)), act_(std::move(act)) {
    current_ = this;
    ui::setTimer(host_, kTimer, 10, &WhenWindowUp::poll);
  }
  ~WhenWindowUp() {
    if (current_ == this) {
      ui::killTimer(host_, kTimer);
      current_ = nullptr;
    }
  }
  WhenWindowUp(const WhenWindowUp&) = delete;
  WhenWindowUp& operator=(const WhenWindowUp&) = delete;
  bool ran() const { return ran_; }

 private:
  static constexpr std::uintptr_t kTimer = 4242;
  static void poll(ui::HWND, std::uint32_t, std::uintptr_t, std::uint32_t) {
    WhenWindowUp* self = current_;
    if (!self) return;
    ui::HWND h = ui::findWindow(self->className_, self->title_);
    ui::WindowImplBase* w = ui::windowFromHandle(h);
    if (!w || !w->isVisible()) return;
    ui::killTimer(self->host_, kTimer);
    current_ = nullptr;
    self->ran_ = true;
    self->act_(w);
  }
  static inline WhenWindowUp* current_ = nullptr;
  ui::HWND host_;
  std::string className_, title_;
  std::function<void(ui::WindowImplBase*)> act_;
  bool ran_ = false;
};

}  // namespace test
