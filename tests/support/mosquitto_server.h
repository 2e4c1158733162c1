// A real mosquitto broker for tests and benchmarks: listens on a free
// loopback port, refuses anonymous clients (one user from a password file)
// and loads our point-to-point plug-in. Owned and used by one test thread;
// the broker is stopped by its pid when the object goes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

struct mosquitto;
struct mosquitto_message;

namespace test {

class MosquittoServer {
 public:
  struct Options {
    std::string user = "zr-broker-user";
    std::string password = "zr-broker-secret";
    bool loadP2pPlugin = true;
    uint16_t port = 0;  // 0: a free loopback port chosen at the first start
  };

  MosquittoServer();
  explicit MosquittoServer(Options options);
  ~MosquittoServer();
  MosquittoServer(const MosquittoServer&) = delete;
  MosquittoServer& operator=(const MosquittoServer&) = delete;

  // Writes the password file and the configuration and starts the broker;
  // true once it accepts connections. Starting again after stop() reuses the
  // same port.
  bool start();
  // Stops the broker by its pid and waits until it has gone.
  void stop();
  bool restart() {
    stop();
    return start();
  }
  bool running();

  uint16_t port() const { return options_.port; }
  const std::string& user() const { return options_.user; }
  const std::string& password() const { return options_.password; }
  // What the broker wrote to its log so far.
  std::string log() const;

 private:
  bool writeFiles();

  Options options_;
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
};

// A plain MQTT client for tests (libmosquitto with its own network thread):
// the other end of a conversation with the program, or a bare subscriber.
// Created and used by one test thread; received messages are queued by the
// library's thread and taken by the test thread.
class MqttTestClient {
 public:
  struct Message {
    std::string topic;
    std::string payload;
  };

  explicit MqttTestClient(std::string clientId);
  ~MqttTestClient();
  MqttTestClient(const MqttTestClient&) = delete;
  MqttTestClient& operator=(const MqttTestClient&) = delete;

  // Connects to 127.0.0.1:|port| and waits for the broker's answer; true when
  // it accepted the client.
  bool connect(uint16_t port, const std::string& user, const std::string& password,
               std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The broker's CONNACK code of the last connect (-1 before any answer).
  int lastConnectResult();
  // Subscribes with QoS 0 and waits for the broker's acknowledgement.
  bool subscribe(const std::string& topic, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Publishes with QoS 0, not retained.
  bool publish(const std::string& topic, const std::string& payload);
  // The next received message, waiting up to |limit|.
  std::optional<Message> next(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // How many received messages wait to be taken.
  size_t pending();
  void disconnect();

  const std::string& clientId() const { return clientId_; }

 private:
  static void onConnect(struct mosquitto*, void* self, int result);
  static void onSubscribe(struct mosquitto*, void* self, int mid, int count, const int* granted);
  static void onMessage(struct mosquitto*, void* self, const struct mosquitto_message* message);

  std::string clientId_;
  struct mosquitto* client_ = nullptr;
  bool loopStarted_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  int connectResult_ = -1;
  int subscribedMid_ = -1;
  std::deque<Message> messages_;
};

// The broker executable (Debian installs it in /usr/sbin).
std::filesystem::path mosquittoExecutable();
// Our point-to-point plug-in in the built program directory.
std::filesystem::path brokerP2pPluginPath();

}  // namespace test
