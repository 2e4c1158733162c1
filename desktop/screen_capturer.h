// Captures the X root window (every monitor) into a SharedFrameBuffer and
// says exactly which areas changed since the previous capture.
//
// How: DAMAGE on the root tells which areas were drawn (and that anything
// was drawn at all, so an idle desktop costs nothing: hasPendingDamage()
// stays false and the agent sleeps). capture() grabs the full-width bands of
// rows that were damaged with MIT-SHM straight into the shared buffer, then
// compares the damaged area in 32x32 tiles against a private copy of the
// previous picture, so what it reports is what really differs (programs
// often redraw the same pixels). A full compare every couple of seconds,
// done only when a capture is asked for, catches damage the server missed.
// The first capture and a change of the root's size (RandR, ConfigureNotify)
// make a new buffer and report the whole screen.
//
// Thread: the agent's main thread (the one that dispatches the display).
// Owner: the agent; it borrows the X11Display, which must outlive it.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "desktop/shared_frame.h"
#include "video/video_frame.h"

namespace desktop {

class X11Display;

class ScreenCapturer {
 public:
  // The side of the squares compared between captures.
  static constexpr int kTile = 32;
  // More changed areas than this are merged into fewer, larger ones.
  static constexpr size_t kMaxRects = 32;

  // Null, with |*error| saying why, when the root's pixel format is not
  // 32-bit BGRX (depth 24/32, little-endian, 8 bits per colour).
  static std::unique_ptr<ScreenCapturer> create(X11Display* display, std::string* error);
  ~ScreenCapturer();
  ScreenCapturer(const ScreenCapturer&) = delete;
  ScreenCapturer& operator=(const ScreenCapturer&) = delete;

  // Grabs what changed into buffer(). |changed| gets the areas that differ
  // from the previous capture, the whole screen on the first capture and
  // after a resize, nothing when nothing changed. False on an X error (the
  // picture is then not to be used).
  bool capture(std::vector<video::Rect>* changed);

  // Something was drawn (or the screen was resized) since the last capture.
  bool hasPendingDamage() const;

  // The current buffer; null before the first capture.
  SharedFrameBuffer* buffer() { return buffer_.get(); }
  // True once after a capture() that made a new buffer (its fd must be sent
  // to the service again).
  bool bufferReplaced();

  // How often a capture compares the whole screen regardless of damage.
  void setFullCompareInterval(std::chrono::milliseconds interval) { fullCompareInterval_ = interval; }

  // Merges changed tiles (a row-major grid of |columns| x |rows| flags) into
  // a short list of rectangles in pixels, clipped to width x height. Exposed
  // for tests.
  static std::vector<video::Rect> tilesToRects(const std::vector<uint8_t>& tiles, int columns, int rows, int width,
                                               int height);

 private:
  explicit ScreenCapturer(X11Display* display);
  bool handleEvent(const xcb_generic_event_t* event);
  bool replaceBuffer(int width, int height);
  bool grabRows(int top, int rows);
  // Compares |area| tile by tile against previous_, copying tiles that
  // differ and marking them in tiles_.
  void compareArea(const video::Rect& area);

  X11Display* display_;
  int handlerId_ = 0;
  uint32_t damage_ = 0;
  uint32_t region_ = 0;
  uint32_t shmSeg_ = 0;
  uint32_t subtractSequence_ = 0;
  bool subtracted_ = false;
  std::unique_ptr<SharedFrameBuffer> buffer_;
  std::vector<uint8_t> previous_;
  std::vector<uint8_t> tiles_;
  int tileColumns_ = 0, tileRows_ = 0;
  bool pendingDamage_ = true;
  bool sizeMayHaveChanged_ = true;
  bool bufferReplaced_ = false;
  uint64_t sequence_ = 0;
  std::chrono::milliseconds fullCompareInterval_{2000};
  std::chrono::steady_clock::time_point lastFullCompare_;
};

}  // namespace desktop
