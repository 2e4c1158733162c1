/*
 * Reads cloud answers leniently: parse accepts JSON with comments, and each typed reader first
 * goes through member(), which turns a non-object, a missing key or a null into "absent" before
 * any type test.
 */
#include "cloud/cloud_json.h"

#include <memory>

namespace cloudjson {

namespace {

const Json::Value* member(const Json::Value& object, const char* key) {
  if (!object.isObject()) return nullptr;
  // Looks the key up by its character range, so a missing key gives null without inserting
  // anything into the object.
  const Json::Value* value = object.find(key, key + std::char_traits<char>::length(key));
  return value && !value->isNull() ? value : nullptr;
}

}  // namespace

bool parse(std::string_view text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  // |out| is replaced only on success; a failed parse leaves the caller's value as it was.
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return false;
  *out = std::move(value);
  return true;
}

std::string styled(const Json::Value& value) { return value.toStyledString(); }

std::string text(const Json::Value& object, const char* key, const std::string& fallback) {
  const Json::Value* value = member(object, key);
  // Numbers and booleans come back in text form, so 5 gives "5" and true gives "true"; arrays and
  // objects give the fallback.
  if (value && (value->isString() || value->isNumeric() || value->isBool())) return value->asString();
  return fallback;
}

int32_t int32(const Json::Value& object, const char* key, int32_t fallback) {
  const Json::Value* value = member(object, key);
  if (!value) return fallback;
  if (value->isBool()) return value->asBool() ? 1 : 0;
  // The range check sends a value beyond 32 bits, such as 3000000000, to the fallback instead of
  // converting it.
  if (value->isNumeric() && value->isConvertibleTo(Json::intValue)) return value->asInt();
  return fallback;
}

int64_t int64(const Json::Value& object, const char* key, int64_t fallback) {
  const Json::Value* value = member(object, key);
  if (!value) return fallback;
  if (value->isBool()) return value->asBool() ? 1 : 0;
  if (value->isInt64()) return value->asInt64();
  if (value->isDouble() && value->isConvertibleTo(Json::intValue)) return value->asInt64();
  return fallback;
}

// Boolean true counts as 1 here, while the text "1" or the number 2 gives false.
bool isOne(const Json::Value& object, const char* key) { return int64(object, key, 0) == 1; }

}  // namespace cloudjson
