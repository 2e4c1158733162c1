/*
 * Wraps OpenSSL's EVP calls as string-in, string-out helpers for the handshake: random bytes,
 * constant-time comparison, HKDF and HMAC over SHA-256, an X25519 key pair whose agree() yields
 * the shared secret, and a running SHA-256 transcript. Each helper creates its OpenSSL objects,
 * frees them on every path, and reports failure as an empty string or null. Transcript keeps one
 * digest context that add() extends and digest() finalises on a copy, so callers may interleave
 * the two.
 */
#include "peer/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>

namespace peer {

std::string randomBytes(size_t size) {
  std::string out(size, '\0');
  // A zero size skips OpenSSL and returns an empty string, the same value that signals failure.
  if (size > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(size)) != 1) return {};
  return out;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // A length mismatch returns at once, which reveals only the lengths; two empty views compare
  // equal without reading their data pointers.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hkdfSha256(std::string_view ikm, std::string_view salt, std::string_view info, size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) return {};
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the algorithm, so freeing kdf here leaves ctx usable.
  EVP_KDF_free(kdf);
  if (!ctx) return {};
  // The digest name sits in a writable array because the param constructor takes a non-const
  // pointer; length 0 lets OpenSSL measure the string.
  char digest[] = "SHA256";
  // The params only point into ikm, salt and info, which must stay alive until the derive call
  // returns; with no mode set, HKDF does extract then expand.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  std::string out(length, '\0');
  // HKDF-SHA256 can give at most 255 × 32 = 8160 bytes, so a larger length makes derive fail and
  // the result empty.
  const bool ok = EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), length, params) == 1;
  EVP_KDF_CTX_free(ctx);
  if (!ok) return {};
  return out;
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!mac) return {};
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  EVP_MAC_free(mac);
  if (!ctx) return {};
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  std::string out(kSha256Size, '\0');
  size_t written = 0;
  const bool ok = EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) == 1 &&
                  EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1 &&
                  EVP_MAC_final(ctx, reinterpret_cast<unsigned char*>(out.data()), &written, out.size()) == 1 &&
                  written == kSha256Size;
  EVP_MAC_CTX_free(ctx);
  if (!ok) return {};
  return out;
}

std::unique_ptr<X25519KeyPair> X25519KeyPair::generate() {
  // The public half is read out once and cached in public_key_, so publicKey() needs no further
  // OpenSSL call.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  if (!key) return nullptr;
  std::string public_key(kX25519KeySize, '\0');
  size_t size = public_key.size();
  if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(public_key.data()), &size) != 1 ||
      size != kX25519KeySize) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  // The constructor is private, so generate() is the only way to build a pair; the object now owns
  // key and its destructor frees it.
  return std::unique_ptr<X25519KeyPair>(new X25519KeyPair(key, std::move(public_key)));
}

X25519KeyPair::X25519KeyPair(EVP_PKEY* key, std::string public_key) : key_(key), public_key_(std::move(public_key)) {}

X25519KeyPair::~X25519KeyPair() { EVP_PKEY_free(key_); }

std::string X25519KeyPair::agree(std::string_view peer_public) const {
  if (peer_public.size() != kX25519KeySize) return {};
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_X25519, nullptr, reinterpret_cast<const unsigned char*>(peer_public.data()), peer_public.size());
  if (!peer) return {};
  // A null ctx short-circuits the chain below but still reaches the frees, which accept null.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
  std::string secret(kX25519KeySize, '\0');
  size_t size = secret.size();
  // OpenSSL's X25519 derive fails on an all-zero result, so a low-order peer value comes back as
  // an empty secret.
  const bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
                  EVP_PKEY_derive(ctx, reinterpret_cast<unsigned char*>(secret.data()), &size) == 1 &&
                  size == kX25519KeySize;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  if (!ok) return {};
  return secret;
}

Transcript::Transcript() : ctx_(EVP_MD_CTX_new()) { ok_ = ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1; }

Transcript::~Transcript() { EVP_MD_CTX_free(ctx_); }

void Transcript::add(std::string_view message) {
  if (!ok_) return;
  // A 300-byte message adds 00 00 01 2C before its bytes, so the boundaries between messages are
  // part of the hash.
  const uint32_t size = static_cast<uint32_t>(message.size());
  const std::array<unsigned char, 4> prefix = {static_cast<unsigned char>(size >> 24),
                                               static_cast<unsigned char>(size >> 16),
                                               static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
  // One failed update latches ok_ false; later adds are skipped and digest() returns empty.
  ok_ = EVP_DigestUpdate(ctx_, prefix.data(), prefix.size()) == 1 &&
        EVP_DigestUpdate(ctx_, message.data(), message.size()) == 1;
}

std::string Transcript::digest() const {
  if (!ok_) return {};
  // Finalising consumes a context, so the running state is copied and only the copy is finalised;
  // ctx_ keeps accepting add().
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  std::string out(kSha256Size, '\0');
  unsigned int size = 0;
  const bool ok = copy && EVP_MD_CTX_copy_ex(copy, ctx_) == 1 &&
                  EVP_DigestFinal_ex(copy, reinterpret_cast<unsigned char*>(out.data()), &size) == 1 &&
                  size == kSha256Size;
  EVP_MD_CTX_free(copy);
  if (!ok) return {};
  return out;
}

}  // namespace peer
