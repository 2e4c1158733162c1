// libFuzzer target: an arbitrary byte stream, cut into frames by the
// channel's capped reader, opened by a channel after one genuine frame.
// Nothing may crash, and no forged frame may open.
#include <cstddef>
#include <cstdint>
#include <string>

#include "peer/framing.h"
#include "peer/secure_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto encryption = (data[0] & 1) ? proto::ENCRYPTION_AES256_GCM : proto::ENCRYPTION_CHACHA20_POLY1305;
  const std::string a_to_b(32, 'a');
  const std::string b_to_a(32, 'b');
  peer::SecureChannel sender(encryption, a_to_b, b_to_a);
  peer::SecureChannel receiver(encryption, b_to_a, a_to_b);

  std::string genuine;
  std::string payload;
  if (!sender.seal("genuine", &genuine)) __builtin_trap();
  if (receiver.open(genuine, &payload) != peer::SecureChannel::OpenResult::kData) __builtin_trap();

  peer::FrameReader reader(peer::kMaxChannelFrame);
  reader.feed(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  std::string body;
  while (reader.next(&body) == peer::FrameReader::Status::kFrame) {
    const auto result = receiver.open(body, &payload);
    if (result == peer::SecureChannel::OpenResult::kData || result == peer::SecureChannel::OpenResult::kKeepAlive) {
      __builtin_trap();
    }
  }
  // A single body as it stands, too.
  peer::SecureChannel fresh(encryption, b_to_a, a_to_b);
  const auto result = fresh.open(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), &payload);
  if (result == peer::SecureChannel::OpenResult::kData || result == peer::SecureChannel::OpenResult::kKeepAlive) {
    __builtin_trap();
  }
  return 0;
}
