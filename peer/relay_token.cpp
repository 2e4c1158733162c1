/*
 * Carries RelayCredentials through JSON signalling. encodeRelayToken base64-encodes the serialised
 * message. decodeRelayToken checks the text strictly before it decodes and parses it.
 * writeRelaySignal and readRelaySignal set host, port and token and read them back; the message's
 * host and port replace the token's own.
 */
#include "peer/relay_token.h"

#include <openssl/evp.h>

#include <charconv>

#include "base/json.h"

namespace peer {

std::string encodeRelayToken(const proto::RelayCredentials& credentials) {
  const std::string raw = credentials.SerializeAsString();
  // The buffer holds four characters per started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. For example, 100 bytes need 4*34+1 = 137, and the resize then drops
  // the NUL.
  std::string text(4 * ((raw.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return text;
}

std::optional<proto::RelayCredentials> decodeRelayToken(std::string_view token) {
  if (token.empty() || token.size() > kRelayTokenMaxChars || token.size() % 4 != 0) return std::nullopt;
  // Standard alphabet only, "=" only as the last one or two characters
  // (OpenSSL's decoder would skip blanks and miscount the padding).
  const std::size_t data_end = token.find_last_not_of('=') + 1;
  // For a token made only of '=', find_last_not_of returns npos and adding one wraps to 0. The
  // token then has more than two trailing '=' and is rejected.
  if (token.size() - data_end > 2) return std::nullopt;
  for (std::size_t i = 0; i < data_end; ++i) {
    const char c = token[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/')) {
      return std::nullopt;
    }
  }
  // Every 4 characters decode to 3 bytes, so 3*size/4 is exact for a token whose length passed the
  // check above.
  std::string raw(3 * token.size() / 4, '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                      reinterpret_cast<const unsigned char*>(token.data()), static_cast<int>(token.size()));
  if (length < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes; take them off again.
  std::size_t padding = 0;
  if (token.back() == '=') ++padding;
  if (token.size() >= 2 && token[token.size() - 2] == '=') ++padding;
  // For example, an 8-character token ending in two '=' decodes to 6 bytes, of which 2 are
  // padding, leaving 4.
  raw.resize(static_cast<std::size_t>(length) - padding);
  proto::RelayCredentials credentials;
  if (!credentials.ParseFromString(raw)) return std::nullopt;
  return credentials;
}

void writeRelaySignal(const proto::RelayCredentials& credentials, Json::Value* message) {
  (*message)["relayIp"] = credentials.host();
  (*message)["relayPort"] = std::to_string(credentials.port());
  (*message)["relayToken"] = encodeRelayToken(credentials);
}

std::optional<proto::RelayCredentials> readRelaySignal(const Json::Value& message) {
  const std::string ip = base::jsonString(message, "relayIp");
  const std::string port_text = base::jsonString(message, "relayPort");
  auto credentials = decodeRelayToken(base::jsonString(message, "relayToken"));
  // The host must be 1 to 255 characters long, and the token must have decoded.
  if (!credentials || ip.empty() || ip.size() > 255 || port_text.empty()) return std::nullopt;
  unsigned port = 0;
  // from_chars must consume the whole string, so signs, spaces or trailing text fail. The value
  // must then be 1 to 65535.
  const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (error != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535) {
    return std::nullopt;
  }
  credentials->set_host(ip);
  credentials->set_port(port);
  return credentials;
}

}  // namespace peer
