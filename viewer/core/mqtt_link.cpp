/*
 * Wraps one libmosquitto client for a viewer's broker link. The library's network thread runs the
 * connect and message callbacks, which write the CONNACK code and the received payloads into state
 * guarded by |mutex_|. After each change they signal |changed_| for blocking waiters and then call
 * the notifier for event-loop owners. Payloads are read either by waiting (connect, next) or by
 * polling (take). startConnect must come before any payload can arrive and can only succeed once
 * per link.
 */
#include "viewer/core/mqtt_link.h"

#include <mosquitto.h>

#include "base/logging.h"

namespace viewer {

MqttLink::MqttLink(const std::string& clientId) {
  // Initialising and cleaning up the library is paired per instance: this call here and the
  // matching cleanup in the destructor.
  mosquitto_lib_init();
  // Clean session is set, and |this| is the userdata that both callbacks cast back to the link.
  client_ = mosquitto_new(clientId.c_str(), true, this);
  if (!client_) return;
  mosquitto_connect_callback_set(client_, &MqttLink::onConnect);
  // A lambda with no captures converts to the plain function pointer libmosquitto expects.
  mosquitto_message_callback_set(client_, [](struct mosquitto*, void* self, const struct mosquitto_message* m) {
    auto* link = static_cast<MqttLink*>(self);
    if (m->payloadlen < 0 || static_cast<std::size_t>(m->payloadlen) > kMaxPayload) {
      LOG(WARNING) << "Broker link: a message of " << m->payloadlen << " bytes dropped (above the cap)";
      return;
    }
    std::string payload(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen));
    {
      std::lock_guard<std::mutex> lock(link->mutex_);
      link->received_.push_back(std::move(payload));
      link->changed_.notify_all();
    }
    // The notifier is called after the lock is released, so it may call take() or connectResult()
    // without deadlocking on the non-recursive mutex.
    link->notify();
  });
}

MqttLink::~MqttLink() {
  if (client_) {
    // Only a started loop needs disconnecting; loop_stop without force waits for the network
    // thread to exit. After that, no callback can touch this object.
    if (looping_) {
      mosquitto_disconnect(client_);
      mosquitto_loop_stop(client_, false);
    }
    mosquitto_destroy(client_);
  }
  mosquitto_lib_cleanup();
}

void MqttLink::onConnect(struct mosquitto*, void* self, int result) {
  auto* link = static_cast<MqttLink*>(self);
  {
    std::lock_guard<std::mutex> lock(link->mutex_);
    link->connectResult_ = result;
    link->changed_.notify_all();
  }
  link->notify();
}

void MqttLink::notify() {
  if (notifier_) notifier_();
}

bool MqttLink::startConnect(const std::string& host, int port, const std::string& user, const std::string& password) {
  if (!client_ || looping_) return false;
  mosquitto_username_pw_set(client_, user.c_str(), password.c_str());
  // A keepalive of 30 seconds.
  if (mosquitto_connect_async(client_, host.c_str(), port, 30) != MOSQ_ERR_SUCCESS) return false;
  if (mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS) return false;
  looping_ = true;
  return true;
}

int MqttLink::connectResult() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connectResult_;
}

int MqttLink::connect(const std::string& host, int port, const std::string& user, const std::string& password,
                      std::chrono::milliseconds limit) {
  if (!startConnect(host, port, user, password)) return -1;
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns when a CONNACK arrives or the limit passes; in the second case the code is still -1.
  changed_.wait_for(lock, limit, [&] { return connectResult_ >= 0; });
  return connectResult_;
}

bool MqttLink::publish(const std::string& topic, const std::string& payload) {
  // QoS 0 and not retained, with no message id requested; the result says only whether the library
  // queued the message.
  return client_ && mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                                      0, false) == MOSQ_ERR_SUCCESS;
}

bool MqttLink::next(std::chrono::steady_clock::time_point deadline, std::string* payload) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!changed_.wait_until(lock, deadline, [&] { return !received_.empty(); })) return false;
  *payload = std::move(received_.front());
  received_.pop_front();
  return true;
}

std::optional<std::string> MqttLink::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (received_.empty()) return std::nullopt;
  std::string payload = std::move(received_.front());
  received_.pop_front();
  return payload;
}

}  // namespace viewer
