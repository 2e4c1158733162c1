#include "app/signalling/log_redaction.h"

#include <array>

#include "base/json.h"

namespace app {

namespace {

constexpr std::array<std::string_view, 8> kSecretKeys = {"userN",       "userS",      "userV",    "relayToken",
                                                         "remoteToken", "localToken", "password", "username"};
constexpr char kMask[] = "***";

// True when |text| may hold a secret key: by name, or spelled with a
// "\u" escape that only a full parse can read.
bool mentionsSecretKey(std::string_view text) {
  if (text.find("\\u") != std::string_view::npos) return true;
  for (std::string_view key : kSecretKeys) {
    if (text.find(key) != std::string_view::npos) return true;
  }
  return false;
}

size_t backslashesBefore(std::string_view text, size_t position) {
  size_t count = 0;
  while (position > count && text[position - count - 1] == '\\') ++count;
  return count;
}

size_t skipSpace(std::string_view text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
  return at;
}

// Where the value starting at |start| ends (one past it).
size_t valueEnd(std::string_view text, size_t start) {
  size_t escapes = 0;
  while (start + escapes < text.size() && text[start + escapes] == '\\') ++escapes;
  if (start + escapes < text.size() && text[start + escapes] == '"') {
    // A string quoted with |escapes| backslashes ends at the next quote with
    // exactly as many (quotes nested deeper carry more); at depth 0 any even
    // number of backslashes before a quote is not an escape of it.
    for (size_t at = start + escapes + 1; at < text.size(); ++at) {
      if (text[at] != '"') continue;
      size_t before = backslashesBefore(text, at);
      if (escapes == 0 ? before % 2 == 0 : before == escapes) return at + 1;
    }
    return text.size();
  }
  size_t at = start;
  int depth = 0;
  for (; at < text.size(); ++at) {
    char c = text[at];
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') {
      if (depth == 0) break;
      --depth;
    }
    if (depth == 0 && (c == ',' || c == '\n' || c == '\\')) break;
  }
  return at;
}

// Masks the value after each quoted secret key in any text, at any escaping
// level (a key inside a JSON text that is itself a string value is quoted as
// \"key\", one level deeper as \\\"key\\\", and so on). The mask is quoted
// at the key's own level, so a JSON text stays JSON. A string value never
// ends early: a quote inside it carries more backslashes than its closing
// quote, so at worst more than the value is masked.
// |exact| (when given) turns false where the scan cannot be sure to have
// masked exactly the value: an object or array as a secret's value, or a
// "\u" escape anywhere (a key could be spelled with one).
std::string redactByScan(std::string_view text, bool* exact = nullptr) {
  if (exact) *exact = text.find("\\u") == std::string_view::npos;
  std::string out;
  size_t copied = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t found = std::string_view::npos;
    std::string_view key;
    for (std::string_view candidate : kSecretKeys) {
      size_t position = text.find(candidate, at);
      if (position < found) {
        found = position;
        key = candidate;
      }
    }
    if (found == std::string_view::npos) break;
    size_t next = found + key.size();
    // The key must be a whole quoted name: "key" or \"key\" at any depth.
    bool quotedBefore = found > 0 && text[found - 1] == '"';
    size_t after = next;
    while (after < text.size() && text[after] == '\\') ++after;
    bool quotedAfter = after < text.size() && text[after] == '"';
    if (!quotedBefore || !quotedAfter) {
      at = found + 1;
      continue;
    }
    const size_t level = after - next;  // backslashes before the key's closing quote
    size_t colon = skipSpace(text, after + 1);
    if (colon >= text.size() || text[colon] != ':') {
      at = found + 1;
      continue;
    }
    size_t valueStart = skipSpace(text, colon + 1);
    if (exact && valueStart < text.size() && (text[valueStart] == '{' || text[valueStart] == '[')) *exact = false;
    size_t end = valueEnd(text, valueStart);
    const std::string quote = std::string(level, '\\') + '"';
    out.append(text.substr(copied, valueStart - copied));
    out.append(quote).append(kMask).append(quote);
    copied = end;
    at = end > found ? end : found + 1;
  }
  out.append(text.substr(copied));
  return out;
}

// Masks secrets inside |value|; true when anything changed.
bool redactValue(Json::Value& value);

bool redactString(Json::Value& value) {
  const std::string& text = value.asString();
  if (!mentionsSecretKey(text)) return false;
  Json::Value inner;
  if (base::parseJson(text, &inner) && (inner.isObject() || inner.isArray())) {
    if (!redactValue(inner)) return false;
    value = base::writeCompactJson(inner);
    return true;
  }
  std::string scanned = redactByScan(text);
  if (scanned == text) return false;
  value = scanned;
  return true;
}

bool redactValue(Json::Value& value) {
  bool changed = false;
  if (value.isObject()) {
    for (const std::string& name : value.getMemberNames()) {
      Json::Value& member = value[name];
      if (isSecretJsonKey(name)) {
        if (!(member.isString() && member.asString() == kMask)) {
          member = kMask;
          changed = true;
        }
      } else {
        changed = redactValue(member) || changed;
      }
    }
  } else if (value.isArray()) {
    for (Json::Value& element : value) changed = redactValue(element) || changed;
  } else if (value.isString()) {
    changed = redactString(value);
  }
  return changed;
}

}  // namespace

bool isSecretJsonKey(std::string_view key) {
  for (std::string_view secret : kSecretKeys) {
    if (key == secret) return true;
  }
  return false;
}

std::string redactSecrets(std::string_view text) {
  if (!mentionsSecretKey(text)) return std::string(text);
  // The scan is exact for what signalling texts hold (secrets with text or
  // number values) and keeps the text as it was; anything it cannot be sure
  // of goes through a full parse.
  bool exact = false;
  std::string scanned = redactByScan(text, &exact);
  if (exact) return scanned;
  Json::Value root;
  if (base::parseJson(text, &root) && (root.isObject() || root.isArray())) {
    if (!redactValue(root)) return std::string(text);
    return base::writeStyledJson(root);
  }
  return scanned;
}

}  // namespace app
