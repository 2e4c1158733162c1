/*
 * Forwards each message to the one handle given at construction via ui::postMessage, and
 * object-carrying messages via ui::postOwnedMessage, returning its result.
 */
#include "ui/window_message_poster.h"

#include "ui/messages.h"

namespace ui {

void WindowMessagePoster::postWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  postMessage(window_, message, wParam, lParam);
}

bool WindowMessagePoster::postWindowObject(uint32_t message, uintptr_t wParam,
                                           std::unique_ptr<base::MessageObject> object) {
  return postOwnedMessage(window_, message, wParam, std::move(object));
}

}  // namespace ui
