// MainPostMsg: how every thread reports to the main window. It is the main
// window's base::WindowMessageSink (the one way to post to the window), with
// the log line "MainPostMsg<number>" in front of each post.
//
// MainWindowSink is made by CMainFrame once its window exists and is held by
// shared pointer, so a thread that still holds it after the window is gone
// posts into nothing (the toolkit drops messages for a destroyed window).
// The process-wide MainPostMsg() reaches the sink of the current main window;
// with none it drops the message (and frees its object) with a log line. Any
// thread.
#pragma once

#include <cstdint>
#include <memory>

#include "base/window_message_sink.h"
#include "ui/window_message_poster.h"

namespace app {

class MainWindowSink : public base::WindowMessageSink {
 public:
  explicit MainWindowSink(ui::HWND window) : poster_(window) {}
  void postWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  bool postWindowObject(uint32_t message, uintptr_t wParam, std::unique_ptr<base::MessageObject> object) override;

 private:
  ui::WindowMessagePoster poster_;
};

// Posts through MainPostMsg(): to the main window current at each post, for
// parts of the window made before its window exists. Any thread; owned by
// the object that hands it out (CMainFrame's, borrowed by ConnectionLoop).
class CurrentMainWindowSink : public base::WindowMessageSink {
 public:
  void postWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  bool postWindowObject(uint32_t message, uintptr_t wParam, std::unique_ptr<base::MessageObject> object) override;
};

// The sink MainPostMsg() posts through; null clears it. Set by CMainFrame.
void setMainWindowSink(std::shared_ptr<MainWindowSink> sink);
std::shared_ptr<MainWindowSink> mainWindowSink();

// Posts |message| with plain values to the main window; never waits.
void MainPostMsg(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
// Posts |message| handing |object| over in its lParam; never waits. False
// when there is no main window to post to: |object| is freed then, and one
// whose message is dropped unhandled (the window went first) is freed with it.
bool MainPostObject(uint32_t message, uintptr_t wParam, std::unique_ptr<base::MessageObject> object);
template <class T>
bool MainPostMsg(uint32_t message, uintptr_t wParam, std::unique_ptr<T> object) {
  return MainPostObject(message, wParam, base::messageObject(std::move(object)));
}

}  // namespace app
