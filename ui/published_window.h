// Reaching a window of another process: the running program publishes its
// main window under its title; a second start sends it a message (as
// FindWindow + SendMessage across processes on Windows) and waits until it
// was handled.
//
// Transport: a Unix domain socket "zrwnd-<hash of the title>" in the
// directory publishDirectory() (owner-only). One request carries the message
// number, wParam and lParam; the answer is the handler's result. The server
// refuses peers of another user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "ui/win_types.h"

namespace ui {

// $XDG_RUNTIME_DIR when set, else /tmp/zentriremotelite-<uid> (made 0700).
std::filesystem::path publishDirectory();
std::filesystem::path publishedSocketPath(std::string_view title);

// UI thread: |hwnd| answers messages from other processes until it is
// destroyed. False when another live process already publishes the title.
bool publishWindow(HWND hwnd, std::string_view title);

// Any thread, no Application needed. The handler's result, or nullopt when
// no window is published under |title| or it does not answer in time.
std::optional<LRESULT> sendMessageToPublishedWindow(std::string_view title, std::uint32_t msg, WPARAM wParam,
                                                    LPARAM lParam, int timeoutMs = 5000);

}  // namespace ui
