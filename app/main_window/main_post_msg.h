// MainPostMsg: how every thread reports to the main window. It is the main
// window's base::WindowMessageSink (the one way to post to the window), with
// the log line "MainPostMsg<number>" in front of each post.
//
// MainWindowSink is made by CMainFrame once its window exists and is held by
// shared pointer, so a thread that still holds it after the window is gone
// posts into nothing (the toolkit drops messages for a destroyed window).
// The process-wide MainPostMsg() reaches the sink of the current main window;
// with none it drops the message with a log line. Any thread.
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

 private:
  ui::WindowMessagePoster poster_;
};

// The sink MainPostMsg() posts through; null clears it. Set by CMainFrame.
void setMainWindowSink(std::shared_ptr<MainWindowSink> sink);
std::shared_ptr<MainWindowSink> mainWindowSink();

// Posts |message| to the main window; never waits. An object in |lParam|
// belongs to the handler (and is lost when there is no main window).
void MainPostMsg(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);

}  // namespace app
