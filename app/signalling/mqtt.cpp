/*
 * Fetches this PC's broker parameters from the cloud, keeps them under infoMutex_ and saves the
 * client id to settings, then lets run() connect with a snapshot of them and stay in the
 * libmosquitto network loop. The static callbacks get this object back through the library's
 * user-data pointer: onMessage drops oversized payloads, keeps only the p2p topics, logs a masked
 * copy and hands the text to the message callback, while the connect and disconnect callbacks feed
 * the status callback. publish hops to the callback worker thread, wraps the reply in the envelope
 * and sends it under clientMutex_. run() connects with whatever parameters getMQTTConnectInfo last
 * stored.
 */
#include "app/signalling/mqtt.h"

#include <mosquitto.h>

#include <cstdio>
#include <cstring>

#include "app/signalling/log_redaction.h"
#include "base/files/string_util.h"
#include "base/json.h"
#include "base/logging.h"
#include "base/main_window_messages.h"
#include "base/threading/run_on_runner.h"
#include "base/threading/task_runner.h"
#include "base/threading/thread_manager.h"
#include "cloud/cloud_request.h"
#include "settings/settings.h"

namespace app {

namespace {

// onConnect subscribes to exactly this name, while onMessage filters separately by the substring
// below.
constexpr char kSubscribedTopic[] = "Topic_remote";
constexpr char kAcceptedTopicPart[] = "Topic_remote/p2p/";
constexpr char kConnectInfoPath[] = "/remoteActive.xhtml";
constexpr int kEnvelopeMsgType = 1100;

// Flushing at once keeps these lines in order with the log even if the process ends soon after.
void writeOut(FILE* stream, const char* text) {
  fputs(text, stream);
  fflush(stream);
}

}  // namespace

CMqtt& CMqtt::instance() {
  // A leaked pointer rather than a static object, so no destructor runs at exit; the
  // function-local static makes the first creation thread-safe.
  static CMqtt* mqtt = new CMqtt(&settings::Settings::instance(),
                                 base::ThreadManager::instance().callbackWorkerTaskRunner(), kBrokerPort);
  return *mqtt;
}

CMqtt::CMqtt(settings::Settings* settings, std::shared_ptr<base::TaskRunner> callbackRunner, int brokerPort)
    : settings_(settings), callbackRunner_(std::move(callbackRunner)), brokerPort_(brokerPort) {}

CMqtt::~CMqtt() = default;

MqttConnectInfo CMqtt::connectInfo() const {
  // Returns a copy taken under the lock, so a caller never sees a half-rewritten set of
  // parameters.
  std::lock_guard<std::mutex> lock(infoMutex_);
  return info_;
}

void CMqtt::postWindowMessage(uint32_t message) {
  // Without a sink the message is silently dropped.
  if (windowMessageSink_) windowMessageSink_->postWindowMessage(message, 0, 0);
}

bool CMqtt::getMQTTConnectInfo(std::string code) {
  cloud::CloudRequest request;
  request.name = "getMQTTConnectInfo";
  request.document["code"] = code;
  LOG(INFO) << "getMQTTConnectInfo" << base::writeStyledJson(request.document);
  request.path = kConnectInfoPath;
  request.query = {{"platform", "8"}};
  request.params = cloud::ParamsIn::kQueryAndBody;
  request.connectTimeout = 5;
  request.totalTimeout = 30;

  const cloud::CloudAnswer answer = cloud::requestCloud(request, *settings_);
  // Only kOk goes on; each failure returns false and leaves info_ as it was. A refusal with any
  // code other than 210010 fails without a window message.
  switch (answer.status) {
    case cloud::CloudAnswer::kOk:
      break;
    case cloud::CloudAnswer::kNotJson:
      writeOut(stdout, "Can not parse Json file!\n");
      return false;
    case cloud::CloudAnswer::kCodeNotInteger:
      LOG(WARNING) << "getMQTTConnectInfo: " << answer.describe();
      return false;
    case cloud::CloudAnswer::kRefused:
      if (answer.code == kServiceRestrictedCode) postWindowMessage(base::UM_SERVICE_RESTRICTED);
      return false;
    case cloud::CloudAnswer::kDataUnreadable:
      writeOut(stdout, "Can not parse Json file!\n");
      return false;
    case cloud::CloudAnswer::kNotConfigured:
    case cloud::CloudAnswer::kNotDelivered:
      return false;
  }
  const Json::Value& data = answer.data;
  // Every field below is read from this object, so anything else is rejected before anything is
  // stored.
  if (!data.isObject()) {
    writeOut(stdout, "Can not parse Json file!\n");
    return false;
  }
  // Without a client id and a broker host there is nothing to connect with,
  // and an empty client id must not replace the stored one.
  if (base::jsonString(data, "clientId").empty() || base::jsonString(data, "endPoint").empty()) {
    LOG(WARNING) << "getMQTTConnectInfo: the answer names no \"clientId\" or no \"endPoint\"; nothing stored";
    return false;
  }
  MqttConnectInfo info;
  info.qos = base::jsonInt(data, "qos");
  info.cleanSession = base::jsonBool(data, "cleanSession");
  info.endPoint = base::jsonString(data, "endPoint");
  info.port = base::jsonInt(data, "port");
  info.parentTopic = base::jsonString(data, "parentTopic");
  info.mq4IotTopic = base::jsonString(data, "mq4IotTopic");
  info.clientId = base::jsonString(data, "clientId");
  info.instanceId = base::jsonString(data, "instanceId");
  info.username = base::jsonString(data, "username");
  info.password = base::jsonString(data, "password");
  info.keepAliveInterval = base::jsonInt(data, "keepAliveInterval");
  // Copied before the move, because moving info into info_ empties its strings.
  const std::string clientId = info.clientId;
  {
    std::lock_guard<std::mutex> lock(infoMutex_);
    info_ = std::move(info);
  }
  // The ready message is posted only after both info_ and the settings hold the new values, so
  // whoever handles it reads the new parameters.
  settings_->setClientId(clientId);
  postWindowMessage(base::UM_SIGNALLING_READY);
  return true;
}

bool CMqtt::run() {
  mosquitto_lib_init();
  // A snapshot: parameters stored later do not affect this connection.
  const MqttConnectInfo info = connectInfo();

  // this is the user data that every static callback casts back to CMqtt.
  struct mosquitto* client = mosquitto_new(info.clientId.c_str(), info.cleanSession, this);
  if (!client) {
    LOG(INFO) << "create client failed..\n";
    mosquitto_lib_cleanup();
    return false;
  }
  // Each failure path destroys the client and then cleans up the library, the reverse of creation.
  if (mosquitto_username_pw_set(client, info.username.c_str(), info.password.c_str()) != MOSQ_ERR_SUCCESS) {
    writeOut(stderr, "Unable to connect.\n");
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();
    return false;
  }
  // Replies go out as soon as they are written, not held back by Nagle's
  // algorithm while the previous packet waits for its acknowledgement.
  mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
  // Library log lines are discarded.
  mosquitto_log_callback_set(client, [](struct mosquitto*, void*, int, const char*) {});
  mosquitto_connect_callback_set(client, &CMqtt::onConnect);
  mosquitto_disconnect_callback_set(client, &CMqtt::onDisconnect);
  mosquitto_message_callback_set(client, &CMqtt::onMessage);
  mosquitto_subscribe_callback_set(client, [](struct mosquitto*, void*, int, int, const int*) {});

  // The port is brokerPort_, never info.port; the keep-alive comes from the cloud.
  if (mosquitto_connect(client, info.endPoint.c_str(), brokerPort_, info.keepAliveInterval) != MOSQ_ERR_SUCCESS) {
    writeOut(stderr, "Unable to connect.\n");
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();
    return false;
  }

  {
    // client_ is set only after a successful connect. Checking stopRequested_ here catches a
    // stop() that came before client_ existed, which would otherwise be lost and leave the loop
    // running.
    std::lock_guard<std::mutex> lock(clientMutex_);
    client_ = client;
    if (stopRequested_) mosquitto_disconnect(client);
  }
  // Blocks; reconnects by itself after a lost connection, ends on disconnect
  // or a fatal error.
  mosquitto_loop_forever(client, kNetworkLoopIdleMs, 1);
  {
    // Cleared before destroy so publish and stop never touch a freed handle; resetting the flag
    // keeps the next run() from disconnecting at once.
    std::lock_guard<std::mutex> lock(clientMutex_);
    client_ = nullptr;
    stopRequested_ = false;
  }
  mosquitto_destroy(client);
  mosquitto_lib_cleanup();
  return true;
}

void CMqtt::stop() {
  std::lock_guard<std::mutex> lock(clientMutex_);
  // Set even when no client exists yet; run() honours it as soon as it stores its client.
  stopRequested_ = true;
  if (client_) mosquitto_disconnect(client_);
}

void CMqtt::onConnect(struct mosquitto* client, void* self, int result) {
  auto* mqtt = static_cast<CMqtt*>(self);
  if (result != 0) {
    writeOut(stderr, "Connect failed\n");
    return;
  }
  // Subscribing in the connect callback renews the subscription after each automatic reconnect,
  // which a clean session would otherwise lose.
  if (mosquitto_subscribe(client, nullptr, kSubscribedTopic, 0) != MOSQ_ERR_SUCCESS) {
    writeOut(stderr, "subscribe to error.\n");
  }
  // Printed and reported even when the subscribe call failed.
  writeOut(stderr, "Connect successful\n");
  if (mqtt->statusCallback_) mqtt->statusCallback_("Connect successful!");
}

void CMqtt::onDisconnect(struct mosquitto*, void* self, int result) {
  auto* mqtt = static_cast<CMqtt*>(self);
  fprintf(stdout, "rc=%d\n", result);
  fflush(stdout);
  writeOut(stderr, result == 0 ? "normal disconnect\n" : "abnormal disonnect\n");
  LOG(INFO) << "my_disconnect_callback";
  if (mqtt->statusCallback_) mqtt->statusCallback_("Connect failed!");
}

void CMqtt::onMessage(struct mosquitto*, void* self, const struct mosquitto_message* message) {
  auto* mqtt = static_cast<CMqtt*>(self);
  // payloadlen is an int; checking > 0 first keeps a negative length from turning into a huge
  // size_t. Example: 300000 bytes > 262144, dropped.
  if (message->payloadlen > 0 && static_cast<size_t>(message->payloadlen) > kMaxPayloadBytes) {
    // Dropped before anything reads it: neither the log's secret masking nor
    // the handler parses it.
    LOG(WARNING) << "MQTT message of " << message->payloadlen << " bytes dropped (more than " << kMaxPayloadBytes
                 << ")";
    fflush(stdout);
    return;
  }
  // Empty payloads, null topics and topics without "Topic_remote/p2p/" anywhere in them are
  // ignored without a log line.
  if (message->payloadlen != 0 && message->topic && strstr(message->topic, kAcceptedTopicPart)) {
    // The library ends every payload with a zero byte; the text ends at the
    // first zero byte, embedded or not.
    const char* payload = static_cast<const char*>(message->payload);
    // Bounded by payloadlen, so "ab\0cd" with length 5 yields "ab".
    std::string text(payload, strnlen(payload, static_cast<size_t>(message->payloadlen)));
    // Peer text: kept on its one line (the payload is capped above).
    LOG(INFO) << "topic " << base::printableForLog(message->topic) << "payload "
              << base::printableForLog(redactSecrets(text), base::kLogWholeText);
    // Runs on the network-loop thread, so a slow callback delays later messages and keep-alive
    // traffic.
    if (mqtt->messageCallback_) mqtt->messageCallback_(std::move(text));
  }
  fflush(stdout);
}

void CMqtt::deliverForTesting(const std::string& topic, const std::string& payload) {
  // Copies payload so the layout matches what the library delivers, with the zero byte after the
  // counted length.
  std::string terminated = payload;  // the library's trailing zero byte
  terminated.push_back('\0');
  std::string topicText = topic;
  // Value-initialised, so every field not set below is zero; onMessage ignores the null client
  // pointer.
  mosquitto_message message{};
  message.topic = topicText.data();
  message.payload = terminated.data();
  message.payloadlen = static_cast<int>(payload.size());
  onMessage(nullptr, this, &message);
}

void CMqtt::publish(std::string clientId, std::string message) {
  // The task captures this, so the object must outlive the queued work; instance() is never
  // destroyed.
  base::runOnRunner(*callbackRunner_, [this, clientId = std::move(clientId), message = std::move(message)] {
    publishOnCallbackThread(clientId, message);
  });
}

void CMqtt::publishOnCallbackThread(const std::string& clientId, const std::string& message) {
  DCHECK(callbackRunner_->belongsToCurrentThread());
  std::string topic;
  Json::Value envelope;
  {
    std::lock_guard<std::mutex> lock(infoMutex_);
    // Example: parentTopic "parent" and peer "abc" give "parent/p2p/abc"; the envelope carries
    // this PC's own client id, read under the same lock.
    topic = info_.parentTopic + "/p2p/" + clientId;
    envelope["clientId"] = info_.clientId;
  }
  envelope["msgType"] = kEnvelopeMsgType;
  envelope["sourceCode"] = settings_->getCode();
  // Stored as a JSON string, so the reply is escaped inside the envelope and the receiver has to
  // parse twice.
  envelope["message"] = message;
  const std::string text = base::writeStyledJson(envelope);
  LOG(INFO) << "send mqtt msg " << redactSecrets(text);

  // Holding the lock across the publish keeps run() from clearing and destroying client_ mid-call.
  // With no client the reply is dropped like a failed publish, without retry; QoS 0, not retained.
  std::lock_guard<std::mutex> lock(clientMutex_);
  if (!client_ || mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(text.size()), text.data(), 0,
                                    false) != MOSQ_ERR_SUCCESS) {
    writeOut(stderr, "Unable to publish.\n");
  }
}

}  // namespace app
