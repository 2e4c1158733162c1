#include "tests/support/json_text.h"

#include "base/json.h"

namespace test {

Json::Value parseJsonText(std::string_view text) {
  Json::Value value;
  if (!base::parseJson(text, &value)) return Json::Value();
  return value;
}

}  // namespace test
