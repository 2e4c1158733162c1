// Window handles and messages, with their Windows meaning:
//  - postMessage queues a message for a window from any thread and never
//    waits; a window that is gone when it arrives ignores it;
//  - sendMessage runs the window's handler: directly on the UI thread, from
//    another thread by waiting for the UI thread to run it (0 when the window
//    is gone or the application ends first);
//  - timers with ids belong to a window and end with it; a timer with a
//    procedure calls it, one without sends WM_TIMER(id);
//  - findWindow looks for a top-level window of this process by class name
//    and/or title.
// Posting needs a running ui::Application; posts made before it exists or
// after it ended are dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/window_message_sink.h"
#include "ui/win_types.h"

namespace ui {

class WindowImplBase;

// Any thread. False when there is no such window (or no application). The
// only message for no window (hwnd 0) is WM_QUIT: see postQuitMessage.
bool postMessage(HWND hwnd, std::uint32_t msg, WPARAM wParam = 0, LPARAM lParam = 0);
// Any thread. Posts |msg| with |object| handed over in its lParam: the queued
// message owns it, the handler takes it (base::takeMessageObject), and what
// is not taken is freed once the message has been handled, or dropped
// because the window is gone or the application ended. False (and |object|
// freed) when there is no such window.
bool postOwnedMessage(HWND hwnd, std::uint32_t msg, WPARAM wParam, std::unique_ptr<base::MessageObject> object);
// Any thread; see above.
LRESULT sendMessage(HWND hwnd, std::uint32_t msg, WPARAM wParam = 0, LPARAM lParam = 0);
// Any thread. Queued behind earlier posts; when it comes up it ends the
// innermost and every outer message loop of the UI thread (with no loop
// running, the next Application::run returns at once).
void postQuitMessage(int exitCode = 0);

// Any thread.
bool isWindow(HWND hwnd);
// Any thread. Empty className or title matches any.
HWND findWindow(std::string_view className, std::string_view title);
// The window object behind a handle (UI thread only); null when gone.
WindowImplBase* windowFromHandle(HWND hwnd);

using TimerProc = void (*)(HWND hwnd, std::uint32_t msg, std::uintptr_t id, std::uint32_t time);
// Arms (or re-arms) timer |id| of |hwnd|. Any thread; false for no window.
bool setTimer(HWND hwnd, std::uintptr_t id, std::uint32_t elapseMs, TimerProc proc = nullptr);
bool killTimer(HWND hwnd, std::uintptr_t id);

// Any thread: SW_* on the window's own thread.
bool showWindow(HWND hwnd, int cmd);

}  // namespace ui
