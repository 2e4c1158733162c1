/*
 * Adapts a borrowed CMqtt to the SignallingClient interface. Each call forwards straight to the
 * matching CMqtt method, and the publisher is the CMqtt itself.
 */
#include "app/main_window/signalling_client.h"

#include "app/signalling/mqtt.h"

namespace app {

namespace {

class CMqttSignallingClient : public SignallingClient {
 public:
  explicit CMqttSignallingClient(CMqtt& mqtt) : mqtt_(mqtt) {}

  void setCallbacks(TextCallback message, TextCallback status, base::WindowMessageSink* sink) override {
    mqtt_.setMessageCallback(std::move(message));
    mqtt_.setStatusCallback(std::move(status));
    mqtt_.setWindowMessageSink(sink);
  }
  bool getMQTTConnectInfo(const std::string& code) override { return mqtt_.getMQTTConnectInfo(code); }
  bool run() override { return mqtt_.run(); }
  void stop() override { mqtt_.stop(); }
  MqttPublisher& publisher() override { return mqtt_; }

 private:
  // Held by reference, so the CMqtt must outlive this adapter.
  CMqtt& mqtt_;
};

}  // namespace

std::unique_ptr<SignallingClient> makeSignallingClient(CMqtt& mqtt) {
  return std::make_unique<CMqttSignallingClient>(mqtt);
}

}  // namespace app
