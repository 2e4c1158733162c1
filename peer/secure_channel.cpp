/*
 * Encrypts and authenticates channel frames with one AEAD context per direction, each initialised
 * with its own key. A frame body is a kind byte and an 8-byte big-endian counter, then the
 * ciphertext, then the tag. The header is the additional data, and the counter supplies the nonce.
 * open accepts only the next expected counter, so both ends must advance in step. One failed_ flag
 * covers both directions, so a failed seal, an unopenable frame or an exhausted counter ends the
 * whole channel.
 */
#include "peer/secure_channel.h"

#include <array>

namespace peer {

namespace {

constexpr size_t kNonceSize = 12;

// An unsupported encryption value gives null, which makeContext turns into a failed channel.
const EVP_CIPHER* cipherFor(proto::Encryption encryption) {
  switch (encryption) {
    case proto::ENCRYPTION_CHACHA20_POLY1305:
      return EVP_chacha20_poly1305();
    case proto::ENCRYPTION_AES256_GCM:
      return EVP_aes_256_gcm();
    default:
      return nullptr;
  }
}

// The counter is written big-endian, for example 258 (0x0102) becomes 00 00 00 00 00 00 01 02.
void writeCounter(uint64_t counter, unsigned char* out) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<unsigned char>(counter);
    counter >>= 8;
  }
}

uint64_t readCounter(const unsigned char* in) {
  uint64_t counter = 0;
  for (int i = 0; i < 8; ++i) counter = (counter << 8) | in[i];
  return counter;
}

// The nonce is four zero bytes followed by the 8 counter bytes, so counter 258 gives a nonce
// ending 01 02. As long as the counter never repeats under a key, the nonce never repeats either.
std::array<unsigned char, kNonceSize> nonceFor(const unsigned char* counter_bytes) {
  std::array<unsigned char, kNonceSize> nonce{};
  std::copy(counter_bytes, counter_bytes + 8, nonce.begin() + 4);
  return nonce;
}

EVP_CIPHER_CTX* makeContext(const EVP_CIPHER* cipher, std::string_view key, bool encrypt) {
  if (!cipher || key.size() != kChannelKeySize) return nullptr;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return nullptr;
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());
  // Only the key is set here, after the nonce length is fixed at 12 bytes. sealKind and open set
  // the nonce for each frame.
  if (EVP_CipherInit_ex(ctx, cipher, nullptr, key_bytes, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, kNonceSize, nullptr) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

SecureChannel::SecureChannel(proto::Encryption encryption, std::string_view send_key, std::string_view recv_key)
    : encryption_(encryption) {
  const EVP_CIPHER* cipher = cipherFor(encryption);
  seal_ctx_ = makeContext(cipher, send_key, true);
  open_ctx_ = makeContext(cipher, recv_key, false);
  // A bad key size or cipher leaves the channel failed from the start, so seal returns false and
  // open returns kClosed.
  failed_ = !seal_ctx_ || !open_ctx_;
}

SecureChannel::~SecureChannel() {
  EVP_CIPHER_CTX_free(seal_ctx_);
  EVP_CIPHER_CTX_free(open_ctx_);
}

bool SecureChannel::seal(std::string_view payload, std::string* frame_body) {
  return sealKind(kFrameKindData, payload, frame_body);
}

bool SecureChannel::sealKeepAlive(std::string* frame_body) { return sealKind(kFrameKindKeepAlive, {}, frame_body); }

bool SecureChannel::sealKind(uint8_t kind, std::string_view payload, std::string* frame_body) {
  if (failed_ || payload.size() > kMaxChannelPayload) return false;
  // The last counter value is never used, so "spent" needs no extra state.
  if (send_counter_ == UINT64_MAX) {
    // Reaching the last counter value fails the channel, so no later seal can reuse a nonce.
    failed_ = true;
    return false;
  }
  // A frame body is the header, then ciphertext the size of the payload, then the tag. A
  // keep-alive has an empty payload, so it is just header and tag.
  frame_body->resize(kChannelHeaderSize + payload.size() + kChannelTagSize);
  auto* out = reinterpret_cast<unsigned char*>(frame_body->data());
  out[0] = kind;
  writeCounter(send_counter_, out + 1);
  const auto nonce = nonceFor(out + 1);
  int length = 0;
  int final_length = 0;
  // The header is fed in as AAD, so a changed kind or counter breaks the tag. The length check
  // confirms that exactly the payload size was encrypted.
  const bool ok = EVP_EncryptInit_ex(seal_ctx_, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
                  EVP_EncryptUpdate(seal_ctx_, nullptr, &length, out, kChannelHeaderSize) == 1 &&
                  EVP_EncryptUpdate(seal_ctx_, out + kChannelHeaderSize, &length,
                                    reinterpret_cast<const unsigned char*>(payload.data()),
                                    static_cast<int>(payload.size())) == 1 &&
                  EVP_EncryptFinal_ex(seal_ctx_, out + kChannelHeaderSize + length, &final_length) == 1 &&
                  static_cast<size_t>(length + final_length) == payload.size() &&
                  EVP_CIPHER_CTX_ctrl(seal_ctx_, EVP_CTRL_AEAD_GET_TAG, kChannelTagSize,
                                      out + kChannelHeaderSize + payload.size()) == 1;
  if (!ok) {
    failed_ = true;
    frame_body->clear();
    return false;
  }
  // The counter advances only after a successful seal.
  ++send_counter_;
  return true;
}

SecureChannel::OpenResult SecureChannel::open(std::string_view frame_body, std::string* payload) {
  if (failed_) return OpenResult::kClosed;
  // Every return below except success leaves the channel failed. One bad frame therefore closes
  // the channel, and later open and seal calls refuse.
  failed_ = true;  // cleared only when the frame opens
  if (frame_body.size() < kChannelHeaderSize + kChannelTagSize || frame_body.size() > kMaxChannelFrame) {
    return OpenResult::kMalformed;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(frame_body.data());
  const uint8_t kind = in[0];
  if (kind != kFrameKindData && kind != kFrameKindKeepAlive) return OpenResult::kMalformed;
  // Only the exact next counter is accepted, so a replayed, dropped or reordered frame fails.
  // UINT64_MAX is never accepted, matching the sender, which never uses it.
  if (readCounter(in + 1) != recv_counter_ || recv_counter_ == UINT64_MAX) return OpenResult::kOutOfOrder;
  const size_t cipher_size = frame_body.size() - kChannelHeaderSize - kChannelTagSize;
  // A keep-alive must carry no payload.
  if (kind == kFrameKindKeepAlive && cipher_size != 0) return OpenResult::kMalformed;

  payload->resize(cipher_size);
  auto* out = reinterpret_cast<unsigned char*>(payload->data());
  const auto nonce = nonceFor(in + 1);
  int length = 0;
  int final_length = 0;
  // OpenSSL takes the expected tag through a non-const pointer but does not
  // write it.
  auto* tag = const_cast<unsigned char*>(in + kChannelHeaderSize + cipher_size);
  const bool ok =
      EVP_DecryptInit_ex(open_ctx_, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
      EVP_CIPHER_CTX_ctrl(open_ctx_, EVP_CTRL_AEAD_SET_TAG, kChannelTagSize, tag) == 1 &&
      EVP_DecryptUpdate(open_ctx_, nullptr, &length, in, kChannelHeaderSize) == 1 &&
      EVP_DecryptUpdate(open_ctx_, out, &length, in + kChannelHeaderSize, static_cast<int>(cipher_size)) == 1 &&
      EVP_DecryptFinal_ex(open_ctx_, out + length, &final_length) == 1;
  if (!ok) {
    payload->clear();
    return OpenResult::kAuthFailed;
  }
  // The counter advances only for a frame that authenticated.
  ++recv_counter_;
  failed_ = false;
  return kind == kFrameKindKeepAlive ? OpenResult::kKeepAlive : OpenResult::kData;
}

// Returns fixed text for logs; a value outside the enum gives "unknown".
const char* SecureChannel::describe(OpenResult result) {
  switch (result) {
    case OpenResult::kData:
      return "data";
    case OpenResult::kKeepAlive:
      return "keep-alive";
    case OpenResult::kMalformed:
      return "malformed frame";
    case OpenResult::kOutOfOrder:
      return "frame out of order or replayed";
    case OpenResult::kAuthFailed:
      return "frame failed to authenticate";
    case OpenResult::kClosed:
      return "channel already closed";
  }
  return "unknown";
}

}  // namespace peer
