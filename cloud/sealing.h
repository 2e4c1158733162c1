// Sealing of cloud requests and opening of cloud answers.
//
// Every request to the cloud service carries its document as `params`: RSA
// (PKCS#1 v1.5, in pieces of modulus size - 11 bytes) with the service public
// key, standard base64, URL encoding. Every answer's "data" is sealed with the
// response key, and usage reports with the report key: three-key DES-EDE in
// ECB mode (each block on its own), PKCS padding, base64 wrapped every 76
// characters, URL encoding. The keys themselves are settings (see
// cloud/cloud_config.h); nothing here is built in.
//
// Pure functions with per-call state: any thread may call them. Nothing here
// logs, so no key or plain text can reach the log from these helpers.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cloud {

struct EvpPkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PublicKey = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;

// Reads a PEM SubjectPublicKeyInfo ("PUBLIC KEY") text; null when it does not
// hold an RSA public key.
PublicKey loadPublicKey(std::string_view pem);

// RSA-encrypts |data| piece by piece with PKCS#1 v1.5 padding. Empty when
// there is no key, the input is empty or any piece fails.
std::vector<unsigned char> rsaPublicEncrypt(EVP_PKEY* key, const unsigned char* data, size_t length);

// rsaPublicEncrypt, base64Encode, urlEncode. Empty when the RSA step fails.
// Two seals of one text differ (the padding is random).
std::string rsaSeal(EVP_PKEY* key, std::string_view text);

// Triple-DES (first 24 bytes of |key|, zero-filled), wrapped base64, URL
// encoding. Empty when the cipher step fails.
std::string desSeal(std::string_view key, const void* data, size_t length);
inline std::string desSeal(std::string_view key, std::string_view text) {
  return desSeal(key, text.data(), text.size());
}

// The reverse of desSeal with a lenient base64 reader (bytes up to 0x20 are
// skipped, the first byte outside the alphabet ends the text). The result is
// cut at its first zero byte. Empty on any failure: bad URL escape, length not
// a multiple of 8, last padding byte above 8.
std::string desOpen(std::string_view key, std::string_view sealed);

// Standard base64 with "=" padding, no line breaks.
std::string base64Encode(std::string_view data);
// The same with CR LF after every 76 characters produced by whole groups.
std::string base64EncodeWrapped(std::string_view data);
// The lenient decoder desOpen uses (see above); never fails.
std::string base64DecodeLenient(std::string_view text);

// Copies 0-9 A-Z a-z - _ . ~ and writes every other byte as %XX (upper case).
std::string urlEncode(std::string_view data);
// "%" and two hexadecimal digits become that byte; everything else, "+"
// included, is copied. |ok| (when given) turns false on a "%" that is not
// followed by two hexadecimal digits; such a "%" is copied as it is.
std::string urlDecode(std::string_view data, bool* ok = nullptr);

}  // namespace cloud
