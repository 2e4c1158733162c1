// The mouse pointer of the X screen: its shape (XFixes cursor images, sent
// to the peer once per change) and its position.
//
// XFixes tells us when the cursor shape changes (CursorNotify); the next
// takeChangedShape() fetches the image, a premultiplied ARGB picture, and
// hands it on as straight-alpha BGRA bytes (4 per pixel, rows of width * 4).
// Shapes larger than kMaxSide on a side are not sent (one log line).
//
// Thread: the agent's main thread (the one that dispatches the display).
// Owner: the agent; it borrows the X11Display, which must outlive it.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "proto/desktop_internal.pb.h"

namespace desktop {

class X11Display;

class CursorMonitor {
 public:
  static constexpr int kMaxSide = 256;

  // Null, with |*error| saying why, when XFixes cursor events are missing.
  static std::unique_ptr<CursorMonitor> create(X11Display* display, std::string* error);
  ~CursorMonitor();
  CursorMonitor(const CursorMonitor&) = delete;
  CursorMonitor& operator=(const CursorMonitor&) = delete;

  // Whether the shape changed since the last takeChangedShape() (true before
  // the first one), so the agent knows to call it.
  bool shapeChanged() const { return changed_; }

  // The current shape into |*out| when it changed since the last call (the
  // first call always gives one). False when it did not change, is the same
  // picture as last time, or could not be had.
  bool takeChangedShape(proto::internal::MouseCursor* out);

  // The pointer's position in root coordinates ({0, 0} when it cannot be
  // read).
  std::pair<int, int> position();

 private:
  explicit CursorMonitor(X11Display* display);
  bool handleEvent(const xcb_generic_event_t* event);

  X11Display* display_;
  int handlerId_ = 0;
  bool changed_ = true;
  uint32_t lastSerial_ = 0;
  bool haveLast_ = false;
};

}  // namespace desktop
