// The controller's broker link: a libmosquitto client whose network thread
// queues the payloads that arrive, for the main thread to take one by one.
//
// Thread: made, used and destroyed on one thread (the controller's main
// thread); libmosquitto's own thread only fills the queue. Owner: the caller.
#pragma once

#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace controller {

class MqttLink {
 public:
  explicit MqttLink(const std::string& clientId) {
    mosquitto_lib_init();
    client_ = mosquitto_new(clientId.c_str(), true, this);
    if (!client_) return;
    mosquitto_connect_callback_set(client_, [](struct mosquitto*, void* self, int result) {
      auto* link = static_cast<MqttLink*>(self);
      std::lock_guard<std::mutex> lock(link->mutex_);
      link->connectResult_ = result;
      link->changed_.notify_all();
    });
    mosquitto_message_callback_set(client_, [](struct mosquitto*, void* self, const struct mosquitto_message* m) {
      auto* link = static_cast<MqttLink*>(self);
      std::string payload(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen));
      std::lock_guard<std::mutex> lock(link->mutex_);
      link->received_.push_back(std::move(payload));
      link->changed_.notify_all();
    });
  }
  ~MqttLink() {
    if (client_) {
      if (looping_) {
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
      }
      mosquitto_destroy(client_);
    }
    mosquitto_lib_cleanup();
  }

  // The broker's CONNACK code, or -1 when it could not be reached in time.
  int connect(const std::string& host, int port, const std::string& user, const std::string& password,
              std::chrono::milliseconds limit) {
    if (!client_) return -1;
    mosquitto_username_pw_set(client_, user.c_str(), password.c_str());
    if (mosquitto_connect(client_, host.c_str(), port, 30) != MOSQ_ERR_SUCCESS) return -1;
    if (mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS) return -1;
    looping_ = true;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return connectResult_ >= 0; });
    return connectResult_;
  }

  bool publish(const std::string& topic, const std::string& payload) {
    return mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0,
                             false) == MOSQ_ERR_SUCCESS;
  }

  // The next received payload before |deadline|.
  bool next(std::chrono::steady_clock::time_point deadline, std::string* payload) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_until(lock, deadline, [&] { return !received_.empty(); })) return false;
    *payload = std::move(received_.front());
    received_.pop_front();
    return true;
  }

 private:
  struct mosquitto* client_ = nullptr;
  bool looping_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  int connectResult_ = -1;
  std::deque<std::string> received_;
};

}  // namespace controller
