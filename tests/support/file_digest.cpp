/*
 * Hashes a file's bytes with OpenSSL's SHA-256, reading it in pieces of 1 MiB, and returns the
 * digest as lowercase hex, or an empty string when opening, reading or hashing fails.
 */
#include "tests/support/file_digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <memory>

namespace test {

std::string sha256HexOfFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return {};
  std::string buffer(1 << 20, '\0');
  // The gcount check keeps the last short piece: read() reports failure on it, but gcount() still
  // gives its size.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount())) != 1) return {};
  }
  if (in.bad()) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) return {};
  std::string hex;
  char byte[3];
  for (unsigned i = 0; i < size; ++i) {
    // Each byte gives two digits, e.g. 0x0a gives "0a", so 32 digest bytes give 64 characters.
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

}  // namespace test
