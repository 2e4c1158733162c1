// Window handles, message numbers, styles and geometry of the window toolkit.
//
// The program's windows were written against Windows; the numbers keep their
// Windows values (WM_USER = 1024, IDYES = 6 ...) so code above the toolkit
// reads as it did. Handles are opaque numbers that are never reused, so a
// message posted to a window that is gone finds nothing and is dropped.
#pragma once

#include <cstdint>

namespace ui {

using HWND = std::uint64_t;  // 0 = no window
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// Messages (Windows values).
constexpr std::uint32_t WM_DESTROY = 0x0002;
constexpr std::uint32_t WM_SETFOCUS = 0x0007;
constexpr std::uint32_t WM_KILLFOCUS = 0x0008;
constexpr std::uint32_t WM_CLOSE = 0x0010;
constexpr std::uint32_t WM_QUERYENDSESSION = 0x0011;
constexpr std::uint32_t WM_QUIT = 0x0012;
constexpr std::uint32_t WM_SHOWWINDOW = 0x0018;
constexpr std::uint32_t WM_DISPLAYCHANGE = 0x007E;
constexpr std::uint32_t WM_NCLBUTTONDBLCLK = 0x00A3;
constexpr std::uint32_t WM_KEYDOWN = 0x0100;
constexpr std::uint32_t WM_KEYUP = 0x0101;
constexpr std::uint32_t WM_SYSCOMMAND = 0x0112;
constexpr std::uint32_t WM_TIMER = 0x0113;
constexpr std::uint32_t WM_USER = 0x0400;

// WM_SYSCOMMAND commands (wParam).
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_RESTORE = 0xF120;

// Virtual keys used by the windows.
constexpr WPARAM VK_RETURN = 0x0D;
constexpr WPARAM VK_ESCAPE = 0x1B;
constexpr WPARAM VK_SPACE = 0x20;
constexpr WPARAM VK_F4 = 0x73;

// Window styles. The toolkit draws every window itself (caption, border and
// buttons come from the layout), so each window is frameless whatever its
// style; the styles that still mean something on Linux are mapped to window
// flags: WS_EX_TOPMOST stays on top, WS_EX_TOOLWINDOW has no taskbar entry,
// WS_VISIBLE shows the window when it is created, WS_CHILD is not supported.
constexpr std::uint32_t WS_POPUP = 0x80000000u;
constexpr std::uint32_t WS_VISIBLE = 0x10000000u;
constexpr std::uint32_t WS_CAPTION = 0x00C00000u;
constexpr std::uint32_t WS_SYSMENU = 0x00080000u;
constexpr std::uint32_t WS_THICKFRAME = 0x00040000u;
constexpr std::uint32_t WS_MINIMIZEBOX = 0x00020000u;
constexpr std::uint32_t WS_MAXIMIZEBOX = 0x00010000u;
constexpr std::uint32_t WS_OVERLAPPEDWINDOW = 0x00CF0000u;
constexpr std::uint32_t WS_EX_TOPMOST = 0x00000008u;
constexpr std::uint32_t WS_EX_TOOLWINDOW = 0x00000080u;
constexpr std::uint32_t WS_EX_WINDOWEDGE = 0x00000100u;
constexpr std::uint32_t WS_EX_STATICEDGE = 0x00020000u;
constexpr std::uint32_t WS_EX_APPWINDOW = 0x00040000u;

// The program's windows, each kind's style built here once from the flags
// above, so the windows name what they are instead of repeating numbers.
// A box with a title bar (the message boxes, the settings and error boxes).
constexpr std::uint32_t kDialogBoxStyle = WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX;
// The main window, and its taskbar entry.
constexpr std::uint32_t kMainWindowStyle = WS_VISIBLE | WS_OVERLAPPEDWINDOW;
constexpr std::uint32_t kMainWindowExStyle = WS_EX_APPWINDOW | WS_EX_STATICEDGE;
// A popup shown as it is made (tips, the approval box, the session panel).
constexpr std::uint32_t kShownPopupStyle = WS_POPUP | WS_VISIBLE;
// A popup that something shows later (a modal run, the first report).
constexpr std::uint32_t kHiddenPopupStyle = WS_POPUP;
// Above every other window, without a taskbar entry (tips, the settings).
constexpr std::uint32_t kToolTopmostExStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
// The same with a raised edge: the windows in the work area's corner (the
// approval box, the session panel, the received files).
constexpr std::uint32_t kCornerWindowExStyle = WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST;

constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// Show commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;

// Dialog results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDCLOSE = 8;

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int cx = 0;
  int cy = 0;
  bool operator==(const Size&) const = default;
};

// Edges, as a Windows RECT: right and bottom are exclusive.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  bool empty() const { return right <= left || bottom <= top; }
  bool operator==(const Rect&) const = default;
};

// Colours are 32-bit ARGB (0xFF347BF6 is opaque blue).
using Color = std::uint32_t;

}  // namespace ui
