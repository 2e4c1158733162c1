// libFuzzer target: the host service's reading of a controller's channel
// payload once the controller is in: the kind byte, then a ClientToHost
// checked by readClientMessage and acted on by a DesktopSession (codec and
// rate, screen choice, commands, input to a fake agent). Nothing may crash;
// whatever reaches the agent has passed the checks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host_service/desktop_session.h"
#include "peer/key_code.h"
#include "peer/session_payload.h"

namespace {

class Agent : public hostsvc::DesktopAgentPort {
 public:
  void send(const proto::internal::ServiceToDesktop& message) override {
    if (message.has_clipboard_event() && message.clipboard_event().data().size() > hostsvc::kMaxClipboardBytes) {
      __builtin_trap();
    }
    if (message.has_key_event() && !peer::isPlausibleKeysym(message.key_event().usb_keycode())) __builtin_trap();
    if (message.has_mouse_event() && (message.mouse_event().x() < 0 || message.mouse_event().y() < 0)) {
      __builtin_trap();
    }
  }
  void stop() override {}
};

class Controller : public hostsvc::DesktopSession::Controller {
 public:
  bool sendToController(const std::string&) override { return true; }
  std::size_t controllerBacklog() const override { return 0; }
  void onDesktopEnded(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static asio::io_context io;
  static Controller controller;
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  const peer::SessionPayload read = peer::readSessionPayload(payload);
  if (read.kind != peer::PayloadKind::kDesktop) return 0;
  std::vector<std::string> dropped;
  const auto message = hostsvc::readClientMessage(read.body, &dropped);
  if (!message && dropped.empty()) __builtin_trap();  // a refusal always says why

  hostsvc::DesktopSession session(
      io, 1, &controller, [](hostsvc::DesktopAgentLink::Listener*, std::string*) { return std::make_unique<Agent>(); },
      /*inputAllowed=*/true);
  std::string error;
  if (!session.start(&error)) __builtin_trap();
  session.onControllerMessage(read.body);
  if (session.fps() < 1 || session.fps() > hostsvc::DesktopSession::kMaxFps) __builtin_trap();
  return 0;
}
