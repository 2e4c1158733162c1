/*
 * Thin wrappers over jsoncpp: a reader that accepts comments, the styled writer, and typed member
 * reads. Each read checks the member's type before converting it and returns the fallback
 * otherwise.
 */
#include "app/mqtt_json.h"

namespace app {

bool parseJson(std::string_view text, Json::Value* out) {
  Json::Reader reader(Json::Features::all());
  Json::Value value;
  if (!reader.parse(text.data(), text.data() + text.size(), value, false)) return false;
  *out = std::move(value);
  return true;
}

std::string writeStyledJson(const Json::Value& value) {
  Json::StyledWriter writer;
  return writer.write(value);
}

const Json::Value* jsonMember(const Json::Value& object, const char* key) {
  if (!object.isObject()) return nullptr;
  const Json::Value* member = object.find(key, key + std::char_traits<char>::length(key));
  if (!member || member->isNull()) return nullptr;
  return member;
}

std::string jsonString(const Json::Value& object, const char* key, const std::string& fallback) {
  const Json::Value* member = jsonMember(object, key);
  if (!member) return fallback;
  if (member->isString() || member->isNumeric() || member->isBool()) return member->asString();
  return fallback;
}

int32_t jsonInt(const Json::Value& object, const char* key, int32_t fallback) {
  const Json::Value* member = jsonMember(object, key);
  if (!member) return fallback;
  if (member->isBool()) return member->asBool() ? 1 : 0;
  // isConvertibleTo rejects numbers outside the int range; for example, 3000000000 falls back
  // instead of reaching asInt.
  if (member->isNumeric() && member->isConvertibleTo(Json::intValue)) return member->asInt();
  return fallback;
}

bool jsonBool(const Json::Value& object, const char* key, bool fallback) {
  const Json::Value* member = jsonMember(object, key);
  if (!member) return fallback;
  if (member->isBool()) return member->asBool();
  // Any non-zero number, including a fraction such as 0.5, reads as true.
  if (member->isNumeric()) return member->asDouble() != 0.0;
  return fallback;
}

}  // namespace app
