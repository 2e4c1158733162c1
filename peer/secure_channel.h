// The encrypted channel between two peers once the handshake has proved the
// keys: an AEAD (ChaCha20-Poly1305 or AES-256-GCM, OpenSSL EVP) with one key
// per direction and a 64-bit frame counter as the nonce.
//
// A sealed frame body is
//   kind (1 byte: data or keep-alive) | counter (8 bytes, big-endian) |
//   ciphertext | tag (16 bytes)
// with the first nine bytes as associated data and the nonce 4 zero bytes |
// counter. Each side counts its own frames from 0, so a nonce is never used
// twice under one key, and the receiver accepts only the very next counter:
// a replayed, reordered, dropped or tampered frame fails, and the first
// failure ends the channel for good (the caller closes the connection), since
// a gap means someone between the peers is playing with the stream.
//
// Keep-alive frames carry no payload; they prove the other side is still
// there while a session waits (the local user's consent may take a minute)
// and advance the counter like any frame, so they cannot be replayed either.
//
// One thread at a time (the connection's I/O thread); owned by the
// connection that runs the session, handed over by the handshake.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "proto/key_exchange.pb.h"

namespace peer {

// The largest payload of one frame, and so of one message of the session.
inline constexpr size_t kMaxChannelPayload = 4 * 1024 * 1024;
inline constexpr size_t kChannelHeaderSize = 9;
inline constexpr size_t kChannelTagSize = 16;
// The cap for the FrameReader that feeds a channel.
inline constexpr size_t kMaxChannelFrame = kMaxChannelPayload + kChannelHeaderSize + kChannelTagSize;
inline constexpr size_t kChannelKeySize = 32;

// Frame kinds; the handshake's own kinds are below 0x10, so one byte tells
// the two apart on a stream.
inline constexpr uint8_t kFrameKindData = 0x10;
inline constexpr uint8_t kFrameKindKeepAlive = 0x11;

class SecureChannel {
 public:
  enum class OpenResult {
    kData,        // |*payload| holds the message
    kKeepAlive,   // nothing to deliver
    kMalformed,   // too short, too long or an unknown kind
    kOutOfOrder,  // not the next counter: replayed, reordered or dropped
    kAuthFailed,  // the tag does not verify (tampered or a wrong key)
    kClosed,      // an earlier failure ended the channel
  };

  // |send_key| and |recv_key| are kChannelKeySize bytes each; ok() is false
  // when the encryption is unknown or OpenSSL cannot set up.
  SecureChannel(proto::Encryption encryption, std::string_view send_key, std::string_view recv_key);
  ~SecureChannel();
  SecureChannel(const SecureChannel&) = delete;
  SecureChannel& operator=(const SecureChannel&) = delete;

  bool ok() const { return !failed_; }
  proto::Encryption encryption() const { return encryption_; }

  // Seals |payload| (at most kMaxChannelPayload bytes) into |*frame_body|,
  // replacing its content. False when the payload is too large, the counter
  // is spent or the channel has failed; a failed seal ends the channel.
  bool seal(std::string_view payload, std::string* frame_body);
  bool sealKeepAlive(std::string* frame_body);
  // Opens the next frame body from the peer into |*payload|.
  OpenResult open(std::string_view frame_body, std::string* payload);

  static const char* describe(OpenResult result);

 private:
  bool sealKind(uint8_t kind, std::string_view payload, std::string* frame_body);

  proto::Encryption encryption_;
  EVP_CIPHER_CTX* seal_ctx_ = nullptr;
  EVP_CIPHER_CTX* open_ctx_ = nullptr;
  uint64_t send_counter_ = 0;
  uint64_t recv_counter_ = 0;
  bool failed_ = false;
};

}  // namespace peer
