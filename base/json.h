// JSON for the whole program and its stand-ins: the one reader, the one
// styled writer, a compact writer, and member reads that never throw.
//
// Much of what is read comes from outside (MQTT payloads, the host service's
// command texts, cloud answers, configuration files), so reading is built to
// take anything: parseJson never throws, refuses nesting deeper than
// kJsonMaxDepth (jsoncpp's recursive reader would otherwise exhaust the stack
// or throw), and says only how the text failed, never what it held, so a
// caller can log the failure even when the text may carry secrets.
//
// Member reads come in two families, both falling back to a default instead
// of reaching jsoncpp's converting accessors (which throw on a wrong type):
//  - converting reads (jsonString, jsonInt, jsonInt64, jsonBool) accept the
//    kinds of value a peer may reasonably send for the member: a text reads
//    numbers and booleans in their text form, an integer reads booleans as 0
//    and 1 and any number in range, a boolean reads numbers (non-zero is true);
//  - exact reads (readJsonString, readJsonInt, readJsonUInt64) take the member
//    only when it has exactly that type and leave the caller's value alone
//    otherwise.
// A missing member, a null member and a value that is no object read as the
// default in both.
//
// Stateless; any thread.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// The deepest nesting of arrays and objects a read accepts. Every text the
// program and its peers exchange nests a few levels.
inline constexpr int kJsonMaxDepth = 64;

// How a read went. Converts to true only on success.
class JsonReadResult {
 public:
  enum Status {
    kOk,
    kMalformed,  // not JSON (empty, cut off, bad syntax, a number out of range)
    kTooDeep,    // nested deeper than kJsonMaxDepth
  };

  explicit JsonReadResult(Status status) : status_(status) {}
  explicit operator bool() const { return status_ == kOk; }
  Status status() const { return status_; }
  // For a log line; never quotes the text.
  const char* describe() const;

 private:
  Status status_;
};

// Reads |text| (comments allowed) into |*out|, which changes only on success.
JsonReadResult parseJson(std::string_view text, Json::Value* out);

// The styled form every document of the program uses: members in key order,
// one per line, three blanks of indentation, a line end at the end.
std::string writeStyledJson(const Json::Value& value);
// One line without indentation; UTF-8 text is written as it is.
std::string writeCompactJson(const Json::Value& value);

// The member |key| of |object|; null when |object| is no object, lacks the
// member or the member is null.
const Json::Value* jsonMember(const Json::Value& object, std::string_view key);

// Converting reads (see above).
std::string jsonString(const Json::Value& object, std::string_view key, const std::string& fallback = {});
int32_t jsonInt(const Json::Value& object, std::string_view key, int32_t fallback = 0);
// Integral numbers in the 64-bit range, numbers in the 32-bit range (cut to
// an integer), booleans.
int64_t jsonInt64(const Json::Value& object, std::string_view key, int64_t fallback = 0);
bool jsonBool(const Json::Value& object, std::string_view key, bool fallback = false);

// Exact reads: true (and |*out| set) only for a text, an integer that fits in
// 32 bits, or an integer that fits in 64 bits unsigned, respectively.
bool readJsonString(const Json::Value& object, std::string_view key, std::string* out);
bool readJsonInt(const Json::Value& object, std::string_view key, int32_t* out);
bool readJsonUInt64(const Json::Value& object, std::string_view key, uint64_t* out);

}  // namespace base
