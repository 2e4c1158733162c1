#include "app/main_window/verify_code.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace app {
namespace {

TEST(VerifyCodeTest, GeneratedCodesAlternateLettersAndDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string code = generateVerifyCode();
    // No "l" or "o" among the letters, no "0" among the digits.
    ASSERT_THAT(code, ::testing::MatchesRegex("[a-km-np-z][1-9][a-km-np-z][1-9][a-km-np-z][1-9]"));
    seen.insert(code);
  }
  // From a random source: two hundred codes are not a few repeated.
  EXPECT_GT(seen.size(), 150u);
}

TEST(VerifyCodeTest, EachPositionChoosesFromItsWholeAlphabet) {
  std::string letters, digits;
  for (std::size_t i = 0; i < 24; ++i) letters += generateVerifyCode(1, [i](std::size_t) { return i; });
  for (std::size_t i = 0; i < 9; ++i) digits += generateVerifyCode(2, [i](std::size_t) { return i; }).substr(1);
  EXPECT_EQ(letters, "abcdefghijkmnpqrstuvwxyz");
  EXPECT_EQ(digits, "123456789");
  // The alphabet's size is what the random source is asked for.
  std::vector<std::size_t> bounds;
  generateVerifyCode(4, [&bounds](std::size_t bound) {
    bounds.push_back(bound);
    return std::size_t{0};
  });
  EXPECT_THAT(bounds, ::testing::ElementsAre(24u, 9u, 24u, 9u));
  EXPECT_EQ(generateVerifyCode(0), "");
}

TEST(VerifyCodeTest, TypingKeepsOnlyAsciiLettersAndDigitsInOrder) {
  struct Case {
    const char* typed;
    const char* kept;
  } cases[] = {{"ab-12", "ab12"}, {"a b\t1", "ab1"}, {"--", ""}, {"Zz09", "Zz09"}, {"密码x1", "x1"}, {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(keepLettersAndDigits(c.typed), c.kept) << c.typed;
}

TEST(VerifyCodeTest, AnEditedPasswordNeedsSixCharactersALetterAndADigit) {
  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {
      {"ab12c", false},    // five characters
      {"abcdef", false},   // letters only
      {"123456", false},   // digits only
      {"", false},         // empty
      {"------", false},   // the placeholder
      {"Zz1234", true},    // upper and lower case with digits
      {"a1b2c3d4", true},  // longer is fine
  };
  for (const Case& c : cases) EXPECT_EQ(isAcceptableVerifyCode(c.text, "------"), c.accepted) << c.text;
}

}  // namespace
}  // namespace app
