// Reading the servers' configuration: a small JSON file (base/json) and the
// values in it that need more than a member read.
//
// Stateless; any thread.
#pragma once

#include <json/json.h>

#include <asio/ip/tcp.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace server {

inline constexpr std::size_t kConfigFileMaxBytes = 64 * 1024;

// The file's JSON object; nullopt (with |*error| saying why, never what the
// file held) when it is missing, too large, not JSON or not an object.
std::optional<Json::Value> readConfigFile(const std::filesystem::path& path, std::string* error);
// The configuration a server was started with: an empty object when no file
// was named, else readConfigFile's answer, |*error| naming the file.
std::optional<Json::Value> readNamedConfig(const std::string& path, std::string* error);

// Hexadecimal text to bytes; nullopt for odd lengths or other characters.
std::optional<std::string> decodeHex(std::string_view text);

// "address:port" or "[v6 address]:port"; nullopt when either part is bad.
std::optional<asio::ip::tcp::endpoint> parseEndpoint(std::string_view text);

}  // namespace server
