#include "ui/window_message_poster.h"

#include "ui/messages.h"

namespace ui {

void WindowMessagePoster::postWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  postMessage(window_, message, wParam, lParam);
}

}  // namespace ui
