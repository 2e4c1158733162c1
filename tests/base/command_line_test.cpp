/*
 * Tests base::CommandLine, built from UTF-16 argv, from 8-bit UTF-8 arguments, or empty. Switches
 * are moved ahead of plain arguments and their names lower-cased. Lookups use the stored
 * lower-case key. argumentsString and commandLineString rebuild a command line with quoting:
 * backslashes are doubled only before a quote or the closing quote. Every case built through parse
 * gets a fixed program path as argv[0], so an argument never lands in the program slot.
 */
#include "base/files/command_line.h"

#include <gtest/gtest.h>

#include "base/files/string_util.h"

namespace {

using base::CommandLine;
using Strings = std::vector<std::u16string>;

// Puts a fixed program path first, so a case's own text never fills argv[0]. The pointers stay
// valid because args outlives the constructor call.
CommandLine parse(Strings args) {
  args.insert(args.begin(), u"C:\\prog\\zr.exe");
  std::vector<const char16_t*> pointers;
  for (const auto& arg : args) pointers.push_back(arg.c_str());
  return CommandLine(static_cast<int>(pointers.size()), pointers.data());
}

std::string u8(const std::u16string& text) { return base::utf8FromUtf16(text); }

// A default or zero-argument line still has one empty argv entry for the program, no switches, and
// empty strings.
TEST(CommandLine, EmptyAndZeroArguments) {
  CommandLine empty;
  EXPECT_EQ(empty.argv(), Strings{u""});
  EXPECT_TRUE(empty.switches().empty());
  EXPECT_EQ(empty.argumentsString(), u"");
  EXPECT_EQ(empty.commandLineString(), u"");
  CommandLine none(0, nullptr);
  EXPECT_EQ(none.argv(), Strings{u""});
  EXPECT_EQ(none.switchValue(u"anything"), u"");
  EXPECT_FALSE(none.hasSwitch(u"anything"));
}

TEST(CommandLine, SwitchesMoveAheadOfArgumentsAndAreLowerCased) {
  // Trace: {"a","--X=1","b"} becomes program, "--x=1", "a", "b". The stored key is "x", so a
  // lookup of "X" finds nothing.
  CommandLine line = parse({u"a", u"--X=1", u"b"});
  EXPECT_EQ(line.argv(), (Strings{u"C:\\prog\\zr.exe", u"--x=1", u"a", u"b"}));
  EXPECT_EQ(line.switchValue(u"x"), u"1");
  EXPECT_EQ(line.switchValue(u"X"), u"");  // lookups take the stored (lower-case) key
  EXPECT_EQ(line.arguments(), (Strings{u"a", u"b"}));
  EXPECT_EQ(line.argumentsString(), u"--x=1 a b");
}

// Every prefix and letter case selects the same switch; the value keeps its case.
TEST(CommandLine, PrefixesAndCase) {
  struct Case {
    std::u16string arg, argvEntry;
  } cases[] = {
      {u"--process_type=zentriremote_desktop", u"--process_type=zentriremote_desktop"},
      {u"-PROCESS_TYPE=zentriremote_desktop", u"-process_type=zentriremote_desktop"},
      {u"/Process_Type=zentriremote_desktop", u"/process_type=zentriremote_desktop"},
      {u"  --process_type=zentriremote_desktop\t", u"--process_type=zentriremote_desktop"},
  };
  // Any of "--", "-" or "/" selects the switch, and surrounding blanks and tabs are trimmed. The
  // argv entry keeps its prefix but lower-cases the name.
  for (const auto& c : cases) {
    CommandLine line = parse({c.arg});
    EXPECT_EQ(line.switchValue(u"process_type"), u"zentriremote_desktop") << u8(c.arg);
    EXPECT_EQ(line.argv().at(1), c.argvEntry);
  }
  EXPECT_EQ(parse({u"--process_type=ZentriRemote_Desktop"}).switchValue(u"process_type"), u"ZentriRemote_Desktop");
  // A switch without a value is present with an empty value.
  CommandLine bare = parse({u"--Flag"});
  EXPECT_TRUE(bare.hasSwitch(u"flag"));
  EXPECT_EQ(bare.switchValue(u"flag"), u"");
  EXPECT_EQ(bare.argumentsString(), u"--flag");
}

TEST(CommandLine, RepeatedSwitchLastWinsButAllArePrinted) {
  // Lookup returns the last value, but argumentsString prints every occurrence in order.
  CommandLine line = parse({u"--x=1", u"--x=2"});
  EXPECT_EQ(line.switchValue(u"x"), u"2");
  EXPECT_EQ(line.argumentsString(), u"--x=1 --x=2");
}

TEST(CommandLine, TerminatorEndsSwitchParsing) {
  // Every entry after "--" is a plain argument, and "--" itself is kept among them.
  CommandLine line = parse({u"--", u"--y", u"/z=1"});
  EXPECT_FALSE(line.hasSwitch(u"y"));
  EXPECT_FALSE(line.hasSwitch(u"z"));
  EXPECT_EQ(line.arguments(), (Strings{u"--", u"--y", u"/z=1"}));
  EXPECT_EQ(line.argumentsString(), u"-- --y /z=1");
}

TEST(CommandLine, LoneDashOrSlashIsAnArgument) {
  CommandLine line = parse({u"-", u"/", u"x"});
  EXPECT_TRUE(line.switches().empty());
  EXPECT_EQ(line.arguments(), (Strings{u"-", u"/", u"x"}));
}

TEST(CommandLine, ValueHoldingEqualsSign) {
  // Only the first '=' splits name from value. An empty value prints as the bare switch "--e".
  CommandLine line = parse({u"--k=a=b", u"--e="});
  EXPECT_EQ(line.switchValue(u"k"), u"a=b");
  EXPECT_TRUE(line.hasSwitch(u"e"));
  EXPECT_EQ(line.switchValue(u"e"), u"");
  EXPECT_EQ(line.argumentsString(), u"--k=a=b --e");
}

TEST(CommandLine, PathWithBlanksAndTrailingBackslashIsQuoted) {
  // The blank in the value forces quotes after '='. The trailing backslash is doubled so it does
  // not escape the closing quote.
  CommandLine line = parse({u"/Key=C:\\dir with space\\"});
  EXPECT_EQ(line.switchValue(u"key"), u"C:\\dir with space\\");
  EXPECT_EQ(line.argumentsString(), u"/key=\"C:\\dir with space\\\\\"");
}

TEST(CommandLine, WhitespaceOnlyArgumentIsEmptyAndPrintedAsNothing) {
  // A run of blanks, including U+3000, trims to an empty argument. It prints as nothing between
  // two separators, giving "a  b".
  CommandLine line = parse({u"a", u" \u3000\t", u"b"});
  EXPECT_EQ(line.arguments(), (Strings{u"a", u"", u"b"}));
  EXPECT_EQ(line.argumentsString(), u"a  b");
}

TEST(CommandLine, QuotingRules) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"plain", u"plain"},
      {u"", u""},
      {u"a b", u"\"a b\""},
      {u"C:\\x\\y", u"\"C:\\x\\y\""},          // inner backslashes stay single
      {u"C:\\x\\\\", u"\"C:\\x\\\\\\\\\""},    // trailing run doubled
      {u"say \"hi\"", u"\"say \\\"hi\\\"\""},  // quotes escaped
      {u"a\\\"b", u"\"a\\\\\\\"b\""},          // backslash run before a quote doubled, then \"
      {u"100%", u"100%"},
  };
  // Text with no blank or quote is left as is, and empty stays empty. Otherwise it is wrapped in
  // quotes, with each quote written as \" and backslashes doubled only when a quote follows them.
  for (const auto& c : cases) EXPECT_EQ(CommandLine::quoteForCommandLine(c.in, false), c.out) << u8(c.in);
  // With true, "100%" is quoted even though it has no blank.
  EXPECT_EQ(CommandLine::quoteForCommandLine(u"100%", true), u"\"100%\"");
}

TEST(CommandLine, CommandLineStringQuotesProgram) {
  // The program entry is quoted when it holds a blank, just like an argument.
  const char16_t* args[] = {u"/opt/zr dir/ZentriRemoteLite", u"--Process_Type=zentriremote_desktop", u"file name"};
  CommandLine line(3, args);
  EXPECT_EQ(line.commandLineString(),
            u"\"/opt/zr dir/ZentriRemoteLite\" --process_type=zentriremote_desktop \"file name\"");
  const char16_t* programOnly[] = {u"zr"};
  EXPECT_EQ(CommandLine(1, programOnly).commandLineString(), u"zr");
}

TEST(CommandLine, AppendSwitchAndArgument) {
  CommandLine line = parse({u"arg"});
  // appendSwitch lower-cases the name, adds "--" when it has no prefix, keeps "/", and places the
  // switch ahead of the arguments. appendArgument goes at the end.
  line.appendSwitch(u"Plain", u"v 1");
  line.appendSwitch(u"/Slash");
  line.appendArgument(u"last");
  EXPECT_EQ(line.argv(), (Strings{u"C:\\prog\\zr.exe", u"--plain=v 1", u"/slash", u"arg", u"last"}));
  EXPECT_EQ(line.switchValue(u"plain"), u"v 1");
  EXPECT_TRUE(line.hasSwitch(u"slash"));
  EXPECT_EQ(line.argumentsString(), u"--plain=\"v 1\" /slash arg last");
}

TEST(CommandLine, FromLocal8BitDecodesUtf8) {
  const char* args[] = {"zr", "--NAME=\xE4\xB8\xAD", "\xC3\xA9"};
  // The bytes are read as UTF-8: the three-byte sequence and the two-byte one each become a single
  // UTF-16 character, and the switch name is lower-cased.
  CommandLine line = CommandLine::fromLocal8Bit(3, args);
  EXPECT_EQ(line.switchValue(u"name"), u"\u4e2d");
  EXPECT_EQ(line.arguments(), Strings{u"\u00e9"});
}

}  // namespace
