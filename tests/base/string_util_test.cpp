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

std::string repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(StringUtil, Utf8PrefixNeverEndsInsideACharacter) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes
  struct Case {
    std::string text;
    size_t maxBytes;
    std::string want;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"中文", 6, "中文"},
      {"中文", 5, "中"},
      {"中文", 4, "中"},
      {"中文", 3, "中"},
      {"中文", 2, ""},
      {"a中", 2, "a"},
      {"é", 1, ""},
      {emoji + "x", 3, ""},
      {emoji + "x", 4, emoji},
      // Bytes that are not UTF-8 are cut where asked.
      {"\x80\x80\x80\x80\x80", 2, "\x80\x80"},
      {"a\xFF"
       "b",
       2, "a\xFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::utf8Prefix(c.text, c.maxBytes), c.want) << c.text << " / " << c.maxBytes;
  }
}

// The three name cuts of the windows: PC names (30: 16 or 15), other devices
// (24: 10 or 11) and the approval box (80: 40 or 39).
TEST(StringUtil, ShortenByBytesKeepsParityAndCharacters) {
  struct Case {
    std::string text;
    size_t limit, even, odd;
    std::string want;
  } cases[] = {
      {"", 30, 16, 15, ""},
      {repeat("a", 30), 30, 16, 15, repeat("a", 30)},
      {repeat("a", 31), 30, 16, 15, repeat("a", 15) + "..."},
      {repeat("a", 32), 30, 16, 15, repeat("a", 16) + "..."},
      {repeat("中", 10), 30, 16, 15, repeat("中", 10)},         // 30 bytes: fits
      {repeat("中", 11), 30, 16, 15, repeat("中", 5) + "..."},  // 33 bytes: 15 is a boundary
      {repeat("中", 12), 30, 16, 15, repeat("中", 5) + "..."},  // 36 bytes: 16 falls inside the 6th
      {"a" + repeat("中", 10), 30, 16, 15, "a" + repeat("中", 4) + "..."},
      {repeat("b", 25), 24, 10, 11, repeat("b", 11) + "..."},
      {repeat("b", 26), 24, 10, 11, repeat("b", 10) + "..."},
      {repeat("中", 9), 24, 10, 11, repeat("中", 3) + "..."},   // 27 bytes: 11 falls inside the 4th
      {repeat("中", 10), 24, 10, 11, repeat("中", 3) + "..."},  // 30 bytes: 10 falls inside the 4th
      {repeat("c", 81), 80, 40, 39, repeat("c", 39) + "..."},
      {repeat("c", 82), 80, 40, 39, repeat("c", 40) + "..."},
      {repeat("中", 27), 80, 40, 39, repeat("中", 13) + "..."},  // 81 bytes: 39 is a boundary
      {repeat("中", 28), 80, 40, 39, repeat("中", 13) + "..."},  // 84 bytes: 40 falls inside the 14th
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::shortenByBytes(c.text, c.limit, c.even, c.odd), c.want) << c.text;
  }
}

TEST(StringUtilTest, PrintableForLogEscapesControlsAndKeepsText) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"Controller", "Controller"},
      {"中文名字", "中文名字"},
      {"a\nb", "a\\x0Ab"},  // a forged second log line
      {"a\r\n] INFO fake", "a\\x0D\\x0A] INFO fake"},
      {std::string("x\0y", 3), "x\\x00y"},
      {"\x1b[31mred", "\\x1B[31mred"},
      {"del\x7f", "del\\x7F"},
      {"", ""},
      // C1 controls: NEL (U+0085) is a line break to many log viewers, CSI
      // (U+009B) starts an escape sequence on some terminals.
      {"a\u0085] INFO fake", "a\\u0085] INFO fake"},
      {"\u009B31mred\u0080", "\\u009B31mred\\u0080"},
      {"\u00A0\u00E9", "\u00A0\u00E9"},  // the first characters past C1 are kept
      // Line and paragraph separators.
      {"a\u2028b\u2029c", "a\\u2028b\\u2029c"},
      // Bidirectional controls would show the rest of the line reversed:
      // "Alice" + RLO + "txt.exe" reads as "Aliceexe.txt".
      {"Alice\u202Etxt.exe", "Alice\\u202Etxt.exe"},
      {"\u202A\u202B\u202C\u202D", "\\u202A\\u202B\\u202C\\u202D"},
      {"\u2066x\u2067y\u2068z\u2069", "\\u2066x\\u2067y\\u2068z\\u2069"},
      {"\u200E\u200F\u061C", "\\u200E\\u200F\\u061C"},
      {"\u2027\u202F\u2065\u206A", "\u2027\u202F\u2065\u206A"},  // their neighbours are kept
      // Bytes that are not UTF-8: a lone C1 byte, a truncated or overlong
      // sequence, an encoded surrogate.
      {"\x85x", "\\x85x"},
      {"\xE2\x80", "\\xE2\\x80"},
      {"\xC0\x8A", "\\xC0\\x8A"},
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::printableForLog(c.text), c.want) << c.want;
  }
}

TEST(StringUtilTest, PrintableForLogCapsTextAtACharacterBoundary) {
  const std::string han = "中";  // three bytes
  struct Case {
    std::string text;
    size_t maxBytes;
    std::string want;
  };
  const Case cases[] = {
      {std::string(256, 'a'), base::kLoggedPeerTextMaxBytes, std::string(256, 'a')},
      {std::string(257, 'a'), base::kLoggedPeerTextMaxBytes, std::string(256, 'a') + "..."},
      {std::string(100000, 'a'), base::kLoggedPeerTextMaxBytes, std::string(256, 'a') + "..."},
      {"a" + han + han, 3, "a..."},             // the cut falls inside the first 中
      {"a" + han + han, 4, "a" + han + "..."},  // right after it
      {"ab\n" + han, 3, "ab\\x0A..."},          // cut first, then escaped
      {std::string(5000, 'b'), base::kLogWholeText, std::string(5000, 'b')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::printableForLog(c.text, c.maxBytes), c.want) << c.text.substr(0, 20);
  }
  // The default cap applies when none is given.
  EXPECT_EQ(base::printableForLog(std::string(300, 'z')), std::string(256, 'z') + "...");
}

TEST(StringUtilTest, IsolateBidiTextWrapsOnlyTextThatChangesDirection) {
  const std::string fsi = "\u2068", pdi = "\u2069";
  struct Case {
    const char* what;
    std::string text;
    bool isolated;
  };
  const Case cases[] = {
      {"ASCII", "Alice-PC", false},
      {"Chinese", "小米手机", false},
      {"empty", "", false},
      {"not UTF-8", "\xFF\xFE" "ab", false},
      {"Hebrew", "\u05E9\u05DC\u05D5\u05DD", true},
      {"Arabic inside Latin", "PC-\u0645\u0631\u062D\u0628\u0627", true},
      {"Arabic presentation form", "\uFEFBx", true},
      {"right-to-left override", "Alice\u202E", true},
      {"left-to-right embedding", "\u202Ax", true},
      {"right-to-left isolate", "\u2067x", true},
      {"right-to-left mark", "x\u200F", true},
      {"a supplementary-plane RTL letter (Phoenician)", "\U00010900", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(base::isolateBidiText(c.text), c.isolated ? fsi + c.text + pdi : c.text);
  }
}

}  // namespace
