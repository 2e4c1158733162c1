// Publishing a signalling reply to a peer: CMqtt::publish as the handlers see
// it, so that tests can stand in for the broker. Any thread may call it; the
// implementation moves the work to the callback worker thread itself.
#pragma once

#include <string>

namespace app {

class MqttPublisher {
 public:
  virtual ~MqttPublisher() = default;
  // Wraps |message| in the signalling envelope and sends it to the peer with
  // MQTT client id |clientId|.
  virtual void publish(std::string clientId, std::string message) = 0;
};

}  // namespace app
