/*
 * Wraps jsoncpp behind a non-throwing interface. parseJson builds a fresh reader for each call and
 * maps every failure, including exceptions, to a JsonReadResult status. The two writers set their
 * own formatting. Every member read goes through jsonMember, which turns a non-object, a missing
 * key and a null into one null pointer. Each read then checks the member's type before calling a
 * jsoncpp accessor, so a wrong type yields the fallback or false rather than an exception.
 */
#include "base/json.h"

#include <exception>
#include <memory>

namespace base {

namespace {

// A new reader for each parse keeps the function free of shared state. stackLimit bounds the
// recursion depth, and comments are accepted but discarded.
std::unique_ptr<Json::CharReader> newReader() {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = false;
  builder["stackLimit"] = kJsonMaxDepth;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

}  // namespace

// The final return covers a status value outside the enum.
const char* JsonReadResult::describe() const {
  switch (status_) {
    case kOk:
      return "JSON";
    case kMalformed:
      return "malformed JSON";
    case kTooDeep:
      return "JSON nested too deeply";
  }
  return "malformed JSON";
}

JsonReadResult parseJson(std::string_view text, Json::Value* out) {
  // jsoncpp reports its depth limit (and allocation failures) by throwing;
  // nothing of that may leave this function.
  try {
    // Parsing goes into a local value, so a partly filled result never reaches |out| when parsing
    // fails or throws.
    Json::Value value;
    std::string errors;
    if (!newReader()->parse(text.data(), text.data() + text.size(), &value, &errors)) {
      return JsonReadResult(JsonReadResult::kMalformed);
    }
    *out = std::move(value);
    return JsonReadResult(JsonReadResult::kOk);
  } catch (const Json::RuntimeError&) {
    // The only runtime error of the reader is "Exceeded stackLimit".
    return JsonReadResult(JsonReadResult::kTooDeep);
  } catch (const std::exception&) {
    // Any other standard exception, such as an allocation failure, also counts as malformed.
    return JsonReadResult(JsonReadResult::kMalformed);
  }
}

std::string writeStyledJson(const Json::Value& value) {
  Json::StyledWriter writer;
  return writer.write(value);
}

std::string writeCompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

const Json::Value* jsonMember(const Json::Value& object, std::string_view key) {
  if (!object.isObject()) return nullptr;
  // The key is passed as a begin/end pair because a string_view need not be NUL-terminated.
  const Json::Value* member = object.find(key.data(), key.data() + key.size());
  if (!member || member->isNull()) return nullptr;
  return member;
}

std::string jsonString(const Json::Value& object, std::string_view key, const std::string& fallback) {
  const Json::Value* member = jsonMember(object, key);
  // Numbers and booleans read in jsoncpp's text form: 5 reads as "5" and true as "true". Arrays
  // and objects give the fallback.
  if (member && (member->isString() || member->isNumeric() || member->isBool())) return member->asString();
  return fallback;
}

int32_t jsonInt(const Json::Value& object, std::string_view key, int32_t fallback) {
  const Json::Value* member = jsonMember(object, key);
  if (!member) return fallback;
  // The bool check comes first: true reads as 1 and false as 0.
  if (member->isBool()) return member->asBool() ? 1 : 0;
  if (member->isNumeric() && member->isConvertibleTo(Json::intValue)) return member->asInt();
  return fallback;
}

int64_t jsonInt64(const Json::Value& object, std::string_view key, int64_t fallback) {
  const Json::Value* member = jsonMember(object, key);
  if (!member) return fallback;
  if (member->isBool()) return member->asBool() ? 1 : 0;
  if (member->isInt64()) return member->asInt64();
  // A double is taken only when it fits a 32-bit int. For example, 1e10 falls back while 1e3 reads
  // as 1000.
  if (member->isDouble() && member->isConvertibleTo(Json::intValue)) return member->asInt64();
  return fallback;
}

bool jsonBool(const Json::Value& object, std::string_view key, bool fallback) {
  const Json::Value* member = jsonMember(object, key);
  if (!member) return fallback;
  if (member->isBool()) return member->asBool();
  // Any non-zero number is true, including 0.5 and -1.
  if (member->isNumeric()) return member->asDouble() != 0.0;
  return fallback;
}

bool readJsonString(const Json::Value& object, std::string_view key, std::string* out) {
  const Json::Value* member = jsonMember(object, key);
  // Unlike jsonString, a number or a boolean is refused here, and |out| is left untouched.
  if (!member || !member->isString()) return false;
  *out = member->asString();
  return true;
}

bool readJsonInt(const Json::Value& object, std::string_view key, int32_t* out) {
  const Json::Value* member = jsonMember(object, key);
  if (!member || !member->isInt()) return false;
  *out = member->asInt();
  return true;
}

bool readJsonUInt64(const Json::Value& object, std::string_view key, uint64_t* out) {
  const Json::Value* member = jsonMember(object, key);
  // A negative integer or a non-integral number fails here, so |out| keeps its old value.
  if (!member || !member->isUInt64()) return false;
  *out = member->asUInt64();
  return true;
}

}  // namespace base
