// libFuzzer target: arbitrary bytes as a stream of VP8 or VP9 packets from a
// peer. The first byte picks the codec, the next ones cut the rest into
// packets. Nothing may crash, and a picture that decodes stays within the
// decoder's size cap with a buffer of exactly its size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "video/vpx_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const auto codec = (data[0] & 1) ? video::VpxEncoder::Codec::kVp9 : video::VpxEncoder::Codec::kVp8;
  std::string error;
  auto decoder = video::VpxDecoder::create(codec, &error);
  if (!decoder) __builtin_trap();
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  while (!rest.empty()) {
    // Two bytes of length, then the packet (the rest when it says more).
    size_t length = rest.size();
    if (rest.size() > 2) {
      length = (static_cast<uint8_t>(rest[0]) << 8 | static_cast<uint8_t>(rest[1])) % rest.size();
      rest.remove_prefix(2);
      if (length > rest.size()) length = rest.size();
    }
    const std::string_view packet = rest.substr(0, length);
    rest.remove_prefix(length);
    if (decoder->decode(packet)) {
      if (decoder->width() <= 0 || decoder->height() <= 0) __builtin_trap();
      if (int64_t(decoder->width()) * decoder->height() > video::VpxDecoder::kMaxPixels) __builtin_trap();
      if (decoder->bgrx().size() != size_t(decoder->width()) * decoder->height() * 4) __builtin_trap();
    }
  }
  return 0;
}
