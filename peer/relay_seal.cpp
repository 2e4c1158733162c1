/*
 * Seals a pair secret to a relay's X25519 pool key and opens it again on the relay's side. A
 * sealer and an opener derive the same key in the same way: they agree a shared value from one
 * side's private key and the other side's public key, then run HKDF-SHA256 salted with the pool
 * key's iv and bound to both public keys. They then run ChaCha20-Poly1305 under that key and iv,
 * with the key id as additional data. sealPeerToRelay and openPeerToRelay share agree, sealKey,
 * keyIdAad and aead. Intermediate secrets live in SecretBuffer, which wipes them on every return
 * path.
 */
#include "peer/relay_seal.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>

namespace peer {

namespace {

// This fixed label opens the HKDF info. The sealer and the opener must use the same bytes, or they
// derive different keys and no seal opens.
constexpr char kSealInfo[] = "zr relay seal v1";

// These deleters let unique_ptr free OpenSSL objects on every early return.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct KdfFree {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Wipes a key buffer on every way out.
struct SecretBuffer {
  std::array<unsigned char, 32> bytes{};
  ~SecretBuffer() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

Pkey generateX25519() {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
  EVP_PKEY* key = nullptr;
  // Any failure returns null, so callers need only one check. On success the key passes to Pkey's
  // ownership.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1) return nullptr;
  return Pkey(key);
}

bool rawPublic(EVP_PKEY* key, std::string* out) {
  // The buffer is sized to 32 bytes up front, and the call must report exactly that length, so a
  // raw public key of any other length fails.
  std::size_t length = kRelayPublicKeyBytes;
  out->assign(length, '\0');
  return EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(out->data()), &length) == 1 &&
         length == kRelayPublicKeyBytes;
}

// z = X25519(ours, theirs).
bool agree(EVP_PKEY* ours, const std::string& their_public, SecretBuffer* shared) {
  // A peer value of the wrong length is rejected before OpenSSL is given it.
  if (their_public.size() != kRelayPublicKeyBytes) return false;
  Pkey theirs(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_X25519, nullptr, reinterpret_cast<const unsigned char*>(their_public.data()), their_public.size()));
  if (!theirs) return false;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(ours, nullptr));
  std::size_t length = shared->bytes.size();
  // The derive must fill all 32 bytes; a shorter result counts as failure.
  return ctx && EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) == 1 &&
         EVP_PKEY_derive(ctx.get(), shared->bytes.data(), &length) == 1 && length == shared->bytes.size();
}

bool sealKey(const SecretBuffer& shared, const std::string& iv, const std::string& peer_public,
             const std::string& relay_public, SecretBuffer* key) {
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return false;
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return false;
  // The info is the label, then the peer's public key, then the relay's. Swapping their order
  // would derive a different key, so both sides must use this order.
  std::string info = kSealInfo;
  info += peer_public;
  info += relay_public;
  char digest[] = "SHA256";
  // The digest name is a writable array because the utf8-string constructor takes a non-const
  // pointer. The list must end with the end marker.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(shared.bytes.data()),
                                        shared.bytes.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(iv.data()), iv.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()), OSSL_PARAM_construct_end()};
  return EVP_KDF_derive(ctx.get(), key->bytes.data(), key->bytes.size(), params) == 1;
}

// This encodes the key id as 4 big-endian bytes, for example 0x01020304 becomes 01 02 03 04. A
// different id gives different AAD, and the tag no longer verifies.
std::string keyIdAad(uint32_t key_id) {
  return {static_cast<char>(key_id >> 24), static_cast<char>(key_id >> 16), static_cast<char>(key_id >> 8),
          static_cast<char>(key_id)};
}

// ChaCha20-Poly1305 one-shot; |encrypt| false verifies the tag at the end of |in|.
std::optional<std::string> aead(bool encrypt, const SecretBuffer& key, const std::string& iv, const std::string& aad,
                                const std::string& in) {
  if (iv.size() != kRelayIvBytes) return std::nullopt;
  // Decrypting needs at least the 16-byte tag, because the body length below subtracts it from the
  // input size.
  if (!encrypt && in.size() < kRelayTagBytes) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  const auto* iv_bytes = reinterpret_cast<const unsigned char*>(iv.data());
  if (EVP_CipherInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.bytes.data(), iv_bytes, encrypt ? 1 : 0) !=
      1) {
    return std::nullopt;
  }
  // Encrypting 32 secret bytes gives 32 + 16 = 48 output bytes. Decrypting 48 input bytes treats
  // the first 32 as ciphertext and the last 16 as the tag.
  const std::size_t body = encrypt ? in.size() : in.size() - kRelayTagBytes;
  std::string out(body + (encrypt ? kRelayTagBytes : 0), '\0');
  auto* out_bytes = reinterpret_cast<unsigned char*>(out.data());
  int length = 0;
  // The first update, with a null output, feeds the AAD; the second processes the body.
  if (EVP_CipherUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                       static_cast<int>(aad.size())) != 1 ||
      EVP_CipherUpdate(ctx.get(), out_bytes, &length, reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(body)) != 1) {
    return std::nullopt;
  }
  if (!encrypt) {
    std::string tag = in.substr(body);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kRelayTagBytes), tag.data()) != 1) {
      return std::nullopt;
    }
  }
  int final_length = 0;
  // When decrypting, Final fails if the tag does not match, so tampered data or a wrong key gives
  // nullopt.
  if (EVP_CipherFinal_ex(ctx.get(), out_bytes + length, &final_length) != 1) return std::nullopt;
  if (encrypt &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kRelayTagBytes), out_bytes + body) != 1) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

bool isUsableRelayKey(const proto::RelayKey& key) {
  // A key id of 0 is never usable, so 0 cannot name a pool key.
  return key.key_id() != 0 && key.type() == proto::RelayKey::TYPE_X25519 &&
         key.encryption() == proto::RelayKey::ENCRYPTION_CHACHA20_POLY1305 &&
         key.public_key().size() == kRelayPublicKeyBytes && key.iv().size() == kRelayIvBytes;
}

RelayPrivateKey::~RelayPrivateKey() { OPENSSL_cleanse(private_key.data(), private_key.size()); }

std::optional<RelayPrivateKey> generateRelayKey(uint32_t key_id) {
  Pkey pair = generateX25519();
  if (!pair) return std::nullopt;
  RelayPrivateKey result;
  std::size_t length = result.private_key.size();
  std::string public_key;
  if (!rawPublic(pair.get(), &public_key) ||
      EVP_PKEY_get_raw_private_key(pair.get(), result.private_key.data(), &length) != 1 ||
      length != result.private_key.size()) {
    return std::nullopt;
  }
  // An empty result counts as failure, and no key is returned.
  std::string iv = randomBytes(kRelayIvBytes);
  if (iv.empty()) return std::nullopt;
  result.key.set_key_id(key_id);
  result.key.set_type(proto::RelayKey::TYPE_X25519);
  result.key.set_encryption(proto::RelayKey::ENCRYPTION_CHACHA20_POLY1305);
  result.key.set_public_key(public_key);
  result.key.set_iv(iv);
  return result;
}

std::optional<proto::PeerToRelay> sealPeerToRelay(const proto::RelayCredentials& credentials) {
  const proto::RelayKey& key = credentials.key();
  // The secret must be 16 to 64 bytes long; the router's 32-byte secrets fall in that range.
  if (!isUsableRelayKey(key) || credentials.secret().size() < kPairSecretMinBytes ||
      credentials.secret().size() > kPairSecretMaxBytes) {
    return std::nullopt;
  }
  // Each call makes a fresh ephemeral pair, so each seal derives its own key even though the pool
  // key's iv is fixed.
  Pkey ephemeral = generateX25519();
  std::string peer_public;
  SecretBuffer shared;
  SecretBuffer seal_key;
  if (!ephemeral || !rawPublic(ephemeral.get(), &peer_public) || !agree(ephemeral.get(), key.public_key(), &shared) ||
      !sealKey(shared, key.iv(), peer_public, key.public_key(), &seal_key)) {
    return std::nullopt;
  }
  auto data = aead(true, seal_key, key.iv(), keyIdAad(key.key_id()), credentials.secret());
  if (!data) return std::nullopt;
  proto::PeerToRelay message;
  message.set_key_id(key.key_id());
  message.set_public_key(peer_public);
  message.set_data(std::move(*data));
  return message;
}

std::optional<std::string> openPeerToRelay(const RelayPrivateKey& key, const proto::PeerToRelay& message) {
  // These bounds mirror sealing. Data is a 16-to-64-byte secret plus the 16-byte tag, so 32 to 80
  // bytes, and it is checked before any cryptography. A key id other than this key's is rejected
  // too.
  if (!isUsableRelayKey(key.key) || message.key_id() != key.key.key_id() ||
      message.public_key().size() != kRelayPublicKeyBytes ||
      message.data().size() < kPairSecretMinBytes + kRelayTagBytes ||
      message.data().size() > kPairSecretMaxBytes + kRelayTagBytes) {
    return std::nullopt;
  }
  Pkey ours(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, key.private_key.data(), key.private_key.size()));
  SecretBuffer shared;
  SecretBuffer seal_key;
  if (!ours || !agree(ours.get(), message.public_key(), &shared) ||
      !sealKey(shared, key.key.iv(), message.public_key(), key.key.public_key(), &seal_key)) {
    return std::nullopt;
  }
  // The opener passes the same public keys in the same order as the sealer did, so both sides
  // derive the same key and AAD.
  return aead(false, seal_key, key.key.iv(), keyIdAad(key.key.key_id()), message.data());
}

}  // namespace peer
