// Text conversions, invariant lower-casing, white-space trimming/collapsing
// and printf-style formatting.
//
// Wide text is UTF-16 in std::u16string; 8-bit text is UTF-8 in std::string.
// The system's "local 8-bit" (ANSI) code page is UTF-8 on Linux, so
// utf16FromLocal8Bit is the UTF-8 decoder. Invalid input (a lone surrogate, a
// broken UTF-8 sequence) is replaced by U+FFFD rather than failing, as the
// Windows converters do without their strict flags.
//
// Pure functions: callable from any thread.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace base {

std::string utf8FromUtf16(std::u16string_view text);
std::u16string utf16FromUtf8(std::string_view text);
std::u16string utf16FromLocal8Bit(std::string_view text);

// Simple (one-to-one) Unicode lower-case mapping of every code point, the
// result having the same length as |text|. Not locale-dependent (no Turkish
// dotless i rules).
std::u16string toLowerInvariant(std::u16string_view text);
// The same over UTF-8 text.
std::string toLowerInvariant(std::string_view text);

// The 25 Unicode white-space code points: U+0009-U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool isUnicodeWhitespace(char32_t c);

enum TrimPositions {
  TRIM_NONE = 0,
  TRIM_LEADING = 1 << 0,
  TRIM_TRAILING = 1 << 1,
  TRIM_ALL = TRIM_LEADING | TRIM_TRAILING,
};

// Removes white space from the chosen ends; text made only of white space
// becomes empty.
std::u16string trimWhitespace(std::u16string_view text, TrimPositions positions);
std::string trimWhitespace(std::string_view text, TrimPositions positions);

// Every run of white space inside the text becomes one space; leading and
// trailing runs go. With |trimSequencesWithLineBreaks| a run holding a line
// feed or carriage return is removed entirely instead.
std::u16string collapseWhitespace(std::u16string_view text, bool trimSequencesWithLineBreaks);
std::string collapseWhitespace(std::string_view text, bool trimSequencesWithLineBreaks);

// The longest prefix of |text| with at most |maxBytes| bytes that does not
// end inside a UTF-8 character. Bytes that are not valid UTF-8 count as
// characters of their own, so garbage is cut where asked.
std::string_view utf8Prefix(std::string_view text, size_t maxBytes);

// Shortens a name that is limited in bytes: a |text| longer than |limit|
// bytes keeps its first |keepIfEven| or |keepIfOdd| bytes (by the parity of
// its byte length, as the windows have always cut names), cut back to a
// character boundary, followed by "...". Shorter text comes back unchanged.
std::string shortenByBytes(std::string_view text, size_t limit, size_t keepIfEven, size_t keepIfOdd);

// How much of a text from outside one log line shows by default: enough to
// recognise a name or a path, too little for a peer to flood the log.
inline constexpr size_t kLoggedPeerTextMaxBytes = 256;
// For a whole message that was size-capped when it arrived.
inline constexpr size_t kLogWholeText = static_cast<size_t>(-1);

// |text| safe to put inside one log line, for texts that come from outside
// (names, paths and messages a peer sends). Whatever could forge a line of
// its own or change how the line reads is escaped: C0 controls and DEL
// (line breaks, escape sequences, NUL) and bytes that are not UTF-8 become
// \xNN; C1 controls (U+0080-U+009F, NEL among them), the line and paragraph
// separators U+2028/U+2029 and the bidirectional controls (U+061C, U+200E,
// U+200F, U+202A-U+202E, U+2066-U+2069, which would reorder the rest of the
// line) become \uNNNN. Everything else, UTF-8 included, is kept. A text
// longer than |maxBytes| is cut at a character boundary first and ends in
// "...".
std::string printableForLog(std::string_view text, size_t maxBytes = kLoggedPeerTextMaxBytes);

// |text| ready to be shown beside other text (a device's name before its
// connection code): a text holding right-to-left letters or bidirectional
// controls is wrapped in FIRST STRONG ISOLATE ... POP DIRECTIONAL ISOLATE
// (U+2068 ... U+2069), so neither its direction nor an override inside it
// (U+202E) reorders what follows; any other text comes back unchanged.
std::string isolateBidiText(std::string_view text);

// printf into a string; a formatting error or an empty result gives "".
// There is deliberately no wide twin: a UTF-16 format escapes the compiler's
// format checks. Format in UTF-8 and convert with utf16FromUtf8.
std::string stringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string stringPrintfV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace base
