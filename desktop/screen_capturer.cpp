/*
 * Captures the X root into a shared memfd buffer and reports which areas really changed. create()
 * checks that the root is BGRX, makes a DAMAGE object and an XFixes region on the root, and
 * registers handleEvent, which sets pendingDamage_ and sizeMayHaveChanged_ from damage, configure
 * and RandR events. capture() asks in one round trip for the root's size and for the damaged
 * region, moving the damage into region_ as it does. It makes a new buffer through replaceBuffer
 * when the size changed, grabs the damaged row bands with MIT-SHM into the buffer and compares
 * them tile by tile against previous_. tilesToRects turns the marked tiles into at most kMaxRects
 * rectangles, and the buffer's sequence is raised only after the pixels are in place.
 */
#include "desktop/screen_capturer.h"

#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/logging.h"
#include "desktop/x11_display.h"

namespace desktop {
namespace {

// Whether the root's pixels are 32-bit words 0x??RRGGBB in little-endian
// order, i.e. bytes B, G, R, X: the only format the rest of the way takes.
bool rootIsBgrx(xcb_connection_t* connection, const xcb_screen_t* screen, std::string* error) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  // Byte order is one setting for the whole server, taken from the connection setup, not from the
  // screen.
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
    *error = "the X server sends images most significant byte first";
    return false;
  }
  if (screen->root_depth != 24 && screen->root_depth != 32) {
    *error = "the X screen's depth is " + std::to_string(screen->root_depth) + ", not 24 or 32";
    return false;
  }
  bool thirtyTwoBits = false;
  // The last format listed for the root's depth decides. Depth 24 stored in 32 bits per pixel
  // passes; depth 24 packed into 24 bits leaves thirtyTwoBits false.
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
    if (it.data->depth == screen->root_depth) thirtyTwoBits = it.data->bits_per_pixel == 32;
  }
  if (!thirtyTwoBits) {
    *error = "the X screen's pixels are not 32 bits";
    return false;
  }
  // Only the root visual's masks matter, and the first visual with its id decides either way.
  for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths)) {
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
      const xcb_visualtype_t* visual = visuals.data;
      if (visual->visual_id != screen->root_visual) continue;
      if (visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff) return true;
      *error = "the X screen's colours are not 8-bit RGB";
      return false;
    }
  }
  *error = "the X screen's visual is not listed";
  return false;
}

// Row ranges [top, bottom) covering |rects|, sorted and merged; ranges less
// than a tile apart become one (one request instead of two).
std::vector<std::pair<int, int>> rowBands(std::vector<video::Rect> rects) {
  // Sorted by top, one pass suffices: each rect either extends the last band or starts a new one.
  // With kTile 32, rows [0,10) and [30,50) give one band [0,50), because 30 <= 10+32; a rect at
  // [100,120) starts a new band, because 100 > 82.
  std::sort(rects.begin(), rects.end(), [](const video::Rect& a, const video::Rect& b) { return a.y < b.y; });
  std::vector<std::pair<int, int>> bands;
  for (const video::Rect& rect : rects) {
    if (!bands.empty() && rect.y <= bands.back().second + ScreenCapturer::kTile) {
      // A rect sorted later can start lower but end higher than the band, so the band's bottom
      // keeps the larger value.
      bands.back().second = std::max(bands.back().second, rect.bottom());
    } else {
      bands.emplace_back(rect.y, rect.bottom());
    }
  }
  return bands;
}

}  // namespace

std::unique_ptr<ScreenCapturer> ScreenCapturer::create(X11Display* display, std::string* error) {
  xcb_connection_t* connection = display->connection();
  if (!rootIsBgrx(connection, display->screen(), error)) return nullptr;
  std::unique_ptr<ScreenCapturer> capturer(new ScreenCapturer(display));
  capturer->damage_ = xcb_generate_id(connection);
  capturer->region_ = xcb_generate_id(connection);
  // NonEmpty: one event when the first drawing after a capture happens; the
  // areas themselves are fetched at the capture.
  xcb_void_cookie_t damageCookie =
      xcb_damage_create_checked(connection, capturer->damage_, display->root(), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
  xcb_void_cookie_t regionCookie = xcb_xfixes_create_region_checked(connection, capturer->region_, 0, nullptr);
  xcb_generic_error_t* damageError = xcb_request_check(connection, damageCookie);
  xcb_generic_error_t* regionError = xcb_request_check(connection, regionCookie);
  const bool damageMade = !damageError, regionMade = !regionError;
  free(damageError);
  free(regionError);
  if (!damageMade || !regionMade) {
    // The destructor frees what was made.
    if (!damageMade) capturer->damage_ = 0;
    if (!regionMade) capturer->region_ = 0;
    *error = "the X server refused to track damage on the screen";
    return nullptr;
  }
  // Structure notify on the root brings the ConfigureNotify of a resize, and RandR brings screen
  // changes; both only set sizeMayHaveChanged_.
  display->selectRootEvents(XCB_EVENT_MASK_STRUCTURE_NOTIFY);
  display->selectRandrEvents(XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
  // The handler holds a raw pointer, so the destructor removes it first; otherwise an event could
  // reach a destroyed capturer.
  capturer->handlerId_ = display->addEventHandler(
      [raw = capturer.get()](const xcb_generic_event_t* event) { return raw->handleEvent(event); });
  return capturer;
}

ScreenCapturer::ScreenCapturer(X11Display* display) : display_(display) {}

ScreenCapturer::~ScreenCapturer() {
  if (handlerId_) display_->removeEventHandler(handlerId_);
  // Without a live connection nothing can be sent, so only the handler is removed.
  if (!display_->alive()) return;
  xcb_connection_t* connection = display_->connection();
  if (shmSeg_) xcb_shm_detach(connection, shmSeg_);
  if (damage_) xcb_damage_destroy(connection, damage_);
  if (region_) xcb_xfixes_destroy_region(connection, region_);
  // The server drops its mapping of the memfd now, not at some later flush.
  display_->sync();
}

bool ScreenCapturer::handleEvent(const xcb_generic_event_t* event) {
  // The high bit marks events sent with SendEvent; masking it treats them like the server's own.
  const uint8_t type = event->response_type & 0x7f;
  if (type == display_->damageEventBase() + XCB_DAMAGE_NOTIFY) {
    const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
    if (notify->damage != damage_) return false;
    // A notify sent before our last subtract (it carries the number of our
    // last request the server had handled) is about damage that capture
    // already took; only a later one means new drawing.
    if (subtracted_ && static_cast<int16_t>(notify->sequence - static_cast<uint16_t>(subtractSequence_)) < 0) {
      return true;
    }
    pendingDamage_ = true;
    return true;
  }
  // Size changes are not only ours: leave them to the other parts as well.
  if (type == XCB_CONFIGURE_NOTIFY) {
    const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
    if (configure->window == display_->root()) sizeMayHaveChanged_ = true;
    return false;
  }
  if (display_->hasRandr() && type == display_->randrEventBase() + XCB_RANDR_SCREEN_CHANGE_NOTIFY) {
    sizeMayHaveChanged_ = true;
    return false;
  }
  return false;
}

// A missing buffer also counts, and both flags start true, so the first capture runs before
// anything is drawn.
bool ScreenCapturer::hasPendingDamage() const { return pendingDamage_ || sizeMayHaveChanged_ || !buffer_; }

bool ScreenCapturer::bufferReplaced() { return std::exchange(bufferReplaced_, false); }

bool ScreenCapturer::replaceBuffer(int width, int height) {
  xcb_connection_t* connection = display_->connection();
  std::string error;
  std::unique_ptr<SharedFrameBuffer> buffer = SharedFrameBuffer::create(width, height, &error);
  if (!buffer) {
    LOG(ERROR) << "No frame buffer for the screen: " << error;
    return false;
  }
  // xcb closes the fd it sends; the buffer keeps its own.
  const int fd = dup(buffer->fd());
  if (fd < 0) {
    PLOG(ERROR) << "Cannot hand the frame buffer to the X server";
    return false;
  }
  // Only one segment is kept attached: the previous buffer's segment is detached before the new
  // one is attached.
  if (shmSeg_) xcb_shm_detach(connection, shmSeg_);
  shmSeg_ = xcb_generate_id(connection);
  xcb_generic_error_t* attachError =
      xcb_request_check(connection, xcb_shm_attach_fd_checked(connection, shmSeg_, fd, /*read_only=*/0));
  if (attachError) {
    LOG(ERROR) << "The X server cannot attach the frame buffer (error " << int(attachError->error_code) << ")";
    free(attachError);
    shmSeg_ = 0;
    return false;
  }
  buffer_ = std::move(buffer);
  // previous_ has the same layout as the buffer's pixels, so one offset serves both in
  // compareArea.
  previous_.assign(static_cast<size_t>(buffer_->stride()) * height, 0);
  // Rounding up: width 1920 gives 60 columns; width 1930 gives 61, the last only 10 pixels wide.
  tileColumns_ = (width + kTile - 1) / kTile;
  tileRows_ = (height + kTile - 1) / kTile;
  tiles_.assign(static_cast<size_t>(tileColumns_) * tileRows_, 0);
  bufferReplaced_ = true;
  LOG(INFO) << "Capturing the screen at " << width << "x" << height;
  return true;
}

bool ScreenCapturer::capture(std::vector<video::Rect>* changed) {
  changed->clear();
  xcb_connection_t* connection = display_->connection();
  const xcb_window_t root = display_->root();
  // One round trip: the size now and what was drawn since the last time.
  xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(connection, root);
  // The subtract moves all damage into region_ and empties the damage object, so the next drawing
  // sends a fresh notify. Its number lets handleEvent skip notifies that were already sent.
  subtractSequence_ = xcb_damage_subtract(connection, damage_, XCB_NONE, region_).sequence;
  subtracted_ = true;
  xcb_xfixes_fetch_region_cookie_t regionCookie = xcb_xfixes_fetch_region(connection, region_);
  // Both requests are sent before the first reply is awaited, so they share one round trip.
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, geometryCookie, nullptr);
  xcb_xfixes_fetch_region_reply_t* region = xcb_xfixes_fetch_region_reply(connection, regionCookie, nullptr);
  if (!geometry || !region) {
    free(geometry);
    free(region);
    LOG(ERROR) << "The X server did not answer the capture's requests";
    return false;
  }
  const int width = geometry->width, height = geometry->height;
  free(geometry);
  std::vector<video::Rect> damaged;
  const video::Rect screen{0, 0, width, height};
  const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(region);
  const int count = xcb_xfixes_fetch_region_rectangles_length(region);
  for (int i = 0; i < count; ++i) {
    // After the root shrinks, the region can reach outside it, so every rect is clipped to the
    // current size.
    const video::Rect rect = video::Rect{rects[i].x, rects[i].y, rects[i].width, rects[i].height}.intersection(screen);
    if (!rect.empty()) damaged.push_back(rect);
  }
  free(region);

  // The subtract has taken the damage, so the flags are cleared even if the grab then fails.
  pendingDamage_ = false;
  sizeMayHaveChanged_ = false;
  bool whole = false;
  if (!buffer_ || buffer_->width() != width || buffer_->height() != height) {
    if (!replaceBuffer(width, height)) return false;
    whole = true;
  }
  const auto now = std::chrono::steady_clock::now();
  // With the default 2000 ms, a capture 2.5 s after the last full compare compares the whole
  // screen even if nothing was reported damaged.
  const bool fullCompare = !whole && now - lastFullCompare_ >= fullCompareInterval_;
  if (whole || fullCompare) {
    damaged.assign(1, screen);
    lastFullCompare_ = now;
  }
  if (damaged.empty()) return true;

  // Full-width bands land in the buffer exactly where they belong.
  const auto bands = rowBands(damaged);
  std::vector<xcb_shm_get_image_cookie_t> cookies;
  for (const auto& [top, bottom] : bands) {
    cookies.push_back(xcb_shm_get_image(
        connection, root, 0, static_cast<int16_t>(top), static_cast<uint16_t>(width),
        static_cast<uint16_t>(bottom - top), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shmSeg_,
        static_cast<uint32_t>(kSharedFramePixelOffset + static_cast<size_t>(top) * buffer_->stride())));
  }
  bool ok = true;
  for (size_t i = 0; i < cookies.size(); ++i) {
    xcb_generic_error_t* error = nullptr;
    xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(connection, cookies[i], &error);
    // A band of 64 rows at width 1920 must fill 64 * 7680 = 491520 bytes, since the stride is
    // width * 4.
    const uint32_t expected = static_cast<uint32_t>(bands[i].second - bands[i].first) * buffer_->stride();
    // Every reply is collected even after a failure, so none stays pending on the connection.
    if (!reply || reply->size != expected) {
      if (ok) LOG(ERROR) << "Grabbing the screen failed (error " << (error ? int(error->error_code) : -1) << ")";
      ok = false;
    }
    free(reply);
    free(error);
  }
  if (!ok) return false;

  if (whole) {
    // After a new buffer, previous_ becomes a copy of the picture and the whole screen is reported
    // without comparing.
    std::memcpy(previous_.data(), buffer_->pixels(), previous_.size());
    changed->push_back(screen);
  } else {
    // Tiles are reset each capture; compareArea skips marked tiles, so overlapping damaged rects
    // compare each tile once.
    std::fill(tiles_.begin(), tiles_.end(), 0);
    for (const video::Rect& rect : damaged) compareArea(rect);
    *changed = tilesToRects(tiles_, tileColumns_, tileRows_, width, height);
  }
  // The release fence in setSequence makes the pixels visible before the new number.
  buffer_->setSequence(++sequence_);
  return true;
}

void ScreenCapturer::compareArea(const video::Rect& area) {
  const int stride = buffer_->stride();
  const uint8_t* current = buffer_->pixels();
  // For an area at x 40, width 30, right() is 70, so columns 1 to 2 are compared.
  const int firstColumn = area.x / kTile, lastColumn = (area.right() - 1) / kTile;
  const int firstRow = area.y / kTile, lastRow = (area.bottom() - 1) / kTile;
  for (int row = firstRow; row <= lastRow; ++row) {
    // The bottom tile row and the right tile column are cut to the buffer's size.
    const int top = row * kTile, bottom = std::min(top + kTile, buffer_->height());
    for (int column = firstColumn; column <= lastColumn; ++column) {
      uint8_t& tile = tiles_[static_cast<size_t>(row) * tileColumns_ + column];
      if (tile) continue;
      const int left = column * kTile;
      const size_t bytes = static_cast<size_t>(std::min(kTile, buffer_->width() - left)) * 4;
      int y = top;
      for (; y < bottom; ++y) {
        const size_t offset = static_cast<size_t>(y) * stride + static_cast<size_t>(left) * 4;
        if (std::memcmp(current + offset, previous_.data() + offset, bytes) != 0) break;
      }
      if (y == bottom) continue;
      // Copying from the first differing row down keeps previous_ equal to the current picture for
      // this tile.
      tile = 1;
      // Rows above the first difference are equal already.
      for (; y < bottom; ++y) {
        const size_t offset = static_cast<size_t>(y) * stride + static_cast<size_t>(left) * 4;
        std::memcpy(previous_.data() + offset, current + offset, bytes);
      }
    }
  }
}

std::vector<video::Rect> ScreenCapturer::tilesToRects(const std::vector<uint8_t>& tiles, int columns, int rows,
                                                      int width, int height) {
  const video::Rect screen{0, 0, width, height};
  auto at = [&](int column, int row) { return tiles[static_cast<size_t>(row) * columns + column] != 0; };
  // Runs of changed tiles in each row; a run with the same columns as one
  // ending on the row above extends it downwards.
  std::vector<video::Rect> rects;
  // open holds the indexes of rects that ended on the previous row; only these can grow downwards.
  std::vector<size_t> open, nextOpen;
  for (int row = 0; row < rows; ++row) {
    nextOpen.clear();
    for (int column = 0; column < columns;) {
      if (!at(column, row)) {
        ++column;
        continue;
      }
      const int start = column;
      while (column < columns && at(column, row)) ++column;
      const video::Rect run{start * kTile, row * kTile, (column - start) * kTile, kTile};
      // Only a rect with exactly the same columns extends. Columns 2 to 4 on rows 0 and 1 give one
      // rect of 96x64 at (64,0); columns 2 to 5 on row 2 start a new rect.
      auto above = std::find_if(open.begin(), open.end(), [&](size_t i) {
        return rects[i].x == run.x && rects[i].width == run.width && rects[i].bottom() == run.y;
      });
      if (above != open.end()) {
        rects[*above].height += kTile;
        nextOpen.push_back(*above);
      } else {
        rects.push_back(run);
        nextOpen.push_back(rects.size() - 1);
      }
    }
    open.swap(nextOpen);
  }
  // Bands here include the unchanged tiles between a row's leftmost and rightmost change.
  if (rects.size() > kMaxRects) {
    // Too many pieces (scattered changes): one band per run of rows, each
    // from its leftmost to its rightmost change, then neighbouring bands
    // merged where that adds the least unchanged area.
    std::vector<video::Rect> bands;
    for (int row = 0; row < rows; ++row) {
      int first = -1, last = -1;
      for (int column = 0; column < columns; ++column) {
        if (!at(column, row)) continue;
        if (first < 0) first = column;
        last = column;
      }
      if (first < 0) continue;
      const video::Rect band{first * kTile, row * kTile, (last - first + 1) * kTile, kTile};
      if (!bands.empty() && bands.back().x == band.x && bands.back().width == band.width &&
          bands.back().bottom() == band.y) {
        bands.back().height += kTile;
      } else {
        bands.push_back(band);
      }
    }
    auto area = [](const video::Rect& r) { return int64_t(r.width) * r.height; };
    // Each merge removes one band, so the loop ends. Cost is the unchanged area the union adds:
    // (0,0,64,32) and (0,64,64,32) unite to 64x96, costing 6144 - 4096 = 2048.
    while (bands.size() > kMaxRects) {
      size_t best = 0;
      int64_t bestCost = INT64_MAX;
      for (size_t i = 0; i + 1 < bands.size(); ++i) {
        const int64_t cost = area(bands[i].united(bands[i + 1])) - area(bands[i]) - area(bands[i + 1]);
        if (cost < bestCost) {
          bestCost = cost;
          best = i;
        }
      }
      bands[best] = bands[best].united(bands[best + 1]);
      bands.erase(bands.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    rects.swap(bands);
  }
  // Whole tiles can reach past the screen: with width 1930, rects ending at 1952 are cut to 1930.
  for (video::Rect& rect : rects) rect = rect.intersection(screen);
  std::erase_if(rects, [](const video::Rect& r) { return r.empty(); });
  return rects;
}

}  // namespace desktop
