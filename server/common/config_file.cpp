/*
 * Turns configuration text into values. readNamedConfig wraps readConfigFile, which size-checks
 * the file, parses it as JSON and insists on an object, while decodeHex and parseEndpoint convert
 * single string values. Failures come back as nullopt, and the file readers also give a reason in
 * |*error|.
 */
#include "server/common/config_file.h"

#include <charconv>
#include <fstream>
#include <iterator>

#include "base/json.h"

namespace server {

std::optional<Json::Value> readConfigFile(const std::filesystem::path& path, std::string* error) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    *error = "cannot read the file";
    return std::nullopt;
  }
  // The size is checked before reading, so a file over 64 KiB is never loaded into memory.
  if (size > kConfigFileMaxBytes) {
    *error = "file too large";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json::Value value;
  const auto result = base::parseJson(text, &value);
  if (!result) {
    *error = result.describe();
    return std::nullopt;
  }
  if (!value.isObject()) {
    *error = "not a JSON object";
    return std::nullopt;
  }
  return value;
}

std::optional<Json::Value> readNamedConfig(const std::string& path, std::string* error) {
  // With no file named, the result is an empty object, so every later base::json look-up falls
  // back to its default.
  if (path.empty()) return Json::Value(Json::objectValue);
  auto file = readConfigFile(path, error);
  if (!file) *error = "configuration " + path + ": " + *error;
  return file;
}

std::optional<std::string> decodeHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    // Reads two characters at a time in base 16, so "4a" gives the byte 0x4a. The end check
    // rejects a pair whose second character is not hex, such as "0g".
    const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    if (error != std::errc() || end != text.data() + i + 2) return std::nullopt;
    out.push_back(static_cast<char>(value));
  }
  return out;
}

std::optional<asio::ip::tcp::endpoint> parseEndpoint(std::string_view text) {
  // The last colon splits host from port, so the colons inside an IPv6 address stay in the host:
  // "[::1]:80" gives host "::1" once the brackets go, and port 80.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // An empty or non-numeric port, trailing characters or a value above 65535 all fail; port 0
  // passes.
  if (error != std::errc() || end != port_text.data() + port_text.size() || port > 65535) return std::nullopt;
  std::error_code ec;
  // make_address accepts only numeric addresses, so a host name such as localhost is refused
  // rather than resolved.
  const auto address = asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  return asio::ip::tcp::endpoint(address, static_cast<unsigned short>(port));
}

}  // namespace server
