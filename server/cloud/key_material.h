// Key material of the cloud service (zr-cloud): the service RSA key pair (1024 bits, as
// the program expects), the two symmetric key texts, and a private CA with a
// server certificate for 127.0.0.1 and localhost. Called from main() only.
#pragma once

#include <filesystem>
#include <string>

namespace zrcloud {

// A random text of |length| letters and digits.
std::string randomKeyText(size_t length);

// Writes |privateFile| (0600) and |publicFile| (SubjectPublicKeyInfo PEM).
bool writeServiceKeyPair(const std::filesystem::path& privateFile, const std::filesystem::path& publicFile,
                         std::string* error);

// Writes the CA certificate |caFile| (its key |caKeyFile|, 0600) and a server
// certificate |certFile| signed by it for DNS:localhost and IP:127.0.0.1 with
// its key |keyFile| (0600).
bool writeTlsMaterial(const std::filesystem::path& caFile, const std::filesystem::path& caKeyFile,
                      const std::filesystem::path& certFile, const std::filesystem::path& keyFile, std::string* error);

// Writes |contents| to |file| with mode 0600 through a temporary file and a rename.
bool writePrivateFile(const std::filesystem::path& file, const std::string& contents);

}  // namespace zrcloud
