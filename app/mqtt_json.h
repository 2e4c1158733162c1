// JSON helpers shared by the signalling client and the two signalling
// handlers: the reader (comments allowed), the styled writer, and member
// reads that never throw.
//
// Payloads come from the network, so a member of the wrong type must not
// reach jsoncpp's converting accessors (they throw): each read below falls
// back to the default for a missing, null or unconvertible value. Strings
// accept numbers and booleans in their text form; integers accept any
// number in range and booleans; booleans accept numbers (non-zero is true).
// Called on any thread; stateless.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <json/json.h>

namespace app {

// Parses |text| into |out|; false when it is not JSON.
bool parseJson(std::string_view text, Json::Value* out);

// jsoncpp's styled writer: members in key order, one per line, three-space
// indent, a line end at the end.
std::string writeStyledJson(const Json::Value& value);

// A member of |object| (nullptr when |object| is no object or lacks |key| or
// the member is null).
const Json::Value* jsonMember(const Json::Value& object, const char* key);

std::string jsonString(const Json::Value& object, const char* key, const std::string& fallback = std::string());
int32_t jsonInt(const Json::Value& object, const char* key, int32_t fallback = 0);
bool jsonBool(const Json::Value& object, const char* key, bool fallback = false);

}  // namespace app
