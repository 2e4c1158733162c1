// bench_desktop_pipeline: what showing a desktop costs the host, on a private
// Xvfb screen per size (1280x800, 1920x1080), capture in-process with the
// agent's ScreenCapturer (MIT-SHM grab + tile compare) and VpxEncoder:
//
//   full change      frames/s of capture + encode when the whole screen
//                    changes every frame, against libvpx alone encoding the
//                    same frames (the reference: the codec's own ceiling),
//                    VP8 and VP9, and the capture's share of the frame time
//   100x100 change   the cost of a small change against a full frame
//   still desktop    bytes/s and CPU (getrusage) over 3 s when nothing is
//                    drawn: the service asks at 30 fps, the capturer only
//                    works on damage
//   scrolling text   bytes/s at 30 fps for a window of text lines that
//                    scrolls a line every frame
//
// Nothing is asserted; one table is printed with the reference beside each
// figure. Run: build/bin/bench_desktop_pipeline (needs Xvfb).
#include <sys/resource.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/screen_capturer.h"
#include "desktop/x11_display.h"
#include "tests/support/bgrx_picture.h"
#include "tests/support/xvfb_server.h"
#include "video/vpx_encoder.h"

namespace {

using Clock = std::chrono::steady_clock;
using video::VpxEncoder;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Puts |picture| on the root window at (x, y), in strips below the request size.
void putPicture(xcb_connection_t* c, xcb_window_t root, xcb_gcontext_t gc, const test::BgrxPicture& picture, int x,
                int y) {
  const video::FrameView view = picture.view();
  const int rowsPerStrip = std::max(1, int((xcb_get_maximum_request_length(c) * 4 - 64) / view.stride));
  for (int top = 0; top < view.height; top += rowsPerStrip) {
    const int rows = std::min(rowsPerStrip, view.height - top);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, gc, view.width, rows, x, y + top, 0, 24,
                  uint32_t(rows * view.stride), view.data + size_t(top) * view.stride);
  }
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

struct Row {
  std::string what;
  std::string figure;
  std::string reference;
};

class Screen {
 public:
  bool start(int width, int height) {
    width_ = width;
    height_ = height;
    xvfb_ = std::make_unique<test::XvfbServer>(test::XvfbServer::Options{width, height, 24});
    std::string why;
    if (!xvfb_->start(&why)) {
      std::fprintf(stderr, "no Xvfb: %s\n", why.c_str());
      return false;
    }
    display_ = desktop::X11Display::open(xvfb_->display().c_str(), &why);
    if (!display_) return false;
    capturer_ = desktop::ScreenCapturer::create(display_.get(), &why);
    if (!capturer_) {
      std::fprintf(stderr, "no capturer: %s\n", why.c_str());
      return false;
    }
    painter_ = xcb_connect(xvfb_->display().c_str(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(painter_)).data;
    root_ = screen->root;
    gc_ = xcb_generate_id(painter_);
    xcb_create_gc(painter_, gc_, root_, 0, nullptr);
    return true;
  }
  ~Screen() {
    capturer_.reset();
    display_.reset();
    if (painter_) xcb_disconnect(painter_);
  }

  // One capture as the agent does it: events first, then the grab.
  bool capture(std::vector<video::Rect>* changed) {
    display_->dispatch();
    return capturer_->capture(changed);
  }
  video::FrameView frame() {
    desktop::SharedFrameBuffer* buffer = capturer_->buffer();
    return {buffer->pixels(), buffer->width(), buffer->height(), buffer->stride()};
  }
  bool damaged() {
    display_->dispatch();
    return capturer_->hasPendingDamage();
  }

  int width_ = 0, height_ = 0;
  std::unique_ptr<test::XvfbServer> xvfb_;
  std::unique_ptr<desktop::X11Display> display_;
  std::unique_ptr<desktop::ScreenCapturer> capturer_;
  xcb_connection_t* painter_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_gcontext_t gc_ = 0;
};

char buffer[256];
const char* format(const char* pattern, double a, double b = 0) {
  std::snprintf(buffer, sizeof buffer, pattern, a, b);
  return buffer;
}

void runSize(int width, int height, std::vector<Row>* rows) {
  Screen screen;
  if (!screen.start(width, height)) return;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  constexpr int kFrames = 40;

  // Pictures that differ everywhere from one to the next.
  std::vector<test::BgrxPicture> pictures;
  for (int i = 0; i < 4; ++i) {
    pictures.emplace_back(width, height);
    pictures.back().fill(i % 2 ? test::Picture::kText : test::Picture::kPattern, uint32_t(i + 1));
  }
  std::vector<video::Rect> changed;
  screen.capture(&changed);
  double fullKbps = 0;  // VP8, the whole screen changing at 30 fps

  for (VpxEncoder::Codec codec : {VpxEncoder::Codec::kVp8, VpxEncoder::Codec::kVp9}) {
    const char* name = codec == VpxEncoder::Codec::kVp8 ? "VP8" : "VP9";
    std::string error;
    auto encoder = VpxEncoder::create(width, height, {codec, 30, 0, 0}, &error);
    auto reference = VpxEncoder::create(width, height, {codec, 30, 0, 0}, &error);
    if (!encoder || !reference) return;
    std::vector<std::vector<uint8_t>> captured;
    Clock::duration captureTime{}, encodeTime{};
    for (int i = 0; i < kFrames; ++i) {
      putPicture(screen.painter_, screen.root_, screen.gc_, pictures[i % pictures.size()], 0, 0);
      const auto t0 = Clock::now();
      screen.capture(&changed);
      const auto t1 = Clock::now();
      const video::FrameView frame = screen.frame();
      auto packet = encoder->encode(frame, changed);
      const auto t2 = Clock::now();
      if (packet && codec == VpxEncoder::Codec::kVp8) fullKbps += packet->data.size() * 8.0 / 1000 / (kFrames / 30.0);
      captureTime += t1 - t0;
      encodeTime += t2 - t1;
      if (captured.size() < pictures.size()) {
        captured.emplace_back(frame.data, frame.data + size_t(frame.stride) * frame.height);
      }
    }
    // libvpx alone (through the same encoder class, so conversion included)
    // on the frames the capture gave.
    const auto r0 = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
      const auto& pixels = captured[i % captured.size()];
      reference->encode({pixels.data(), width, height, int(pixels.size() / height)}, {{0, 0, width, height}});
    }
    const double referenceFps = kFrames / seconds(Clock::now() - r0);
    const double pipelineFps = kFrames / seconds(captureTime + encodeTime);
    rows->push_back({size + " " + name + " full change: capture+encode", format("%.1f frames/s", pipelineFps),
                     format("encode alone %.1f frames/s", referenceFps)});
    rows->push_back({size + " " + name + " full change: capture share of the frame time",
                     format("%.0f %%", 100 * seconds(captureTime) / seconds(captureTime + encodeTime)),
                     format("capture %.2f ms/frame", 1000 * seconds(captureTime) / kFrames)});

    // A 100x100 change per frame.
    test::BgrxPicture small(100, 100);
    Clock::duration smallTime{};
    for (int i = 0; i < kFrames; ++i) {
      small.fill(test::Picture::kPattern, uint32_t(i + 7));
      putPicture(screen.painter_, screen.root_, screen.gc_, small, (i * 37) % (width - 100), (i * 53) % (height - 100));
      const auto t0 = Clock::now();
      screen.capture(&changed);
      encoder->encode(screen.frame(), changed);
      smallTime += Clock::now() - t0;
    }
    rows->push_back({size + " " + name + " 100x100 change: capture+encode",
                     format("%.2f ms/frame", 1000 * seconds(smallTime) / kFrames),
                     format("full frame %.2f ms", 1000 * seconds(captureTime + encodeTime) / kFrames)});
  }

  // A still desktop for 3 s, asked at 30 fps: only damage makes a capture.
  {
    std::string error;
    auto encoder = VpxEncoder::create(width, height, {VpxEncoder::Codec::kVp8, 30, 0, 0}, &error);
    screen.capture(&changed);
    encoder->encode(screen.frame(), {{0, 0, width, height}});
    size_t bytes = 0;
    const double cpu0 = cpuSeconds();
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(3)) {
      if (screen.damaged() && screen.capture(&changed)) {
        if (auto packet = encoder->encode(screen.frame(), changed)) bytes += packet->data.size();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    const double wall = seconds(Clock::now() - start);
    rows->push_back({size + " VP8 still desktop",
                     format("%.0f bytes/s, CPU %.2f %%", bytes / wall, 100 * (cpuSeconds() - cpu0) / wall),
                     "0 bytes/s, ~0 % CPU"});
  }

  // Scrolling text at 30 fps for 3 s: a 800x600 window (or the screen) of
  // text lines moving up one 16-px line per frame.
  {
    std::string error;
    const int w = std::min(800, width), h = std::min(600, height);
    auto encoder = VpxEncoder::create(width, height, {VpxEncoder::Codec::kVp8, 30, 0, 0}, &error);
    test::BgrxPicture page(w, h + 16 * 200);
    page.fill(test::Picture::kText, 11);
    screen.capture(&changed);
    encoder->encode(screen.frame(), {{0, 0, width, height}});
    size_t bytes = 0;
    const auto start = Clock::now();
    int frames = 0;
    for (int line = 0; line < 90; ++line, ++frames) {
      // The visible part of the page, one line further down.
      test::BgrxPicture view(w, h);
      const video::FrameView source = page.view();
      for (int y = 0; y < h; ++y) {
        const uint8_t* from = source.data + size_t(y + line * 16) * source.stride;
        for (int x = 0; x < w; ++x) view.set(x, y, from[x * 4], from[x * 4 + 1], from[x * 4 + 2]);
      }
      putPicture(screen.painter_, screen.root_, screen.gc_, view, 0, 0);
      screen.capture(&changed);
      if (auto packet = encoder->encode(screen.frame(), changed)) bytes += packet->data.size();
    }
    const double wall = seconds(Clock::now() - start);
    rows->push_back({size + " VP8 scrolling text " + std::to_string(w) + "x" + std::to_string(h) + " at 30 fps",
                     format("%.0f kbit/s", bytes * 8.0 / 1000 / (frames / 30.0)),
                     format("whole screen changing: %.0f kbit/s (ran at %.1f frames/s)", fullKbps, frames / wall)});
  }
}

}  // namespace

int main() {
  std::vector<Row> rows;
  runSize(1280, 800, &rows);
  runSize(1920, 1080, &rows);
  std::printf("%-62s %-30s %s\n", "measure", "figure", "reference");
  for (const Row& row : rows)
    std::printf("%-62s %-30s %s\n", row.what.c_str(), row.figure.c_str(), row.reference.c_str());
  return rows.empty() ? 1 : 0;
}
