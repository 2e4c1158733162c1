// Reaching the running program's main window from a second start: the main
// window is published under its title, and a second start sends it the
// wake-up message (as FindWindow + SendMessage across processes on Windows)
// and waits until it was handled.
//
// Transport: a Unix domain socket "zrwnd-<hash of the title>" (0600) in
// runtimeDirectory() (0700), over platform/local_socket. One request carries
// a message number, wParam and lParam (20 bytes, little-endian); the answer
// is the handler's result (8 bytes). The published window accepts only
// kWakeUpMessage with wParam 0 and lParam 0 from a process of its own user:
// anything else is dropped with a log line and never reaches the window (a
// window's private messages may treat lParam as a pointer it owns).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "ui/win_types.h"

namespace ui {

// The message a second start sends: the main window's UM_WAKE_UP, which a
// static_assert in app/main_window/main_frame.cpp keeps equal to it.
constexpr std::uint32_t kWakeUpMessage = WM_USER + 29;

std::filesystem::path publishedSocketPath(std::string_view title);

// UI thread: |hwnd| answers wake-up requests from other processes until it
// is destroyed. False when another live process already publishes the title
// or the socket cannot be made.
bool publishWindow(HWND hwnd, std::string_view title);

// Any thread, no Application needed. The handler's result, or nullopt when no
// window of this user is published under |title|, it dropped the request or
// did not answer within |timeoutMs|.
std::optional<LRESULT> sendMessageToPublishedWindow(std::string_view title, std::uint32_t msg, WPARAM wParam,
                                                    LPARAM lParam, int timeoutMs = 5000);
// The second start's call: kWakeUpMessage with 0, 0.
std::optional<LRESULT> wakePublishedWindow(std::string_view title, int timeoutMs = 5000);

}  // namespace ui
