// The one way code below the main window reports to it: a private window
// message (message, wParam, lParam), posted and never waited for. The numbers
// and what each carries are in base/main_window_messages.h.
//
// The main window hands its implementation (ui::WindowMessagePoster, which
// posts through the window toolkit) to the objects that report to it; tests
// record what arrives. Posting never blocks and any thread may post. An
// object posted in lParam belongs to the receiving handler.
#pragma once

#include <cstdint>

namespace base {

class WindowMessageSink {
 public:
  virtual ~WindowMessageSink() = default;
  virtual void postWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};

}  // namespace base
