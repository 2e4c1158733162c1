// The few cryptographic operations the handshake needs, each a thin wrapper
// over OpenSSL 3's EVP interfaces: random bytes, X25519, SHA-256 over a
// running transcript, HKDF-SHA256, HMAC-SHA256 and a constant-time compare.
// Nothing here implements a primitive; the wrappers only keep OpenSSL's
// handles and error codes out of the handshake's logic.
//
// Failures come back as empty results (and false), never as exceptions.
// Stateless functions: any thread. X25519KeyPair and Transcript: one thread at
// a time, owned by the handshake that made them.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace peer {

inline constexpr size_t kX25519KeySize = 32;
inline constexpr size_t kSha256Size = 32;

// |size| bytes from OpenSSL's CSPRNG; empty when it fails.
std::string randomBytes(size_t size);

// Equal length and equal bytes, in time that depends only on the length.
bool constantTimeEqual(std::string_view a, std::string_view b);

// HKDF-SHA256 (extract and expand) of |ikm| with |salt| and |info|; |length|
// bytes, or empty on failure.
std::string hkdfSha256(std::string_view ikm, std::string_view salt, std::string_view info, size_t length);

// HMAC-SHA256 of |data| under |key|; empty on failure.
std::string hmacSha256(std::string_view key, std::string_view data);

// An ephemeral X25519 key pair, made fresh for each handshake.
class X25519KeyPair {
 public:
  // A new random key pair; null when OpenSSL fails.
  static std::unique_ptr<X25519KeyPair> generate();
  ~X25519KeyPair();
  X25519KeyPair(const X25519KeyPair&) = delete;
  X25519KeyPair& operator=(const X25519KeyPair&) = delete;

  // The 32-byte public value to send.
  const std::string& publicKey() const { return public_key_; }
  // The 32-byte shared secret with |peer_public|. Empty when the peer's value
  // has the wrong size or is a low-order point (OpenSSL refuses an all-zero
  // result), so a peer cannot force a known secret.
  std::string agree(std::string_view peer_public) const;

 private:
  explicit X25519KeyPair(EVP_PKEY* key, std::string public_key);
  EVP_PKEY* key_;
  std::string public_key_;
};

// SHA-256 over every handshake message in order. Each message enters with its
// 4-byte length first, so two different message sequences never hash alike.
class Transcript {
 public:
  Transcript();
  ~Transcript();
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;

  void add(std::string_view message);
  // The hash of everything added so far; adding may go on afterwards.
  std::string digest() const;
  bool ok() const { return ok_; }

 private:
  EVP_MD_CTX* ctx_;
  bool ok_ = true;
};

}  // namespace peer
