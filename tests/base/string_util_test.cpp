#include "base/files/string_util.h"

#include <gtest/gtest.h>

namespace {

using base::collapseWhitespace;
using base::trimWhitespace;

TEST(StringUtil, Utf16AndUtf8RoundTrip) {
  std::u16string wide = u"a\u00e9\u4e2d\U0001F600";
  std::string narrow = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
  EXPECT_EQ(base::utf8FromUtf16(wide), narrow);
  EXPECT_EQ(base::utf16FromUtf8(narrow), wide);
  EXPECT_EQ(base::utf16FromLocal8Bit(narrow), wide);
  EXPECT_EQ(base::utf8FromUtf16(u""), "");
}

TEST(StringUtil, InvalidInputBecomesReplacementCharacter) {
  EXPECT_EQ(base::utf8FromUtf16(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(base::utf16FromUtf8("a\xFF"
                                "b"),
            u"a\uFFFDb");
  EXPECT_EQ(base::utf16FromUtf8("\xE4\xB8"), u"\uFFFD\uFFFD");  // cut sequence
  EXPECT_EQ(base::utf16FromUtf8("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong
}

TEST(StringUtil, ToLowerInvariantIsUnicodeAware) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"PROCESS_Type", u"process_type"}, {u"\u00C0\u0391\u0410", u"\u00E0\u03B1\u0430"},  // Latin, Greek, Cyrillic
      {u"\uFF21\u212A", u"\uFF41k"},                                                       // full-width A, Kelvin sign
      {u"\U00010400", u"\U00010428"},                                                      // Deseret, outside the BMP
      {u"\u4e2d1-_=", u"\u4e2d1-_="},                                                      // nothing to lower
  };
  for (const auto& c : cases) {
    std::u16string lowered = base::toLowerInvariant(c.in);
    EXPECT_EQ(lowered, c.out) << base::utf8FromUtf16(c.in);
    EXPECT_EQ(lowered.size(), c.in.size());
  }
  EXPECT_EQ(base::toLowerInvariant(std::string_view("\xC3\x80X")), "\xC3\xA0x");
}

// Every one of the 25 white-space code points, and close neighbours that are not.
TEST(StringUtil, WhitespaceSetHasExactly25CodePoints) {
  int count = 0;
  for (char32_t c = 0; c < 0x10000; ++c) count += base::isUnicodeWhitespace(c) ? 1 : 0;
  EXPECT_EQ(count, 25);
  for (char32_t c : {0x09, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000})
    EXPECT_TRUE(base::isUnicodeWhitespace(c)) << std::hex << static_cast<unsigned>(c);
  for (char32_t c : {0x08, 0x0E, 0x200B, 0xFEFF, 0x180E})
    EXPECT_FALSE(base::isUnicodeWhitespace(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(StringUtil, TrimWhitespace) {
  const std::u16string text = u"\u3000\t a b \u00A0\n";
  EXPECT_EQ(trimWhitespace(text, base::TRIM_ALL), u"a b");
  EXPECT_EQ(trimWhitespace(text, base::TRIM_LEADING), u"a b \u00A0\n");
  EXPECT_EQ(trimWhitespace(text, base::TRIM_TRAILING), u"\u3000\t a b");
  EXPECT_EQ(trimWhitespace(text, base::TRIM_NONE), text);
  EXPECT_EQ(trimWhitespace(u" \u2028\u205F ", base::TRIM_LEADING), u"");
  EXPECT_EQ(trimWhitespace(u"", base::TRIM_ALL), u"");
  // The UTF-8 form keeps the same rules.
  EXPECT_EQ(trimWhitespace(std::string_view("\xE3\x80\x80 a\xC2\xA0"
                                            "b \xC2\xA0"),
                           base::TRIM_ALL),
            "a\xC2\xA0"
            "b");
  EXPECT_EQ(trimWhitespace(std::string_view(" x "), base::TRIM_LEADING), "x ");
  EXPECT_EQ(trimWhitespace(std::string_view(" \t"), base::TRIM_TRAILING), "");
}

TEST(StringUtil, CollapseWhitespace) {
  struct Case {
    std::u16string in;
    bool dropLineBreakRuns;
    std::u16string out;
  } cases[] = {
      {u"  a   b\t\tc  ", false, u"a b c"},
      {u"a\r\nb", false, u"a b"},
      {u"a\r\nb", true, u"ab"},
      {u"a \n b  c\n", true, u"ab c"},
      {u"\u3000a\u2003\u2003b\u205F", false, u"a b"},
      {u"   ", false, u""},
      {u"\n", true, u""},
      {u"", true, u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collapseWhitespace(c.in, c.dropLineBreakRuns), c.out) << base::utf8FromUtf16(c.in);
    EXPECT_EQ(collapseWhitespace(std::string_view(base::utf8FromUtf16(c.in)), c.dropLineBreakRuns),
              base::utf8FromUtf16(c.out));
  }
}

TEST(StringUtil, StringPrintf) {
  EXPECT_EQ(base::stringPrintf("%s-%04d (0x%lX)", "x", 7, 255ul), "x-0007 (0xFF)");
  std::string longText(2000, 'y');
  EXPECT_EQ(base::stringPrintf("%s!", longText.c_str()), longText + "!");
  EXPECT_EQ(base::stringPrintf("%s", ""), "");
}

}  // namespace
