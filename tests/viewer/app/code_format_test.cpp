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
      {"123 456 789", "123456789"},         {"123-456-789", "123456789"},     {"123456789", "123456789"},
      {"  987 654 321 ", "987654321"},      {"\t000-000-001\n", "000000001"}, {"", std::nullopt},
      {"12345678", std::nullopt},            // eight digits
      {"1234567890", std::nullopt},          // ten digits
      {"123 456 7890", std::nullopt},        // last group too long
      {"12 3456 789", std::nullopt},         // separators in the wrong places
      {"123-456 789", std::nullopt},         // mixed separators
      {"123  456 789", std::nullopt},        // doubled separator
      {"123 456 789 ", "123456789"},         // a trailing blank is trimmed
      {"12a456789", std::nullopt},           // a letter
      {"１２３４５６７８９", std::nullopt},  // full-width digits are not the PC's
      {"123.456.789", std::nullopt},        {"-123456789", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeCode(QString::fromUtf8(c.typed)), c.digits) << "typed: \"" << c.typed << "\"";
  }
}

TEST(CodeFormatTest, ShowsNineDigitsInGroupsOfThree) {
  EXPECT_EQ(formatCode("123456789"), QStringLiteral("123 456 789"));
  EXPECT_EQ(formatCode("000000001"), QStringLiteral("000 000 001"));
  // Anything else is left as it is.
  EXPECT_EQ(formatCode("1234"), QStringLiteral("1234"));
  EXPECT_EQ(formatCode(""), QString());
}

TEST(CodeFormatTest, RejectsVeryLongInputWithoutLookingAtIt) {
  EXPECT_EQ(normalizeCode(QString(100000, u'1')), std::nullopt);
}

}  // namespace
