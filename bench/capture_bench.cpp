// Cost of one screen capture (MIT-SHM grab of the damaged rows + the tile
// compare that finds what really changed) on a private Xvfb, at two screen
// sizes: the whole screen redrawn, a 100x100 square redrawn, and an idle
// screen (the capture's round trip alone). BM_FrameCopy is the reference of
// the same run: a plain memcpy of one frame of that size. The drawing and
// the wait for its damage event are not timed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "desktop/screen_capturer.h"
#include "desktop/x11_display.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_painter.h"
#include "tests/support/xvfb_server.h"

namespace {

struct Screen {
  std::unique_ptr<test::XvfbServer> xvfb;
  std::unique_ptr<test::X11Painter> painter;
  std::unique_ptr<desktop::X11Display> display;
  std::unique_ptr<desktop::ScreenCapturer> capturer;
};

// One Xvfb per size for the whole run (the benchmark body runs several
// times while the library picks its iteration count).
Screen* screenOf(int width, int height, std::string* error) {
  static std::map<std::pair<int, int>, Screen> screens;
  Screen& screen = screens[{width, height}];
  if (screen.capturer) return &screen;
  screen.xvfb = std::make_unique<test::XvfbServer>(test::XvfbServer::Options{width, height, 24});
  if (!screen.xvfb->start(error)) return nullptr;
  screen.painter = test::X11Painter::open(screen.xvfb->display());
  screen.display = desktop::X11Display::open(screen.xvfb->display().c_str(), error);
  if (!screen.painter || !screen.display) return nullptr;
  screen.capturer = desktop::ScreenCapturer::create(screen.display.get(), error);
  if (!screen.capturer) return nullptr;
  // Only damage decides what is compared, so each case measures itself.
  screen.capturer->setFullCompareInterval(std::chrono::hours(1));
  screen.painter->drawPattern(0, 0, width, height);
  screen.painter->sync();
  std::vector<video::Rect> changed;
  screen.capturer->capture(&changed);
  return &screen;
}

enum Change { kWhole, kSquare, kIdle };

void BM_Capture(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const Change change = static_cast<Change>(state.range(2));
  std::string error;
  Screen* screen = screenOf(width, height, &error);
  if (!screen) {
    state.SkipWithError(("no Xvfb screen: " + error).c_str());
    return;
  }
  std::vector<video::Rect> changed;
  uint32_t colour = 0x101010;
  int64_t pixels = 0;
  for (auto _ : state) {
    state.PauseTiming();
    colour ^= 0x00ff00;
    if (change == kWhole) screen->painter->fill(0, 0, width, height, colour);
    if (change == kSquare) screen->painter->fill(width / 2, height / 2, 100, 100, colour);
    screen->painter->sync();
    if (change != kIdle) {
      test::waitUntil(
          [&] {
            screen->display->dispatch();
            return screen->capturer->hasPendingDamage();
          },
          std::chrono::seconds(5), std::chrono::milliseconds(0));
    }
    state.ResumeTiming();
    if (!screen->capturer->capture(&changed)) {
      state.SkipWithError("capture failed");
      return;
    }
    for (const video::Rect& rect : changed) pixels += int64_t(rect.width) * rect.height;
  }
  state.counters["changed_px"] = benchmark::Counter(static_cast<double>(pixels), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Capture)
    ->ArgNames({"w", "h", "whole0_square1_idle2"})
    ->ArgsProduct({{1280}, {800}, {kWhole, kSquare, kIdle}})
    ->ArgsProduct({{1920}, {1080}, {kWhole, kSquare, kIdle}})
    ->Unit(benchmark::kMicrosecond);

void BM_FrameCopy(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) * state.range(1) * 4;
  std::vector<uint8_t> from(bytes, 0x5a), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_FrameCopy)->Args({1280, 800})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
