// The process's command line: a program, switches with values and plain
// arguments, in UTF-16 as the rest of the system counts them.
//
// Switches start with "--", "-" or "/" (tried in that order), their names are
// matched in any letter case (stored lower-cased, without the prefix) and a
// value follows the first "=". An argument that is exactly "--" ends switch
// parsing and is kept as a plain argument. Switches are kept ahead of the
// plain arguments in argv(), in the order they were added; a repeated switch
// keeps every occurrence there while switchValue() answers the last one.
//
// Printing quotes each element the way the Windows command-line splitter
// reads it back, so a logged command line can be pasted into a shell that
// follows those rules.
//
// Used by one thread at a time; owned by whoever builds it (the entry point).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace base {

class CommandLine {
 public:
  using StringVector = std::vector<std::u16string>;
  using SwitchMap = std::map<std::u16string, std::u16string>;

  // Empty: program "", no switches, no arguments.
  CommandLine();
  // From the process's arguments; element 0 is the program.
  CommandLine(int argc, const char16_t* const* argv);
  // From the 8-bit process arguments of main() (UTF-8 on Linux).
  static CommandLine fromLocal8Bit(int argc, const char* const* argv);

  // Resets and parses |argv|.
  void initFromArgv(int argc, const char16_t* const* argv);

  const std::u16string& program() const { return argv_[0]; }
  // Program, then every switch as added, then every plain argument.
  const StringVector& argv() const { return argv_; }
  const SwitchMap& switches() const { return switches_; }
  // The plain arguments, in order.
  StringVector arguments() const;

  // The value stored under exactly |name| (lower case, no prefix), or "".
  std::u16string switchValue(std::u16string_view name) const;
  bool hasSwitch(std::u16string_view name) const;

  // Adds a switch; |name| may carry a prefix and any letter case.
  void appendSwitch(std::u16string_view name, std::u16string_view value = {});
  // Adds a plain argument at the end.
  void appendArgument(std::u16string_view argument);

  // Switches and arguments as text, without the program. With
  // |quotePlaceholders| a "%" also forces quoting.
  std::u16string argumentsString(bool quotePlaceholders = false) const;
  // The quoted program, then a space and argumentsString() if that is not empty.
  std::u16string commandLineString(bool quotePlaceholders = false) const;

  // One element quoted for printing (exposed for tests and callers that
  // build command lines for other processes).
  static std::u16string quoteForCommandLine(std::u16string_view text, bool quotePlaceholders);

 private:
  StringVector argv_;
  SwitchMap switches_;
  size_t beginArgs_ = 1;
};

}  // namespace base
