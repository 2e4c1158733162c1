// Signalling round trip on loopback, against a bare MQTT round trip through
// the same broker in the same run.
//
//   SignallingRoundTrip: a controller-style client publishes a msgId 100
//     envelope -> mosquitto (p2p plug-in) -> CMqtt -> signalling handler ->
//     a console stub that answers "loginRelay" at once -> console handler ->
//     CMqtt::publish (callback worker thread) -> mosquitto -> the client,
//     which waits for the 101 reply.
//   BareRoundTrip: one client publishes to another, which echoes the payload
//     back from its own thread: two broker passes and one thread hop, the
//     floor the signalling path is measured against.
//
// Both run interleaved in one benchmark over 1000 requests; it reports p50_us
// and p99_us of the signalling round trip, bare_p50_us and bare_p99_us, and
// p50_ratio (signalling p50 over bare p50; the target is at most 1.5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/json.h"
#include "settings/settings.h"
#include "tests/support/mosquitto_server.h"
#include "tests/support/mqtt_cloud_stub.h"
#include "tests/support/pc_signalling_stack.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kRequests = 1000;
constexpr char kPcId[] = "bench-pc";

struct Percentiles {
  double p50Us;
  double p99Us;
};

Percentiles percentiles(std::vector<double> samplesUs) {
  std::sort(samplesUs.begin(), samplesUs.end());
  auto at = [&](double q) { return samplesUs[std::min(samplesUs.size() - 1, size_t(q * samplesUs.size()))]; };
  return {at(0.50), at(0.99)};
}

// The PC side: broker, cloud stub and the shared signalling stack with a
// host service whose relay is always ready.
class SignallingStack {
 public:
  SignallingStack() : settings_(dir_.path()) {
    if (!broker_.start() || !cloud_.started()) return;
    cloud_.configure(settings_);
    settings_.setCode("123456789");
    Json::Value data;
    data["cleanSession"] = true;
    data["endPoint"] = "127.0.0.1";
    data["parentTopic"] = "Topic_remote";
    data["clientId"] = kPcId;
    data["username"] = broker_.user();
    data["password"] = broker_.password();
    data["keepAliveInterval"] = 60;
    cloud_.answerConnectInfo(data);
    pc_ = std::make_unique<test::PcSignallingStack>(
        &settings_, broker_.port(), test::PcSignallingStack::Handlers::kWithConsole, "bench-remote-token");
    ok_ = pc_->startAndWaitConnected("123456789");
  }

  bool ok() const { return ok_; }
  test::MosquittoServer& broker() { return broker_; }

 private:
  test::TempDir dir_;
  settings::Settings settings_;
  test::MosquittoServer broker_;
  test::MqttCloudStub cloud_;
  std::unique_ptr<test::PcSignallingStack> pc_;
  bool ok_ = false;
};

std::string startRelayEnvelope(int sequence) {
  Json::Value inner;
  inner["msgId"] = 100;
  inner["session"] = "bench-session-" + std::to_string(sequence);
  inner["relayIp"] = "127.0.0.1";
  inner["relayPort"] = "7000";
  inner["relayToken"] = "bench-relay-token";
  inner["type"] = "desktop";
  Json::Value envelope;
  envelope["clientId"] = "bench-controller";
  envelope["msgType"] = 1100;
  envelope["sourceCode"] = "111222333";
  envelope["message"] = base::writeCompactJson(inner);
  return base::writeCompactJson(envelope);
}

// One bare and one signalling round trip per iteration, interleaved, so that
// a change in machine load weighs on both sample sets alike. The manual time
// is the signalling round trip.
void BM_SignallingVsBareRoundTrip(benchmark::State& state) {
  // Owned by the run: the broker is stopped by its pid and every temporary
  // folder removed when it ends, so no run leaves a mosquitto behind.
  SignallingStack s;
  if (!s.ok()) {
    state.SkipWithError("the broker or the signalling client did not start");
    return;
  }
  const uint16_t port = s.broker().port();
  const std::string& user = s.broker().user();
  const std::string& password = s.broker().password();
  test::MqttTestClient controller("bench-controller");
  test::MqttTestClient caller("bench-bare-caller");
  test::MqttTestClient echo("bench-bare-echo");
  if (!controller.connect(port, user, password) || !caller.connect(port, user, password) ||
      !echo.connect(port, user, password)) {
    state.SkipWithError("bench clients could not connect");
    return;
  }
  std::atomic<bool> running{true};
  std::thread echoThread([&] {
    while (running) {
      auto message = echo.next(std::chrono::milliseconds(100));
      if (message) echo.publish("Topic_remote/p2p/bench-bare-caller", message->payload);
    }
  });

  std::vector<double> bare, signalling;
  bare.reserve(kRequests);
  signalling.reserve(kRequests);
  int sequence = 0;
  for (auto _ : state) {
    const std::string request = startRelayEnvelope(++sequence);

    auto start = std::chrono::steady_clock::now();
    caller.publish("Topic_remote/p2p/bench-bare-echo", request);
    auto echoed = caller.next(std::chrono::seconds(5));
    double bareSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    start = std::chrono::steady_clock::now();
    controller.publish(std::string("Topic_remote/p2p/") + kPcId, request);
    auto reply = controller.next(std::chrono::seconds(5));
    double signallingSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (!echoed || !reply) {
      state.SkipWithError(!echoed ? "no echo within 5 s" : "no 101 reply within 5 s");
      break;
    }
    state.SetIterationTime(signallingSeconds);
    bare.push_back(bareSeconds * 1e6);
    signalling.push_back(signallingSeconds * 1e6);
  }
  running = false;
  echoThread.join();
  if (signalling.empty()) return;
  Percentiles b = percentiles(bare);
  Percentiles p = percentiles(signalling);
  state.counters["bare_p50_us"] = b.p50Us;
  state.counters["bare_p99_us"] = b.p99Us;
  state.counters["p50_us"] = p.p50Us;
  state.counters["p99_us"] = p.p99Us;
  state.counters["p50_ratio"] = p.p50Us / b.p50Us;
}

BENCHMARK(BM_SignallingVsBareRoundTrip)->Iterations(kRequests)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
