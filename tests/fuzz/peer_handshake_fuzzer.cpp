// libFuzzer target: arbitrary frames into both handshakes at each point
// where they read the other side's messages. The first input byte picks the
// point (and whether the rest is one frame body or a length-prefixed stream);
// the handshakes before that point are driven by a real peer. Nothing may
// crash, and without the password no input may finish the host's handshake
// or win the client's trust.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "peer/client_handshake.h"
#include "peer/framing.h"
#include "peer/host_handshake.h"

namespace {

constexpr char kCode[] = "123456789";
constexpr char kPassword[] = "fuzz-pass";

std::chrono::steady_clock::time_point fixedNow() { return std::chrono::steady_clock::time_point(); }

peer::ClientHandshake::Options clientOptions(bool anonymous) {
  peer::ClientHandshake::Options options;
  options.connection_code = kCode;
  options.password = anonymous ? "" : kPassword;
  options.response.set_session_type(proto::SESSION_TYPE_DESKTOP_MANAGE);
  return options;
}

peer::HostHandshake::Options hostOptions(bool anonymous) {
  peer::HostHandshake::Options options;
  options.connection_code = kCode;
  options.password = kPassword;
  options.password_required = !anonymous;
  options.challenge.set_session_types(proto::SESSION_TYPE_ALL);
  return options;
}

std::vector<std::string> deliver(const std::vector<std::string>& frames, peer::HostHandshake* host) {
  std::vector<std::string> out;
  for (const auto& frame : frames) {
    for (auto& reply : host->onFrame(frame).frames) out.push_back(std::move(reply));
  }
  return out;
}

std::vector<std::string> deliver(const std::vector<std::string>& frames, peer::ClientHandshake* client) {
  std::vector<std::string> out;
  for (const auto& frame : frames) {
    for (auto& reply : client->onFrame(frame).frames) out.push_back(std::move(reply));
  }
  return out;
}

std::vector<std::string> framesOf(const uint8_t* data, size_t size, bool stream) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!stream) return {std::string(bytes)};
  std::vector<std::string> frames;
  peer::FrameReader reader(peer::kMaxHandshakeFrame);
  reader.feed(bytes);
  std::string body;
  while (reader.next(&body) == peer::FrameReader::Status::kFrame) frames.push_back(body);
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  const bool stream = (selector & 0x80) != 0;
  const bool anonymous = (selector & 0x40) != 0;
  const int point = selector % 4;
  const auto input = framesOf(data + 1, size - 1, stream);

  peer::LoginThrottle throttle(&fixedNow);
  peer::ClientHandshake client(clientOptions(anonymous));
  peer::HostHandshake host(hostOptions(anonymous), &throttle);
  switch (point) {
    case 0:  // the host's first read: hello (and identify)
      deliver(input, &host);
      if (host.status() == peer::HandshakeStatus::kDone) __builtin_trap();
      break;
    case 1: {  // the host after a real first flight: key exchange and proof
      const auto first = client.start().frames;
      deliver(first, &host);
      deliver(input, &host);
      if (host.status() == peer::HandshakeStatus::kDone) __builtin_trap();
      break;
    }
    case 2:  // the client's first read: hello and server key exchange
      client.start();
      deliver(input, &client);
      if (client.status() == peer::HandshakeStatus::kDone) __builtin_trap();
      break;
    case 3: {  // the client after a real second flight: the verdict
      const auto second = deliver(client.start().frames, &host);
      deliver(second, &client);
      deliver(input, &client);
      if (client.status() == peer::HandshakeStatus::kDone) __builtin_trap();
      break;
    }
  }
  return 0;
}
