/*
 * Converts between UTF-8, UTF-16 and code points, and builds text helpers on those decoders:
 * lowering that keeps each code point's UTF-16 width, trimming and collapsing white space, cutting
 * UTF-8 on character boundaries, printf into std::string, and two log helpers. There are two UTF-8
 * decoders. The first replaces each bad byte with U+FFFD and moves on one byte; the second reports
 * length 0, so printableForLog can escape that byte instead.
 */
#include "base/files/string_util.h"

#include <locale.h>
#include <wctype.h>

#include <cstdio>
#include <utility>
#include <vector>

namespace base {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at |pos| and advances past it; an invalid or cut
// sequence yields U+FFFD and consumes one byte.
char32_t decodeUtf8(std::string_view text, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  size_t length;
  char32_t cp;
  char32_t minimum;
  // The lead byte's prefix gives the length, and its low bits start the code point. For E2 82 AC:
  // cp = 0x2, then 0x82, then 0x20AC.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  // A sequence cut short by the end of the text consumes only its lead byte, so the bytes after it
  // are read again as characters of their own.
  if (pos + length > text.size()) {
    ++pos;
    return kReplacement;
  }
  for (size_t i = 1; i < length; ++i) {
    unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF and surrogates.
  // Each of these consumes one byte.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += length;
  return cp;
}

// Expects a Unicode scalar value; the callers pass decoder output or U+FFFD.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void appendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // Example: U+1F600 minus 0x10000 is 0xF600; the top ten bits give 0xD83D and the low ten bits
    // give 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The C.UTF-8 locale carries the full Unicode simple case tables; without it
// only ASCII is lowered.
locale_t unicodeLocale() {
  // The locale is created once per process; a null result is kept as well, so it is never tried
  // again.
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

char32_t lowerCodePoint(char32_t cp) {
  locale_t locale = unicodeLocale();
  if (!locale) return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
  wint_t lowered = towlower_l(static_cast<wint_t>(cp), locale);
  // A result outside the scalar range is not used; the code point stays as it was.
  if (lowered > 0x10FFFF || (lowered >= 0xD800 && lowered <= 0xDFFF)) return cp;
  return static_cast<char32_t>(lowered);
}

bool isLineBreak(char32_t c) { return c == '\n' || c == '\r'; }

// Collapses white space over any text whose code points a |next| function
// yields one at a time; |emit| copies a non-white code point's original units.
template <typename Text, typename Next, typename Emit>
Text collapseImpl(size_t size, bool trimSequencesWithLineBreaks, Next next, Emit emit) {
  Text result;
  result.reserve(size);
  bool inWhitespace = true;    // leading white space is dropped
  bool alreadyTrimmed = true;  // ...without leaving a space behind
  size_t pos = 0;
  while (pos < size) {
    size_t start = pos;
    char32_t c = next(pos);
    if (isUnicodeWhitespace(c)) {
      if (!inWhitespace) {
        inWhitespace = true;
        result.push_back(' ');
      }
      // A line break inside a run removes the one space that run emitted; alreadyTrimmed stops a
      // second pop. With the flag, "a \n b" becomes "ab", and without it "a b".
      if (trimSequencesWithLineBreaks && !alreadyTrimmed && isLineBreak(c)) {
        alreadyTrimmed = true;
        result.pop_back();
      }
    } else {
      inWhitespace = false;
      alreadyTrimmed = false;
      emit(result, start, pos);
    }
  }
  // Drops the space of a trailing run unless a line break has already removed it.
  if (inWhitespace && !alreadyTrimmed) result.pop_back();
  return result;
}

char32_t nextUtf16(std::u16string_view text, size_t& pos) {
  char16_t unit = text[pos++];
  // Only a high surrogate followed by a low one combines. A lone surrogate comes back as its own
  // unit value, which callers test for.
  if (isHighSurrogate(unit) && pos < text.size() && isLowSurrogate(text[pos])) {
    char32_t cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[pos] - 0xDC00);
    ++pos;
    return cp;
  }
  return unit;
}

}  // namespace

std::string utf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = nextUtf16(text, pos);
    // A lone surrogate cannot be encoded in UTF-8 and becomes U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacement;  // lone surrogate
    appendUtf8(out, cp);
  }
  return out;
}

std::u16string utf16FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) appendUtf16(out, decodeUtf8(text, pos));
  return out;
}

std::u16string utf16FromLocal8Bit(std::string_view text) { return utf16FromUtf8(text); }

std::u16string toLowerInvariant(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    char32_t cp = nextUtf16(text, pos);
    char32_t lowered = lowerCodePoint(cp);
    // Keep the length in UTF-16 units: a mapping that would change it is not taken.
    bool sameWidth = (cp >= 0x10000) == (lowered >= 0x10000);
    // Lone surrogates are copied as they are.
    if (sameWidth && !(cp >= 0xD800 && cp <= 0xDFFF)) {
      appendUtf16(out, lowered);
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::string toLowerInvariant(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    char32_t cp = decodeUtf8(text, pos);
    // A U+FFFD that consumed one byte is a decode failure, because a real U+FFFD takes three
    // bytes. Other characters are encoded again after lowering, with no width rule, so the byte
    // length may change.
    if (cp == kReplacement && pos - start == 1) {
      out.append(text.substr(start, 1));  // keep undecodable bytes as they are
    } else {
      appendUtf8(out, lowerCodePoint(cp));
    }
  }
  return out;
}

bool isUnicodeWhitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u16string trimWhitespace(std::u16string_view text, TrimPositions positions) {
  size_t begin = 0;
  size_t end = text.size();
  // Every white-space code point is in the BMP, so units can be tested alone.
  if (positions & TRIM_LEADING) {
    while (begin < end && isUnicodeWhitespace(text[begin])) ++begin;
  }
  if (positions & TRIM_TRAILING) {
    while (end > begin && isUnicodeWhitespace(text[end - 1])) --end;
  }
  return std::u16string(text.substr(begin, end - begin));
}

std::string trimWhitespace(std::string_view text, TrimPositions positions) {
  size_t pos = 0;
  size_t firstKept = text.size();  // start of the first non-white code point
  size_t lastKeptEnd = 0;          // end of the last non-white code point
  // Decodes whole code points, so multi-byte spaces such as U+3000 are trimmed too. Only the
  // boundaries of the first and last non-white code points are recorded.
  while (pos < text.size()) {
    size_t start = pos;
    char32_t c = decodeUtf8(text, pos);
    if (!isUnicodeWhitespace(c)) {
      if (firstKept == text.size()) firstKept = start;
      lastKeptEnd = pos;
    }
  }
  if (firstKept == text.size()) {  // only white space (or nothing)
    // On text made only of white space, any requested trimming returns "", while TRIM_NONE copies
    // the text.
    return (positions == TRIM_NONE) ? std::string(text) : std::string();
  }
  size_t begin = (positions & TRIM_LEADING) ? firstKept : 0;
  size_t end = (positions & TRIM_TRAILING) ? lastKeptEnd : text.size();
  return std::string(text.substr(begin, end - begin));
}

std::u16string collapseWhitespace(std::u16string_view text, bool trimSequencesWithLineBreaks) {
  return collapseImpl<std::u16string>(
      text.size(), trimSequencesWithLineBreaks, [&](size_t& pos) { return nextUtf16(text, pos); },
      [&](std::u16string& out, size_t from, size_t to) { out.append(text.substr(from, to - from)); });
}

std::string collapseWhitespace(std::string_view text, bool trimSequencesWithLineBreaks) {
  return collapseImpl<std::string>(
      text.size(), trimSequencesWithLineBreaks, [&](size_t& pos) { return decodeUtf8(text, pos); },
      [&](std::string& out, size_t from, size_t to) { out.append(text.substr(from, to - from)); });
}

std::string_view utf8Prefix(std::string_view text, size_t maxBytes) {
  if (maxBytes >= text.size()) return text;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  // Find the lead byte of the character that byte |maxBytes| belongs to: at
  // most three continuation bytes back.
  size_t lead = maxBytes;
  while (lead > 0 && maxBytes - lead < 3 && (byte(lead) & 0xC0) == 0x80) --lead;
  unsigned char b = byte(lead);
  size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
  // A character that starts before the cut and runs past it goes whole.
  bool straddles = lead < maxBytes && lead + length > maxBytes;
  // Example: "a€b" is 61 E2 82 AC 62. With maxBytes 2, byte 2 is a continuation byte, the lead is
  // at 1, and the 3-byte character runs past the cut, so the result is "a". With maxBytes 4 the
  // result is "a€".
  return text.substr(0, straddles ? lead : maxBytes);
}

std::string shortenByBytes(std::string_view text, size_t limit, size_t keepIfEven, size_t keepIfOdd) {
  if (text.size() <= limit) return std::string(text);
  // Length parity chooses the keep count; the result is at most keep + 3 bytes.
  size_t keep = text.size() % 2 == 0 ? keepIfEven : keepIfOdd;
  std::string out(utf8Prefix(text, keep));
  out += "...";
  return out;
}

std::string stringPrintfV(const char* format, va_list args) {
  if (!format) return {};
  char stackBuffer[512];
  va_list copy;
  va_copy(copy, args);
  // vsnprintf consumes a va_list, so every pass uses its own copy. The first pass fills the
  // 512-byte stack buffer and reports the full length; a longer result is formatted a second time
  // into an exact heap buffer.
  int length = vsnprintf(stackBuffer, sizeof(stackBuffer), format, copy);
  va_end(copy);
  // An encoding error and an empty result both give "".
  if (length <= 0) return {};
  if (static_cast<size_t>(length) < sizeof(stackBuffer)) return std::string(stackBuffer, length);
  std::vector<char> heapBuffer(static_cast<size_t>(length) + 1);
  va_copy(copy, args);
  int written = vsnprintf(heapBuffer.data(), heapBuffer.size(), format, copy);
  va_end(copy);
  if (written != length) return {};
  return std::string(heapBuffer.data(), length);
}

std::string stringPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string result = stringPrintfV(format, args);
  va_end(args);
  return result;
}

namespace {

// The code point of the well-formed UTF-8 character at the start of |text|
// and its length; length 0 when the bytes there are not one.
std::pair<char32_t, size_t> decodeUtf8(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  char32_t code = 0;
  char32_t minimum = 0;
  // Leads C0, C1 and F5 and above are rejected at once; they can never start a well-formed
  // character.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    return {0, 0};
  }
  if (text.size() < length) return {0, 0};
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0, 0};
    code = (code << 6) | (byte(i) & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
  return {code, length};
}

// Characters that change how a line reads without showing themselves.
bool isInvisibleControl(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Right-to-left letters (Hebrew, Arabic, Syriac, Thaana, NKo, Samaritan,
// Mandaic and their presentation forms; the historic scripts of the
// supplementary planes) and the controls that change direction.
bool changesDirection(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFE) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF) || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string isolateBidiText(std::string_view text) {
  bool bidi = false;
  // The scan stops at the first character that changes direction and steps over invalid bytes one
  // at a time.
  for (size_t at = 0; at < text.size() && !bidi;) {
    const auto [code, length] = decodeUtf8(text.substr(at));
    bidi = length > 0 && changesDirection(code);
    at += length > 0 ? length : 1;
  }
  if (!bidi) return std::string(text);
  // Surrounds the text with U+2068 and U+2069 so that the rest of the log line keeps its own
  // direction.
  return "\u2068" + std::string(text) + "\u2069";
}

std::string printableForLog(std::string_view text, size_t maxBytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const bool cut = text.size() > maxBytes;
  // The cut is made on a character boundary before escaping. Escapes lengthen the output, so it
  // can exceed maxBytes.
  if (cut) text = utf8Prefix(text, maxBytes);
  std::string out;
  out.reserve(text.size() + (cut ? 3 : 0));
  size_t at = 0;
  while (at < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    // Printable ASCII is copied as it is. Bytes below 0x20 and 0x7F skip decoding and become \xNN,
    // for example a tab becomes \x09. Invalid UTF-8 also becomes \xNN.
    if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
      ++at;
      continue;
    }
    const auto [code, length] = byte < 0x80 ? std::pair<char32_t, size_t>{0, 0} : decodeUtf8(text.substr(at));
    if (length == 0) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
      ++at;
    } else if (isInvisibleControl(code)) {
      out += stringPrintf("\\u%04X", static_cast<unsigned>(code));
      at += length;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  if (cut) out += "...";
  return out;
}

}  // namespace base
