// JSON reading and writing for the cloud requests and answers. Answers come
// from the network, so member reads never reach jsoncpp's converting
// accessors (they throw on a wrong type): a missing, null or unconvertible
// member gives the fallback. Stateless; any thread.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace cloudjson {

// Parses |text| (comments allowed) into |out|; false when it is not JSON.
bool parse(std::string_view text, Json::Value* out);
// The styled form: indented, one member per line, ending with a line end.
std::string styled(const Json::Value& value);

// Members of |object|; the fallback when |object| is no object, the member is
// missing or null, or it does not convert. Strings accept numbers and
// booleans in text form; integers accept integral numbers in range and
// booleans.
std::string text(const Json::Value& object, const char* key, const std::string& fallback = {});
int32_t int32(const Json::Value& object, const char* key, int32_t fallback = 0);
int64_t int64(const Json::Value& object, const char* key, int64_t fallback = 0);
// True when the member is the number 1 (or true).
bool isOne(const Json::Value& object, const char* key);

}  // namespace cloudjson
