// What the person helping feels of the delay, on loopback with the real
// pieces: a PC made as the viewer's tests make it (tests/viewer/core/
// pc_under_test.h: mosquitto, zr-cloud, zr-router and zr-relay in-process,
// the host service with its desktop agent on a private 1280x800 Xvfb screen,
// a consent stand-in that lets the viewer in) and the viewer core
// (viewer::ViewerSession, which negotiates VP9 at 30 frames/s).
//
//   GlassToGlass       a 64x64 square that changes colour on the PC's screen
//                      until the viewer core hands over a decoded picture
//                      showing the new colour (its centre pixel, probed on
//                      the core's thread as the picture is delivered)
//   GlassToGlassParts  the reference: the same change on a screen of its
//                      own taken through the same parts one after the other
//                      with nothing between them: capture (ScreenCapturer,
//                      from the drawing until the grab is done), encode
//                      (VpxEncoder, VP9 at 30 frames/s; again while the
//                      rate control left the change unfinished) and decode
//                      (VpxDecoder) until the decoded picture shows it, and
//                      a channel round trip: two peer links (the handshake
//                      done before) joined through an in-process zr-relay,
//                      64 bytes there and back
//   Input              a click sent with SessionControl::sendPointer until
//                      an X client on the PC's screen gets its ButtonPress
//   BareRelayRoundTrip the reference: two relay clients joined through an
//                      in-process zr-relay, 64 bytes there and back
//
// Changes and clicks come 100 ms apart, as a person's do, so each meets an
// idle pipeline rather than the frame-rate gate of the one before. Each
// benchmark reports p50_ms and p95_ms of its samples; the end of the run
// prints each figure beside its reference and the ratio of the p50s. Goals:
// glass to glass at most 1.5x the sum of its parts, input at most 2x the
// bare relay round trip. Nothing is asserted here.
//
//   build/bin/bench_viewer_latency   (needs Xvfb and mosquitto)
#include <benchmark/benchmark.h>
#include <poll.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "desktop/screen_capturer.h"
#include "desktop/x11_display.h"
#include "peer/login_throttle.h"
#include "peer/peer_link.h"
#include "peer/relay_client.h"
#include "proto/desktop.pb.h"
#include "server/relay/relay_server.h"
#include "tests/server/relay_test_env.h"
#include "tests/support/x11_painter.h"
#include "tests/support/xvfb_server.h"
#include "tests/viewer/core/pc_under_test.h"
#include "tests/viewer/core/recording_observer.h"
#include "tests/viewer/core/x_input_recorder.h"
#include "video/vpx_decoder.h"
#include "video/vpx_encoder.h"
#include "viewer/core/viewer_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using asio::ip::tcp;
using video::VpxEncoder;

constexpr int kSamples = 50;
constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr uint32_t kBackground = 0x3060a0;
// The change: the square turns from one colour to the other.
constexpr int kSquareX = 600, kSquareY = 360, kSquareSide = 64;
constexpr int kProbeX = kSquareX + kSquareSide / 2, kProbeY = kSquareY + kSquareSide / 2;
constexpr uint32_t kColours[2] = {0xf0d020, 0x20c040};
constexpr auto kPace = 100ms;
constexpr std::size_t kPingBytes = 64;
constexpr auto kPatience = 10s;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Spread {
  double p50 = 0, p95 = 0;
  std::size_t count = 0;
};

Spread spreadOf(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[std::min(samples.size() - 1, std::size_t(q * samples.size()))]; };
  return {at(0.50), at(0.95), samples.size()};
}

void report(benchmark::State& state, const std::vector<double>& samples, Spread* kept, const std::string& prefix = "") {
  *kept = spreadOf(samples);
  state.counters[prefix + "p50_ms"] = kept->p50;
  state.counters[prefix + "p95_ms"] = kept->p95;
}

// The figures of the run, for the summary at the end.
struct Figures {
  Spread glass, probe, parts, capture, encode, decode, ping, input, bareRelay;
} figures;

// Notes when the picture the core hands over first shows the colour awaited
// at a point. Checked on the core's thread as the picture arrives, so the
// time is the delivery's, not a poller's.
// Thread: onPicture on the viewer core's thread, expect()/waitShown() on the
// benchmark's. Owner: the benchmark; it outlives the session.
class TimingObserver : public test::RecordingObserver {
 public:
  void expect(uint32_t rgb) {
    std::lock_guard<std::mutex> lock(timingMutex_);
    rgb_ = rgb;
    shownAt_.reset();
    armed_ = true;
  }
  std::optional<Clock::time_point> waitShown() {
    std::unique_lock<std::mutex> lock(timingMutex_);
    shown_.wait_for(lock, kPatience, [this] { return shownAt_.has_value(); });
    armed_ = false;
    return shownAt_;
  }
  void onPicture(std::shared_ptr<const viewer::Picture> picture) override {
    const Clock::time_point now = Clock::now();
    {
      std::lock_guard<std::mutex> lock(timingMutex_);
      if (armed_ && test::pictureNear(*picture, kProbeX, kProbeY, rgb_)) {
        armed_ = false;
        shownAt_ = now;
        shown_.notify_all();
      }
    }
    RecordingObserver::onPicture(std::move(picture));
  }

 private:
  std::mutex timingMutex_;
  std::condition_variable shown_;
  bool armed_ = false;
  uint32_t rgb_ = 0;
  std::optional<Clock::time_point> shownAt_;
};

// A PC on its own Xvfb screen and a viewer in its desktop, the first picture
// shown. Thread: the benchmark's. The members go in reverse: the session,
// the PC, the painter, then the X server (stopped by its pid).
class ViewedPc {
 public:
  bool start(std::string* why) {
    if (!xvfb_.start(why)) return false;
    painter_ = test::X11Painter::open(xvfb_.display());
    if (!painter_) {
      *why = "no X connection to " + xvfb_.display();
      return false;
    }
    painter_->fill(0, 0, kWidth, kHeight, kBackground);
    painter_->fill(kSquareX, kSquareY, kSquareSide, kSquareSide, kColours[1]);
    painter_->sync();
    test::PcUnderTest::Options options;
    options.display = xvfb_.display();
    if (!pc_.start(options, why)) return false;
    session_ = std::make_unique<viewer::ViewerSession>(pc_.viewerSettings(), &observer_);
    session_->connect(pc_.code(), pc_.password());
    observer_.waitFor([](const auto& o) { return o.opened || o.failure || o.ended; }, 60s);
    if (!observer_.read<bool>([](const auto& o) { return o.opened; })) {
      *why = "the viewer did not get in: " +
             observer_.read<std::string>([](const auto& o) { return o.failure ? o.failure->detail : "no answer"; });
      return false;
    }
    if (!observer_.waitForPicture(
            [](const viewer::Picture& p) { return test::pictureNear(p, kProbeX, kProbeY, kColours[1]); })) {
      *why = "the first picture never showed the screen";
      return false;
    }
    return true;
  }

  const std::string& display() const { return xvfb_.display(); }
  test::X11Painter& painter() { return *painter_; }
  TimingObserver& observer() { return observer_; }
  viewer::ViewerSession& session() { return *session_; }

 private:
  test::XvfbServer xvfb_{test::XvfbServer::Options{kWidth, kHeight, 24}};
  std::unique_ptr<test::X11Painter> painter_;
  test::PcUnderTest pc_;
  TimingObserver observer_;
  std::unique_ptr<viewer::ViewerSession> session_;
};

// zr-relay in-process on an I/O thread of its own (no router: it serves
// keys it is handed) and two ends joined through it by peer::RelayClient,
// each end's socket on an I/O thread of its own. Thread: the benchmark's;
// the sockets are used on their threads or, blocking, on one other thread.
class RelayPair {
 public:
  bool start(std::string* why) {
    relayIo_ = std::make_unique<test::IoThread>();
    endIo_[0] = std::make_unique<test::IoThread>();
    endIo_[1] = std::make_unique<test::IoThread>();
    const std::error_code error = relayIo_->run([this] {
      relay_ = std::make_unique<server::RelayServer>(relayIo_->io(), server::RelayOptions{});
      return relay_->start();
    });
    if (error) {
      *why = "the relay did not start: " + error.message();
      return false;
    }
    const proto::RelayKey key = relayIo_->run([this] { return relay_->addKeys(1).at(0); });
    const proto::RelayCredentials credentials = test::credentialsFor(key, relay_->port());
    // Shared with the handlers: a join that fails leaves the other one
    // pending until the client goes.
    std::shared_future<std::error_code> joined[2];
    for (int i = 0; i < 2; ++i) {
      auto promise = std::make_shared<std::promise<std::error_code>>();
      joined[i] = promise->get_future().share();
      endIo_[i]->run([this, i, credentials, promise] {
        clients_[i] = std::make_unique<peer::RelayClient>(endIo_[i]->io());
        clients_[i]->join(credentials, [this, i, promise](std::error_code error, tcp::socket socket) {
          if (!error) ends_[i] = std::make_unique<tcp::socket>(std::move(socket));
          promise->set_value(error);
        });
        return 0;
      });
    }
    for (const auto& result : joined) {
      if (result.wait_for(kPatience) != std::future_status::ready) {
        *why = "a relay client did not join in time";
        return false;
      }
      if (const std::error_code error = result.get()) {
        *why = "a relay client did not join: " + error.message();
        return false;
      }
    }
    return true;
  }

  ~RelayPair() {
    for (int i = 0; i < 2; ++i) {
      if (!endIo_[i]) continue;
      endIo_[i]->run([&, i] {
        ends_[i].reset();
        clients_[i].reset();
        return 0;
      });
    }
    // The relay goes on its thread, before its io_context: its timers must
    // not outlive the context's services.
    if (relayIo_ && relay_) {
      relayIo_->run([this] {
        relay_->stop();
        relay_.reset();
        return 0;
      });
    }
    relayIo_.reset();
  }

  bool hasThreads() const { return endIo_[0] && endIo_[1]; }
  test::IoThread& io(int end) { return *endIo_[end]; }
  // The paired socket of |end|; taken over by the caller.
  tcp::socket take(int end) { return std::move(*ends_[end]); }

 private:
  std::unique_ptr<test::IoThread> relayIo_;
  std::unique_ptr<server::RelayServer> relay_;
  std::unique_ptr<test::IoThread> endIo_[2];
  std::unique_ptr<peer::RelayClient> clients_[2];
  std::unique_ptr<tcp::socket> ends_[2];
};

// Two peer links over a RelayPair, as the host service and the viewer hold
// theirs: the host end echoes every message, the viewer end times the round
// trip. Thread: the benchmark's; each link and its listener on its end's
// I/O thread.
class PeerLinkPing {
 public:
  bool start(std::string* why) {
    if (!relay_.start(why)) return false;
    hostOptions_.connection_code = "123456789";
    hostOptions_.password = "k7Qm2x";
    hostOptions_.password_required = true;
    hostOptions_.challenge.set_session_types(proto::SESSION_TYPE_ALL);
    viewerOptions_.connection_code = "123456789";
    viewerOptions_.password = "k7Qm2x";
    viewerOptions_.response.set_session_type(proto::SESSION_TYPE_DESKTOP_MANAGE);
    relay_.io(0).run([this] {
      host_.link = peer::PeerLink::startHost(relay_.take(0), hostOptions_, &throttle_, &host_);
      return 0;
    });
    relay_.io(1).run([this] {
      viewer_.link = peer::PeerLink::startClient(relay_.take(1), viewerOptions_, &viewer_);
      return 0;
    });
    if (host_.opened.get_future().wait_for(kPatience) != std::future_status::ready ||
        viewer_.opened.get_future().wait_for(kPatience) != std::future_status::ready) {
      *why = "the peer links did not open through the relay";
      return false;
    }
    return true;
  }

  ~PeerLinkPing() {
    if (!relay_.hasThreads()) return;
    for (int end = 0; end < 2; ++end) {
      relay_.io(end).run([this, end] {
        End& side = end == 0 ? host_ : viewer_;
        if (side.link) side.link->close();
        side.link.reset();
        return 0;
      });
    }
  }

  // One message there and back; nothing when no echo came.
  std::optional<Clock::duration> roundTrip() {
    viewer_.echoed = std::promise<void>();
    std::future<void> echoed = viewer_.echoed.get_future();
    const Clock::time_point start = Clock::now();
    asio::post(relay_.io(1).io(), [this] { viewer_.link->send(std::string(kPingBytes, 'p')); });
    if (echoed.wait_for(kPatience) != std::future_status::ready) return std::nullopt;
    return Clock::now() - start;
  }

 private:
  struct End : peer::PeerLink::Listener {
    void onLinkOpened(peer::PeerLink*) override { opened.set_value(); }
    void onLinkMessage(peer::PeerLink* from, std::string payload) override {
      if (echo) {
        from->send(payload);
      } else {
        echoed.set_value();
      }
    }
    void onLinkClosed(peer::PeerLink*, const std::string&) override {}
    explicit End(bool echo) : echo(echo) {}
    const bool echo;
    std::promise<void> opened;
    std::promise<void> echoed;
    std::shared_ptr<peer::PeerLink> link;
  };

  // The throttle before the relay pair: the links' last handlers run on
  // the pair's threads, which end with it.
  peer::LoginThrottle throttle_;
  RelayPair relay_;
  peer::HostHandshake::Options hostOptions_;
  peer::ClientHandshake::Options viewerOptions_;
  End host_{true};
  End viewer_{false};
};

void BM_GlassToGlass(benchmark::State& state) {
  ViewedPc pc;
  std::string why;
  if (!pc.start(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  std::vector<double> samples;
  int sample = 0;
  Clock::time_point next = Clock::now();
  for (auto _ : state) {
    std::this_thread::sleep_until(next);
    const uint32_t colour = kColours[sample++ % 2];
    pc.observer().expect(colour);
    const Clock::time_point start = Clock::now();
    next = start + kPace;
    pc.painter().fill(kSquareX, kSquareY, kSquareSide, kSquareSide, colour);
    pc.painter().sync();
    const std::optional<Clock::time_point> shown = pc.observer().waitShown();
    if (!shown) {
      state.SkipWithError("a change never reached the viewer's picture");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*shown - start).count());
    samples.push_back(millis(*shown - start));
  }
  report(state, samples, &figures.glass);
  // The viewer's own latency probe (once a second, whole milliseconds), as
  // its statistics showed it meanwhile.
  std::vector<double> probes;
  for (const viewer::Stats& stats :
       pc.observer().read<std::vector<viewer::Stats>>([](const auto& o) { return o.stats; })) {
    if (stats.latencyMs >= 0) probes.push_back(stats.latencyMs);
  }
  report(state, probes, &figures.probe, "viewer_probe_");
}

// Waits until the capturer has heard of damage (the agent waits on the X
// connection the same way); false when none came.
bool waitForDamage(desktop::X11Display& display, desktop::ScreenCapturer& capturer) {
  const Clock::time_point deadline = Clock::now() + kPatience;
  for (;;) {
    display.dispatch();
    if (capturer.hasPendingDamage()) return true;
    if (Clock::now() >= deadline) return false;
    pollfd fd{display.fd(), POLLIN, 0};
    ::poll(&fd, 1, 100);
  }
}

void BM_GlassToGlassParts(benchmark::State& state) {
  std::string why;
  test::XvfbServer xvfb(test::XvfbServer::Options{kWidth, kHeight, 24});
  if (!xvfb.start(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  std::unique_ptr<test::X11Painter> painter = test::X11Painter::open(xvfb.display());
  std::unique_ptr<desktop::X11Display> display = desktop::X11Display::open(xvfb.display().c_str(), &why);
  std::unique_ptr<desktop::ScreenCapturer> capturer =
      display ? desktop::ScreenCapturer::create(display.get(), &why) : nullptr;
  std::unique_ptr<VpxEncoder> encoder = VpxEncoder::create(kWidth, kHeight, {VpxEncoder::Codec::kVp9, 30, 0, 0}, &why);
  std::unique_ptr<video::VpxDecoder> decoder = video::VpxDecoder::create(VpxEncoder::Codec::kVp9, &why);
  PeerLinkPing ping;
  if (!painter || !capturer || !encoder || !decoder || !ping.start(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  auto frame = [&] {
    desktop::SharedFrameBuffer* buffer = capturer->buffer();
    return video::FrameView{buffer->pixels(), buffer->width(), buffer->height(), buffer->stride()};
  };
  auto shows = [&](uint32_t rgb) {
    const viewer::Picture picture{decoder->width(), decoder->height(), decoder->width() * 4, decoder->bgrx()};
    return test::pictureNear(picture, kProbeX, kProbeY, rgb);
  };
  // The first picture: the whole screen, as a session starts.
  painter->fill(0, 0, kWidth, kHeight, kBackground);
  painter->fill(kSquareX, kSquareY, kSquareSide, kSquareSide, kColours[1]);
  painter->sync();
  std::vector<video::Rect> changed;
  display->dispatch();
  capturer->capture(&changed);
  for (int round = 0; round < 30 && !shows(kColours[1]); ++round) {
    if (auto packet = encoder->encode(frame(), round == 0 ? changed : std::vector<video::Rect>{})) {
      decoder->decode(packet->data);
    }
  }

  std::vector<double> sums, captures, encodes, decodes, pings;
  int sample = 0;
  for (auto _ : state) {
    const uint32_t colour = kColours[sample++ % 2];
    painter->fill(kSquareX, kSquareY, kSquareSide, kSquareSide, colour);
    painter->sync();
    const Clock::time_point start = Clock::now();
    if (!waitForDamage(*display, *capturer) || !capturer->capture(&changed) || changed.empty()) {
      state.SkipWithError("the change was not captured");
      break;
    }
    const Clock::duration captureTime = Clock::now() - start;
    Clock::duration encodeTime{}, decodeTime{};
    // As the session does: while the rate control leaves part of the change
    // for later, the retained frame is encoded again with nothing new.
    for (int round = 0; round < 30 && !shows(colour); ++round) {
      const Clock::time_point t0 = Clock::now();
      std::optional<VpxEncoder::Packet> packet =
          encoder->encode(frame(), round == 0 ? changed : std::vector<video::Rect>{});
      const Clock::time_point t1 = Clock::now();
      encodeTime += t1 - t0;
      if (packet) decoder->decode(packet->data);
      decodeTime += Clock::now() - t1;
    }
    const std::optional<Clock::duration> pingTime = ping.roundTrip();
    if (!shows(colour) || !pingTime) {
      state.SkipWithError(!pingTime ? "no echo through the relay" : "the decoded picture never showed the change");
      break;
    }
    const Clock::duration sum = captureTime + encodeTime + decodeTime + *pingTime;
    state.SetIterationTime(std::chrono::duration<double>(sum).count());
    sums.push_back(millis(sum));
    captures.push_back(millis(captureTime));
    encodes.push_back(millis(encodeTime));
    decodes.push_back(millis(decodeTime));
    pings.push_back(millis(*pingTime));
  }
  report(state, sums, &figures.parts);
  report(state, captures, &figures.capture, "capture_");
  report(state, encodes, &figures.encode, "encode_");
  report(state, decodes, &figures.decode, "decode_");
  report(state, pings, &figures.ping, "ping_");
}

void BM_Input(benchmark::State& state) {
  ViewedPc pc;
  std::string why;
  if (!pc.start(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  test::XInputRecorder recorder(pc.display());
  if (!recorder.open(kWidth, kHeight)) {
    state.SkipWithError("the X client that records the clicks did not come up");
    return;
  }
  std::vector<double> samples;
  int sample = 0;
  Clock::time_point next = Clock::now();
  for (auto _ : state) {
    std::this_thread::sleep_until(next);
    const int x = 100 + (sample * 131) % (kWidth - 200);
    const int y = 100 + (sample * 71) % (kHeight - 200);
    ++sample;
    const std::size_t before = recorder.presses().size();
    const Clock::time_point start = Clock::now();
    next = start + kPace;
    pc.session().sendPointer(x, y, proto::MouseEvent::LEFT_BUTTON);
    const Clock::time_point deadline = start + kPatience;
    recorder.poll();
    while (recorder.presses().size() == before && Clock::now() < deadline) {
      pollfd fd{recorder.fd(), POLLIN, 0};
      ::poll(&fd, 1, 100);
      recorder.poll();
    }
    const Clock::time_point seen = Clock::now();
    pc.session().sendPointer(x, y, 0);
    if (recorder.presses().size() == before) {
      state.SkipWithError("a click never reached the PC's X server");
      break;
    }
    const test::XInputRecorder::Press& press = recorder.presses()[before];
    if (press.button != 1 || press.x != x || press.y != y) {
      state.SkipWithError("a click arrived as another button or elsewhere");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(seen - start).count());
    samples.push_back(millis(seen - start));
  }
  report(state, samples, &figures.input);
}

void BM_BareRelayRoundTrip(benchmark::State& state) {
  RelayPair relay;
  std::string why;
  if (!relay.start(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  tcp::socket near = relay.take(0);
  tcp::socket far = relay.take(1);
  // The echo end plays the host on a thread of its own, blocking.
  std::thread echo([&far] {
    std::string buffer(kPingBytes, '\0');
    std::error_code error;
    while (asio::read(far, asio::buffer(buffer), error) == kPingBytes && !error) {
      asio::write(far, asio::buffer(buffer), error);
      if (error) break;
    }
  });
  const std::string payload(kPingBytes, 'p');
  std::string back(kPingBytes, '\0');
  std::vector<double> samples;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    std::error_code error;
    asio::write(near, asio::buffer(payload), error);
    if (!error) asio::read(near, asio::buffer(back), error);
    const Clock::duration took = Clock::now() - start;
    if (error) {
      state.SkipWithError("the echo through the relay failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    samples.push_back(millis(took));
  }
  std::error_code ignored;
  near.shutdown(tcp::socket::shutdown_both, ignored);
  near.close(ignored);
  echo.join();
  far.close(ignored);
  report(state, samples, &figures.bareRelay);
}

}  // namespace

BENCHMARK(BM_GlassToGlass)->Iterations(kSamples)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlassToGlassParts)->Iterations(kSamples)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Input)->Iterations(kSamples)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareRelayRoundTrip)->Iterations(kSamples)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  base::LoggingSettings logging;
  logging.destination = base::LOG_NONE;
  base::initLogging(logging);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const Figures& f = figures;
  if (f.glass.p50 > 0 && f.parts.p50 > 0) {
    std::printf(
        "glass to glass (64x64 change, %dx%d, VP9): p50 %.2f ms, p95 %.2f ms; sum of its parts p50 %.2f ms, p95 %.2f "
        "ms (capture %.2f + encode %.2f + decode %.2f + peer-link round trip through the relay %.3f, p50s); "
        "ratio %.2f (goal <= 1.50)\n",
        kWidth, kHeight, f.glass.p50, f.glass.p95, f.parts.p50, f.parts.p95, f.capture.p50, f.encode.p50, f.decode.p50,
        f.ping.p50, f.glass.p50 / f.parts.p50);
    if (f.probe.count > 0) {
      std::printf("  the viewer's own latency probe meanwhile (%zu probes, whole ms): p50 %.0f ms, p95 %.0f ms\n",
                  f.probe.count, f.probe.p50, f.probe.p95);
    }
  }
  if (f.input.p50 > 0 && f.bareRelay.p50 > 0) {
    std::printf(
        "input (click to ButtonPress on the PC's X server): p50 %.2f ms, p95 %.2f ms; bare relay round trip p50 %.3f "
        "ms, p95 %.3f ms; ratio %.2f (goal <= 2.00)\n",
        f.input.p50, f.input.p95, f.bareRelay.p50, f.bareRelay.p95, f.input.p50 / f.bareRelay.p50);
  }
  return 0;
}
