/*
 * Reads JSON text for tests through base::parseJson, turning bad input into a null value, and
 * picks the JSON object lines out of mixed output.
 */
#include "tests/support/json_text.h"

#include "base/json.h"

namespace test {

Json::Value parseJsonText(std::string_view text) {
  Json::Value value;
  if (!base::parseJson(text, &value)) return Json::Value();
  return value;
}

std::vector<Json::Value> jsonObjectLines(std::string_view text) {
  std::vector<Json::Value> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // With no further newline the rest of the text is the last line and the loop ends; "x\n{}"
    // gives the lines "x" and "{}".
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    Json::Value value;
    // Only lines whose first character is '{' are tried, so an indented object or a bare array is
    // skipped.
    if (!line.empty() && line.front() == '{' && base::parseJson(line, &value)) lines.push_back(std::move(value));
  }
  return lines;
}

}  // namespace test
