// JSON texts in tests: what a test reads back from a peer or a file, read
// with the program's own reader. A text that is not JSON gives a null value,
// which fails whatever member check the test makes next.
#pragma once

#include <string_view>
#include <vector>

#include <json/json.h>

namespace test {

Json::Value parseJsonText(std::string_view text);

// The lines of |text| that read as JSON objects, in order; every other line
// (a program's plain output between its JSON answers) is skipped.
std::vector<Json::Value> jsonObjectLines(std::string_view text);

}  // namespace test
