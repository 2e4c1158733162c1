/*
 * Reads the X screen's monitors through RandR and turns them into the screen list offered to the
 * peer and the rectangle to capture. queryMonitors asks for the active monitors and skips
 * zero-sized ones. It falls back to a single whole-root entry when RandR is absent, the request
 * fails, the count is too high or nothing is left. toScreenList adds an "All screens" entry when
 * there are several monitors. sourceRect maps a selection to a rectangle on the root, and toRoot
 * maps a point inside that rectangle back to root coordinates.
 */
#include "desktop/monitor_layout.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>

#include "base/logging.h"
#include "desktop/x11_display.h"

namespace desktop {
namespace {

// Beyond this the server's list is not believed (real setups have a few).
constexpr int kMaxMonitors = 16;

// Gives an empty string when the server sends no reply, so a monitor may carry an empty name.
std::string atomName(xcb_connection_t* connection, xcb_atom_t atom) {
  xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr);
  if (!reply) return {};
  // Output names are short; a longer one is cut rather than shown whole.
  std::string name(xcb_get_atom_name_name(reply), std::min(xcb_get_atom_name_name_length(reply), 64));
  free(reply);
  return name;
}

// The fallback entry takes kAllScreensId as its id, so selecting it and selecting all screens are
// the same thing to sourceRect.
Monitor wholeRoot(X11Display* display) {
  Monitor monitor;
  monitor.id = kAllScreensId;
  monitor.name = "screen";
  monitor.rect = {0, 0, display->screen()->width_in_pixels, display->screen()->height_in_pixels};
  monitor.primary = true;
  monitor.dpi = dpiFromSize(display->screen()->width_in_pixels, display->screen()->width_in_millimeters);
  return monitor;
}

}  // namespace

// Example: 1920 px over 508 mm gives 1920 * 25.4 / 508 = 96. Zero or negative input, or a result
// outside 48..1000, gives 96.
int dpiFromSize(int pixels, int millimetres) {
  if (pixels <= 0 || millimetres <= 0) return 96;
  const long dpi = std::lround(pixels * 25.4 / millimetres);
  // A monitor that reports nonsense (projectors report 0 or 1 mm, some TVs
  // their size in cm) gets the usual value.
  if (dpi < 48 || dpi > 1000) return 96;
  return static_cast<int>(dpi);
}

std::vector<Monitor> queryMonitors(X11Display* display) {
  std::vector<Monitor> monitors;
  if (display->hasRandr()) {
    xcb_connection_t* connection = display->connection();
    xcb_randr_get_monitors_reply_t* reply = xcb_randr_get_monitors_reply(
        connection, xcb_randr_get_monitors(connection, display->root(), /*get_active=*/1), nullptr);
    if (reply) {
      // Too many monitors skips the loop, and the empty list then falls back to the whole root.
      if (reply->nMonitors > kMaxMonitors) {
        LOG(WARNING) << "The X server lists " << reply->nMonitors << " monitors; showing the whole screen";
      } else {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem; xcb_randr_monitor_info_next(&it)) {
          const xcb_randr_monitor_info_t* info = it.data;
          if (info->width == 0 || info->height == 0) continue;
          Monitor monitor;
          monitor.id = info->name;
          monitor.name = atomName(connection, info->name);
          monitor.rect = {info->x, info->y, info->width, info->height};
          monitor.primary = info->primary != 0;
          monitor.dpi = dpiFromSize(info->width, static_cast<int>(info->width_in_millimeters));
          monitors.push_back(std::move(monitor));
        }
      }
      free(reply);
    }
  }
  if (monitors.empty()) monitors.push_back(wholeRoot(display));
  return monitors;
}

proto::ScreenList toScreenList(const std::vector<Monitor>& monitors, int64_t current_id) {
  proto::ScreenList list;
  bool currentKnown = current_id == kAllScreensId;
  // The primary is the first monitor flagged primary, else the first monitor, else kAllScreensId
  // when the list is empty.
  int64_t primary = monitors.empty() ? kAllScreensId : monitors.front().id;
  for (const Monitor& monitor : monitors) {
    if (monitor.primary) {
      primary = monitor.id;
      break;
    }
  }
  const bool several = monitors.size() > 1;
  if (several) {
    proto::Screen* all = list.add_screens();
    all->set_id(kAllScreensId);
    all->set_title("All screens");
    // The combined entry borrows the first monitor's dpi.
    all->set_dpi(monitors.front().dpi);
  }
  for (const Monitor& monitor : monitors) {
    proto::Screen* screen = list.add_screens();
    screen->set_id(monitor.id);
    screen->set_title(monitor.name);
    screen->set_dpi(monitor.dpi);
    if (monitor.id == current_id) currentKnown = true;
  }
  list.set_primary_id(primary);
  // A current_id that matches no listed monitor is reported as kAllScreensId.
  list.set_current_id(currentKnown ? current_id : kAllScreensId);
  return list;
}

video::Rect sourceRect(const std::vector<Monitor>& monitors, int64_t selected_id, int root_width, int root_height) {
  const video::Rect root{0, 0, std::max(root_width, 0), std::max(root_height, 0)};
  if (selected_id == kAllScreensId) return root;
  for (const Monitor& monitor : monitors) {
    if (monitor.id != selected_id) continue;
    // A monitor partly off the root is clipped to it. One wholly outside gives the whole root, as
    // does an unknown id.
    const video::Rect inside = monitor.rect.intersection(root);
    return inside.empty() ? root : inside;
  }
  return root;
}

// Example: source {1920, 0, 1280, 1024} and point (10, 5) give (1930, 5). A point outside the
// source or an empty source gives nullopt.
std::optional<std::pair<int, int>> toRoot(const video::Rect& source, int x, int y) {
  if (source.empty() || x < 0 || y < 0 || x >= source.width || y >= source.height) return std::nullopt;
  // x < width and both are ints of a sane rect: the sum stays in range.
  return std::pair<int, int>{source.x + x, source.y + y};
}

}  // namespace desktop
