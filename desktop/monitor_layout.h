// The monitors of the X screen (RandR 1.5) and the arithmetic between what
// the peer is shown and the root window: which part of the root is the
// chosen source, and where a peer's pointer position lands on the root.
//
// queryMonitors() talks to the server (the agent's main thread, which owns
// the display); the rest are pure functions on plain values, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "proto/desktop_extensions.pb.h"
#include "video/video_frame.h"

namespace desktop {

class X11Display;

// The id that stands for the whole root (every monitor).
constexpr int64_t kAllScreensId = 0;

struct Monitor {
  // The monitor's name atom: stable while the X server runs, unlike indexes.
  int64_t id = 0;
  std::string name;  // "DP-1", "HDMI-A-0", ...
  video::Rect rect;  // in root coordinates
  bool primary = false;
  int dpi = 96;
};

// The screen's monitors (RandR 1.5); one monitor with id kAllScreensId
// covering the whole root when the server has no RandR 1.5 or lists none.
std::vector<Monitor> queryMonitors(X11Display* display);

// Dots per inch from a size in pixels and millimetres; 96 when the size in
// millimetres is unknown or the result implausible.
int dpiFromSize(int pixels, int millimetres);

// The list the peer chooses from: "All screens" (kAllScreensId) first when
// there are several monitors, then each monitor. |current_id| that is not in
// the list counts as kAllScreensId.
proto::ScreenList toScreenList(const std::vector<Monitor>& monitors, int64_t current_id);

// The part of the root (root_width x root_height) shown for |selected_id|:
// the monitor's area clipped to the root, the whole root for
// kAllScreensId, an unknown id or a monitor outside the root.
video::Rect sourceRect(const std::vector<Monitor>& monitors, int64_t selected_id, int root_width, int root_height);

// A peer's position relative to the shown |source| -> root coordinates;
// nullopt when it lies outside the source (negative, too large).
std::optional<std::pair<int, int>> toRoot(const video::Rect& source, int x, int y);

}  // namespace desktop
