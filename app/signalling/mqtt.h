// CMqtt: the one signalling client of the process. It fetches this PC's
// broker parameters from the cloud service, connects to the broker with
// libmosquitto and stays in the library's network loop (which reconnects by
// itself), hands every peer message addressed to this PC to the message
// callback, reports "Connect successful!" / "Connect failed!" to the status
// callback, and publishes replies to a peer's p2p topic inside the envelope
//   {"clientId": this PC's client id, "message": text, "msgType": 1100,
//    "sourceCode": the stored connection code}.
//
// Threads:
//  - getMQTTConnectInfo: the signalling worker thread and single logon
//    threads, possibly at the same time;
//  - run and every libmosquitto callback (so the message and status
//    callbacks too): the signalling worker thread;
//  - publish: any thread; it always goes on on the callback worker thread.
// The broker parameters (MqttConnectInfo) are guarded by a mutex, since a
// logon thread may rewrite them while publish reads them; the client handle
// by another, since publish and stop use it from other threads. The
// callbacks and the window-message sink are set once before any of these
// threads start.
//
// Linux notes: the broker port is the constant 1883 whatever the cloud says
// ("port" is kept only); tests hand another port to the constructor. The
// code page conversions of the connection code and client id are identities
// (UTF-8 throughout). Texts logged or printed never carry a secret: the
// payloads and envelopes go through redactSecrets first. A payload larger
// than kMaxPayloadBytes is dropped with one log line before anything parses
// it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/signalling/mqtt_publisher.h"
#include "base/window_message_sink.h"

struct mosquitto;
struct mosquitto_message;

namespace base {
class TaskRunner;
}

namespace settings {
class Settings;
}

namespace app {

// Broker parameters from the cloud; a missing key reads as 0, "" or false.
struct MqttConnectInfo {
  int32_t qos = 0;  // kept; everything uses QoS 0
  bool cleanSession = false;
  std::string endPoint;  // broker host
  int32_t port = 0;      // kept; the connection uses 1883
  std::string parentTopic;
  std::string mq4IotTopic;  // kept, unused
  std::string clientId;     // this PC's MQTT client id
  std::string instanceId;   // kept, unused
  std::string username;
  std::string password;
  int32_t keepAliveInterval = 0;  // seconds
};

class CMqtt : public MqttPublisher {
 public:
  static constexpr int kBrokerPort = 1883;
  // The largest payload handed on; any broker user can publish to this PC's
  // topic, and every signalling message is a few hundred bytes.
  static constexpr size_t kMaxPayloadBytes = size_t{256} * 1024;
  // The cloud's answer code for a PC whose service is restricted.
  static constexpr int kServiceRestrictedCode = 210010;
  // The longest the network loop sleeps when nothing arrives. The library
  // wakes earlier whenever a keep-alive ping is due, a message arrives or
  // another thread publishes or disconnects, so an idle loop wakes only for
  // its pings (its default of 1 s would wake it every second for nothing).
  static constexpr int kNetworkLoopIdleMs = 3600 * 1000;

  using TextCallback = std::function<void(std::string)>;

  // The process-wide client over Settings::instance(), the callback worker
  // thread of ThreadManager and port 1883; created on first use (thread-safe)
  // and never destroyed.
  static CMqtt& instance();

  // A client over |settings| (borrowed) that publishes on |callbackRunner|
  // and connects to |brokerPort|; for tests and benchmarks.
  CMqtt(settings::Settings* settings, std::shared_ptr<base::TaskRunner> callbackRunner, int brokerPort = kBrokerPort);
  ~CMqtt() override;
  CMqtt(const CMqtt&) = delete;
  CMqtt& operator=(const CMqtt&) = delete;

  void setMessageCallback(TextCallback callback) { messageCallback_ = std::move(callback); }
  void setStatusCallback(TextCallback callback) { statusCallback_ = std::move(callback); }
  // Where UM_SIGNALLING_READY and UM_SERVICE_RESTRICTED go: the main
  // window's sink (borrowed; it lives as long as the process).
  void setWindowMessageSink(base::WindowMessageSink* sink) { windowMessageSink_ = sink; }

  // Asks the cloud for the broker parameters of connection code |code|; true
  // when new parameters were stored (and UM_SIGNALLING_READY posted). Code
  // 210010 posts UM_SERVICE_RESTRICTED. On any failure the earlier
  // parameters stay.
  bool getMQTTConnectInfo(std::string code);

  // One connection attempt with the current parameters. False when the
  // client could not be created or the connect call failed; otherwise blocks
  // in the network loop until it ends (stop() or a fatal error) and returns
  // true.
  bool run();

  // Ends a running network loop: the client disconnects and run() returns.
  // Not part of the program's flow (the loop lives until exit); for shutdown
  // and tests.
  void stop();

  // Sends |message| inside the envelope to the peer |clientId|.
  void publish(std::string clientId, std::string message) override;

  MqttConnectInfo connectInfo() const;

  // Test seam for tests and the fuzzer: one message as the library's network
  // loop hands it over (|payload| of |length| bytes, which the library
  // always follows with a zero byte), on the calling thread.
  void deliverForTesting(const std::string& topic, const std::string& payload);

 private:
  static void onConnect(struct mosquitto* client, void* self, int result);
  static void onDisconnect(struct mosquitto* client, void* self, int result);
  static void onMessage(struct mosquitto* client, void* self, const struct mosquitto_message* message);

  void postWindowMessage(uint32_t message);
  void publishOnCallbackThread(const std::string& clientId, const std::string& message);

  settings::Settings* const settings_;
  const std::shared_ptr<base::TaskRunner> callbackRunner_;
  const int brokerPort_;

  TextCallback messageCallback_;
  TextCallback statusCallback_;
  base::WindowMessageSink* windowMessageSink_ = nullptr;

  mutable std::mutex infoMutex_;
  MqttConnectInfo info_;  // guarded by infoMutex_

  std::mutex clientMutex_;
  struct mosquitto* client_ = nullptr;  // guarded by clientMutex_; set while run() is in the loop
  bool stopRequested_ = false;          // guarded by clientMutex_
};

}  // namespace app
