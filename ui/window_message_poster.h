// The main window's base::WindowMessageSink: posts each message to one window
// through the toolkit (ui::postMessage, ui::postOwnedMessage), so the objects
// below the main window reach it without knowing the toolkit. A message for a
// window that is gone, or posted while no ui::Application runs, is dropped by
// the toolkit, and the object it carries is freed.
//
// Made by the window that receives the messages and owned by it; any thread
// may post through it for as long as it lives.
#pragma once

#include "base/window_message_sink.h"
#include "ui/win_types.h"

namespace ui {

class WindowMessagePoster : public base::WindowMessageSink {
 public:
  explicit WindowMessagePoster(HWND window) : window_(window) {}

  void postWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  bool postWindowObject(uint32_t message, uintptr_t wParam, std::unique_ptr<base::MessageObject> object) override;

 private:
  const HWND window_;
};

}  // namespace ui
