// Where worker-thread code posts a private message for the main window. The
// main window implements it with MainPostMsg; tests record what arrives.
// Posting never waits, and any thread may post.
#pragma once

#include <cstdint>

// Console link messages (WM_USER + 12, WM_USER + 14).
inline constexpr uint32_t UM_IPC_CLIENT_DISCONNECTED = 1036;
inline constexpr uint32_t UM_IPC_CLIENT_MESSAGE = 1038;

class WindowMessageSink {
 public:
  virtual ~WindowMessageSink() = default;
  virtual void postWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};
