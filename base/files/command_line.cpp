/*
 * Parses UTF-16 arguments into a program name, a switch map and one argv vector. In that vector
 * the switches sit between the program and the plain arguments, and beginArgs_ marks the first
 * plain argument. Printing walks the vector back, detecting switches again and quoting each piece
 * so the text splits back into the same elements.
 */
#include "base/files/command_line.h"

#include "base/files/string_util.h"

namespace base {

namespace {

// "--" is tried before "-", so "--Port" loses two characters rather than one.
constexpr std::u16string_view kSwitchPrefixes[] = {u"--", u"-", u"/"};
constexpr std::u16string_view kSwitchTerminator = u"--";
constexpr char16_t kSwitchValueSeparator = u'=';

size_t switchPrefixLength(std::u16string_view text) {
  for (std::u16string_view prefix : kSwitchPrefixes) {
    if (text.starts_with(prefix)) return prefix.size();
  }
  return 0;
}

// Splits |text| into switch name (prefix included) and value when it is one.
bool isSwitch(std::u16string_view text, std::u16string_view* name, std::u16string_view* value) {
  size_t prefix = switchPrefixLength(text);
  // A bare "-", "--" or "/" is not a switch; it falls through to the plain arguments.
  if (prefix == 0 || prefix == text.size()) return false;
  // Only the first "=" splits, so "--a=b=c" gives name "--a" and value "b=c". Without "=",
  // substr(0, npos) keeps the whole text as the name and the value is empty.
  size_t equals = text.find(kSwitchValueSeparator);
  *name = text.substr(0, equals);
  *value = (equals == std::u16string_view::npos) ? std::u16string_view() : text.substr(equals + 1);
  return true;
}

}  // namespace

// One empty element keeps argv_[0] valid, so program() can always index it.
CommandLine::CommandLine() : argv_(1) {}

CommandLine::CommandLine(int argc, const char16_t* const* argv) : CommandLine() { initFromArgv(argc, argv); }

CommandLine CommandLine::fromLocal8Bit(int argc, const char* const* argv) {
  std::vector<std::u16string> wide;
  // A null argv yields no elements, and a null entry becomes "". The converted strings stay alive
  // until the constructor has copied them into argv_.
  for (int i = 0; i < argc && argv; ++i) wide.push_back(utf16FromLocal8Bit(argv[i] ? argv[i] : ""));
  std::vector<const char16_t*> pointers;
  for (const auto& text : wide) pointers.push_back(text.c_str());
  return CommandLine(static_cast<int>(pointers.size()), pointers.data());
}

void CommandLine::initFromArgv(int argc, const char16_t* const* argv) {
  // Clears everything first, so parsing again does not mix with an earlier parse.
  argv_.assign(1, std::u16string());
  switches_.clear();
  beginArgs_ = 1;
  if (argc <= 0 || !argv) return;
  argv_[0] = trimWhitespace(argv[0] ? argv[0] : u"", TRIM_ALL);
  bool parsingSwitches = true;
  for (int i = 1; i < argc; ++i) {
    // Elements are trimmed of Unicode white space before they are classified, so " -v " is the
    // switch "-v".
    std::u16string arg = trimWhitespace(argv[i] ? argv[i] : u"", TRIM_ALL);
    // The terminator itself is then seen with parsingSwitches false, so it lands among the plain
    // arguments, as does every later element, even "-x".
    if (arg == kSwitchTerminator) parsingSwitches = false;
    std::u16string_view name, value;
    if (parsingSwitches && isSwitch(arg, &name, &value)) {
      appendSwitch(name, value);
    } else {
      appendArgument(arg);
    }
  }
}

CommandLine::StringVector CommandLine::arguments() const {
  return StringVector(argv_.begin() + static_cast<std::ptrdiff_t>(beginArgs_), argv_.end());
}

std::u16string CommandLine::switchValue(std::u16string_view name) const {
  auto it = switches_.find(std::u16string(name));
  return it == switches_.end() ? std::u16string() : it->second;
}

bool CommandLine::hasSwitch(std::u16string_view name) const {
  return switches_.find(std::u16string(name)) != switches_.end();
}

void CommandLine::appendSwitch(std::u16string_view name, std::u16string_view value) {
  // Lowering happens before the prefix is stripped for the map key. For example,
  // appendSwitch(u"Level", u"3") stores "level" -> "3" and puts "--level=3" into argv_.
  std::u16string lowered = toLowerInvariant(name);
  size_t prefix = switchPrefixLength(lowered);
  switches_[lowered.substr(prefix)] = std::u16string(value);
  std::u16string entry = (prefix == 0) ? std::u16string(kSwitchPrefixes[0]) + lowered : lowered;
  if (!value.empty()) {
    entry += kSwitchValueSeparator;
    entry += value;
  }
  // Inserting at beginArgs_ and then advancing it keeps switches in the order they were added,
  // ahead of every plain argument.
  argv_.insert(argv_.begin() + static_cast<std::ptrdiff_t>(beginArgs_), std::move(entry));
  ++beginArgs_;
}

void CommandLine::appendArgument(std::u16string_view argument) { argv_.emplace_back(argument); }

std::u16string CommandLine::quoteForCommandLine(std::u16string_view text, bool quotePlaceholders) {
  // Quoting is forced only by a space, a backslash or a double quote (and "%" on request). Any
  // other text, the empty text included, comes back as it is.
  std::u16string_view forcing = quotePlaceholders ? std::u16string_view(u" \\\"%") : std::u16string_view(u" \\\"");
  if (text.find_first_of(forcing) == std::u16string_view::npos) return std::u16string(text);
  std::u16string out(1, u'"');
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\\') {
      size_t end = i + 1;
      while (end < text.size() && text[end] == u'\\') ++end;
      size_t count = end - i;
      // Backslashes escape only before a quote; the closing quote counts too.
      if (end == text.size() || text[end] == u'"') count *= 2;
      out.append(count, u'\\');
      // end - 1, because the loop's ++i then lands on the first character after the run.
      i = end - 1;
    } else if (text[i] == u'"') {
      out += u"\\\"";
    } else {
      out.push_back(text[i]);
    }
  }
  out.push_back(u'"');
  return out;
}

std::u16string CommandLine::argumentsString(bool quotePlaceholders) const {
  std::u16string out;
  bool parsingSwitches = true;
  for (size_t i = 1; i < argv_.size(); ++i) {
    const std::u16string& arg = argv_[i];
    // Switch detection is repeated while printing, so "--" stops switch formatting exactly where
    // parsing stopped. Switch names print raw; only the values are quoted.
    if (arg == kSwitchTerminator) parsingSwitches = false;
    if (i > 1) out.push_back(u' ');
    std::u16string_view name, value;
    if (parsingSwitches && isSwitch(arg, &name, &value)) {
      out += name;
      if (!value.empty()) {
        out.push_back(kSwitchValueSeparator);
        out += quoteForCommandLine(value, quotePlaceholders);
      }
    } else {
      out += quoteForCommandLine(arg, quotePlaceholders);
    }
  }
  return out;
}

std::u16string CommandLine::commandLineString(bool quotePlaceholders) const {
  std::u16string out = quoteForCommandLine(program(), quotePlaceholders);
  std::u16string arguments = argumentsString(quotePlaceholders);
  if (!arguments.empty()) {
    out.push_back(u' ');
    out += arguments;
  }
  return out;
}

}  // namespace base
