// A controlling device's broker link: a libmosquitto client whose network
// thread queues the payloads that arrive. The owner either waits for them
// (connect(), next(): zr-controller's request mode) or is told through the
// notifier that something arrived and takes it without waiting
// (startConnect(), connectResult(), take(): the viewer's event loop).
//
// Nothing is subscribed: the broker's point-to-point plug-in delivers what is
// published to <parentTopic>/p2p/<this client id>.
//
// Thread: made, used and destroyed on one thread (the owner's); libmosquitto's
// own thread only fills the queue and calls the notifier. The destructor
// stops that thread, so no notifier call comes after it. Owner: the caller.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

struct mosquitto;

namespace viewer {

class MqttLink {
 public:
  explicit MqttLink(const std::string& clientId);
  ~MqttLink();
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  // Called on libmosquitto's thread after the broker answered the connect
  // and after each payload queued; it must not block (post to a loop). Set
  // before startConnect().
  void setNotifier(std::function<void()> notifier) { notifier_ = std::move(notifier); }

  // Starts connecting without waiting; false when it could not even start
  // (no client, the address does not resolve or refuses at once).
  bool startConnect(const std::string& host, int port, const std::string& user, const std::string& password);
  // The broker's CONNACK code, -1 while there is no answer.
  int connectResult();
  // startConnect() and a wait: the CONNACK code, or -1 when the broker could
  // not be reached within |limit|.
  int connect(const std::string& host, int port, const std::string& user, const std::string& password,
              std::chrono::milliseconds limit);

  bool publish(const std::string& topic, const std::string& payload);

  // The next received payload before |deadline|.
  bool next(std::chrono::steady_clock::time_point deadline, std::string* payload);
  // The next received payload if one is queued.
  std::optional<std::string> take();

  // Payloads above this are dropped as they arrive (one log line each): a
  // signalling reply is a few hundred bytes.
  static constexpr std::size_t kMaxPayload = 64 * 1024;

 private:
  static void onConnect(struct mosquitto*, void* self, int result);
  void notify();

  struct mosquitto* client_ = nullptr;
  bool looping_ = false;
  std::function<void()> notifier_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int connectResult_ = -1;
  std::deque<std::string> received_;
};

}  // namespace viewer
