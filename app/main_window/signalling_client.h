// The signalling client as the main window drives it: CMqtt in the program,
// a scripted double in tests. The window hands it its two callbacks and its
// message sink once, then the signalling worker fetches the broker
// parameters and stays in run() while the broker connection lives.
//
// Threads: setCallbacks on the UI thread before any signalling thread starts;
// getMQTTConnectInfo on the signalling worker and single logon threads; run
// on the signalling worker; stop and publisher from any thread. Borrowed by
// the main window, which ends its use (stop, join) before it goes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/signalling/mqtt_publisher.h"
#include "base/window_message_sink.h"

namespace app {

class CMqtt;

class SignallingClient {
 public:
  using TextCallback = std::function<void(std::string)>;

  virtual ~SignallingClient() = default;
  // |message| takes each peer message, |status| each status text; |sink|
  // (borrowed) gets UM_SIGNALLING_READY and UM_SERVICE_RESTRICTED. Empty
  // callbacks and a null sink detach the window again.
  virtual void setCallbacks(TextCallback message, TextCallback status, base::WindowMessageSink* sink) = 0;
  virtual bool getMQTTConnectInfo(const std::string& code) = 0;
  // One connection; blocks in the network loop. See CMqtt::run.
  virtual bool run() = 0;
  // Ends a running (or the next) network loop.
  virtual void stop() = 0;
  virtual MqttPublisher& publisher() = 0;
};

// The program's client over |mqtt| (borrowed; it outlives the result).
std::unique_ptr<SignallingClient> makeSignallingClient(CMqtt& mqtt);

}  // namespace app
