#include "viewer/app/code_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using viewer::ui::formatCode;
using viewer::ui::normalizeCode;

TEST(CodeFormatTest, AcceptsTheWaysPeopleWriteTheCodeAndNothingElse) {
  const struct {
    const char* typed;
    std::optional<std::string> digits;
  } cases[] = {
      // clang-format off
      {"123 456 789", "123456789"},
      {"123-456-789", "123456789"},
      {"123456789", "123456789"},
      {"  987 654 321 ", "987654321"},      // pasted with blanks around
      {"\t000-000-001\n", "000000001"},
      {"12 3456 789", "123456789"},         // grouped otherwise: still the nine digits
      {"123-456 789", "123456789"},         // mixed separators
      {"", std::nullopt},
      {"12345678", std::nullopt},           // eight digits
      {"1234567890", std::nullopt},         // ten digits
      {"123 456 7890", std::nullopt},       // ten digits, grouped
      {"123  456 789", std::nullopt},       // a doubled separator
      {"123 456 789-", std::nullopt},       // a trailing separator
      {"-123456789", std::nullopt},         // a leading one
      {"12a456789", std::nullopt},          // a letter
      {"１２３４５６７８９", std::nullopt},  // full-width digits are not the PC's
      {"123.456.789", std::nullopt},
      // clang-format on
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeCode(QString::fromUtf8(c.typed)), c.digits) << "typed: \"" << c.typed << "\"";
  }
}

TEST(CodeFormatTest, ShowsNineDigitsInGroupsOfThree) {
  EXPECT_EQ(formatCode("123456789"), QStringLiteral("123 456 789"));
  EXPECT_EQ(formatCode("000000001"), QStringLiteral("000 000 001"));
  EXPECT_EQ(formatCode(""), QString());
}

TEST(CodeFormatTest, RejectsVeryLongInputWithoutLookingAtIt) {
  EXPECT_EQ(normalizeCode(QString(100000, u'1')), std::nullopt);
}

}  // namespace
