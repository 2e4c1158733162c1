// The desktop around the windows: work area, taskbar flashing, clipboard,
// opening a page. UI thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ui/win_types.h"

namespace ui {

// The primary screen's available geometry (SPI_GETWORKAREA).
Rect workArea();
// Tests: a fixed work area; an empty rectangle goes back to the screen's.
void setWorkAreaForTesting(Rect area);

// FlashWindowEx with FLASHW_TRAY (start) or FLASHW_STOP (stop): asks the
// desktop for the window's attention until it is activated.
void flashWindow(HWND hwnd, bool start);

// CF_UNICODETEXT; UTF-8 here. False when the clipboard is unavailable.
bool setClipboardText(std::string_view text);
std::string clipboardText();

// Opens |url| in the default browser (ShellExecute "open").
bool openUrl(std::string_view url);
using UrlOpener = std::function<bool(const std::string& url)>;
// Tests: replaces how pages are opened; an empty function restores it.
void setUrlOpenerForTesting(UrlOpener opener);

}  // namespace ui
