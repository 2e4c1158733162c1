/*
 * Seals and opens cloud messages. rsaSeal chains rsaPublicEncrypt, base64Encode and urlEncode.
 * desSeal pads to 8-byte blocks, encrypts with desEcb, then applies base64EncodeWrapped and
 * urlEncode. desOpen undoes these steps in reverse order: urlDecode, base64DecodeLenient, desEcb
 * decryption, removal of the padding and a cut at the first zero byte. Every OpenSSL context lives
 * within one call and is freed by its unique_ptr deleter, and desEcb's key copy and desSeal's
 * padded plain text are wiped with OPENSSL_cleanse.
 */
#include "cloud/sealing.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <array>
#include <cstring>

namespace cloud {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kDesKeySize = 24;
constexpr size_t kBlock = 8;

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

int base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Encodes a group of 1 to 3 bytes as four characters, with "=" in place of each sextet a short
// group lacks. The single byte 0x4D gives v = 0x4D0000 and sextets 19 and 16, so it becomes
// "TQ==".
void appendGroup(std::string& out, const unsigned char* in, size_t n) {
  uint32_t v = uint32_t(in[0]) << 16;
  if (n > 1) v |= uint32_t(in[1]) << 8;
  if (n > 2) v |= in[2];
  out += kAlphabet[(v >> 18) & 63];
  out += kAlphabet[(v >> 12) & 63];
  out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
  out += n > 2 ? kAlphabet[v & 63] : '=';
}

std::string base64(std::string_view data, bool wrapped) {
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4 + data.size() / 57 * 2 + 4);
  size_t i = 0;
  size_t produced = 0;
  for (; i + 3 <= data.size(); i += 3) {
    appendGroup(out, in + i, 3);
    produced += 4;
    // A break follows every 19th whole group (57 input bytes, 76 characters), including the last
    // such group, so a 57-byte input ends in CRLF. A final partial group is never followed by one.
    if (wrapped && produced % 76 == 0) out += "\r\n";
  }
  if (i < data.size()) appendGroup(out, in + i, data.size() - i);
  return out;
}

// One DES-EDE3-ECB pass over whole blocks, padding handled by the callers.
bool desEcb(std::string_view keyText, const unsigned char* in, size_t length, unsigned char* out, bool encrypt) {
  // The key is copied into a zero-filled 24-byte array: a shorter key is padded with zero bytes
  // and a longer one is cut after 24 bytes.
  std::array<unsigned char, kDesKeySize> key{};
  if (!keyText.empty()) std::memcpy(key.data(), keyText.data(), std::min(keyText.size(), kDesKeySize));
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
  bool ok = ctx &&
            EVP_CipherInit_ex(ctx.get(), EVP_des_ede3_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1;
  int written = 0;
  int tail = 0;
  ok = ok && EVP_CipherUpdate(ctx.get(), out, &written, in, static_cast<int>(length)) == 1 &&
       EVP_CipherFinal_ex(ctx.get(), out + written, &tail) == 1 && size_t(written + tail) == length;
  OPENSSL_cleanse(key.data(), key.size());
  return ok;
}

}  // namespace

PublicKey loadPublicKey(std::string_view pem) {
  if (pem.empty()) return nullptr;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return nullptr;
  PublicKey key(PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return nullptr;
  return key;
}

std::vector<unsigned char> rsaPublicEncrypt(EVP_PKEY* key, const unsigned char* data, size_t length) {
  if (!key || !data || length == 0) return {};
  const int size = EVP_PKEY_get_size(key);
  if (size <= 11) return {};
  // PKCS#1 v1.5 padding takes 11 bytes of each modulus-sized block. With a 2048-bit key, size is
  // 256 and chunk is 245, so 500 bytes go in as three pieces and come out as 768 bytes.
  const size_t chunk = size_t(size) - 11;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return {};
  }
  const size_t pieces = (length + chunk - 1) / chunk;
  std::vector<unsigned char> out(size_t(size) * pieces);
  size_t total = 0;
  for (size_t offset = 0; offset < length; offset += chunk) {
    size_t piece = std::min(chunk, length - offset);
    size_t outLength = size_t(size);
    if (EVP_PKEY_encrypt(ctx.get(), out.data() + total, &outLength, data + offset, piece) != 1 ||
        outLength != size_t(size)) {
      return {};
    }
    total += outLength;
  }
  return out;
}

std::string rsaSeal(EVP_PKEY* key, std::string_view text) {
  auto sealed = rsaPublicEncrypt(key, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  if (sealed.empty()) return {};
  return urlEncode(base64Encode(std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size())));
}

std::string desSeal(std::string_view key, const void* data, size_t length) {
  // pad is always 1 to 8, so input whose length is already a multiple of 8 gets a whole block of
  // 8s. For example, 13 bytes get three bytes of value 3 (16 in all), and 16 bytes get eight bytes
  // of value 8 (24 in all).
  const size_t pad = kBlock - length % kBlock;
  std::string plain(static_cast<const char*>(data), length);
  plain.append(pad, static_cast<char>(pad));
  std::string cipher(plain.size(), '\0');
  bool ok = desEcb(key, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                   reinterpret_cast<unsigned char*>(cipher.data()), true);
  OPENSSL_cleanse(plain.data(), plain.size());
  if (!ok) return {};
  return urlEncode(base64EncodeWrapped(cipher));
}

std::string desOpen(std::string_view key, std::string_view sealed) {
  bool escapesOk = true;
  std::string decoded = base64DecodeLenient(urlDecode(sealed, &escapesOk));
  if (!escapesOk || decoded.empty() || decoded.size() % kBlock != 0) return {};
  std::string plain(decoded.size(), '\0');
  if (!desEcb(key, reinterpret_cast<const unsigned char*>(decoded.data()), decoded.size(),
              reinterpret_cast<unsigned char*>(plain.data()), false)) {
    return {};
  }
  // The last decrypted byte gives the padding length. Only values above 8 are rejected, and the
  // padding bytes before it are not checked.
  const auto pad = static_cast<unsigned char>(plain.back());
  if (pad > kBlock) return {};
  plain.resize(plain.size() - pad);
  if (auto zero = plain.find('\0'); zero != std::string::npos) plain.resize(zero);
  return plain;
}

std::string base64Encode(std::string_view data) { return base64(data, false); }

std::string base64EncodeWrapped(std::string_view data) { return base64(data, true); }

std::string base64DecodeLenient(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t acc = 0;
  int count = 0;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // Spaces, CR, LF and other control bytes are skipped, so wrapped text decodes. "=" lies
    // outside the alphabet and ends the loop.
    if (c <= 0x20) continue;
    int v = base64Value(c);
    if (v < 0) break;
    acc = (acc << 6) | uint32_t(v);
    if (++count == 4) {
      out += char((acc >> 16) & 0xFF);
      out += char((acc >> 8) & 0xFF);
      out += char(acc & 0xFF);
      acc = 0;
      count = 0;
    }
  }
  // Two leftover characters carry 12 bits, whose top 8 form one byte; three carry 18 bits, which
  // give two bytes; a single leftover character is dropped. For "TQ==", acc = 19*64+16 = 1232, and
  // 1232 >> 4 = 0x4D.
  if (count == 2) {
    out += char((acc >> 4) & 0xFF);
  } else if (count == 3) {
    out += char((acc >> 10) & 0xFF);
    out += char((acc >> 2) & 0xFF);
  }
  return out;
}

std::string urlEncode(std::string_view data) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(data.size() * 3);
  for (char ch : data) {
    auto c = static_cast<unsigned char>(ch);
    // Only the RFC 3986 unreserved characters pass unchanged, so "+" becomes %2B, "/" becomes %2F
    // and "=" becomes %3D.
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string urlDecode(std::string_view data, bool* ok) {
  if (ok) *ok = true;
  std::string out;
  out.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '%') {
      // Both hex digits must lie inside |data|. A trailing "%2" fails this test and is copied as
      // "%" and "2".
      int hi = i + 2 < data.size() ? hexValue(data[i + 1]) : -1;
      int lo = i + 2 < data.size() ? hexValue(data[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
      if (ok) *ok = false;
    }
    out += data[i];
  }
  return out;
}

}  // namespace cloud
