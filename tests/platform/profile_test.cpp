/*
 * Tests the INI-style profile functions. readProfileString gives a value, or the caller's default,
 * cut to 255 UTF-16 units. readProfileValue gives the whole stored value or nothing.
 * writeProfileString sets one key and keeps the file's other lines, line endings and permissions.
 * The fixture gives each test its own temporary folder holding test.ini, and a program-wide fsync
 * replacement, switched on by one test, records each synced path with the watched file's text at
 * that moment.
 */
#include "platform/profile.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

// What fsync() was asked to sync while a test watched: the path behind the
// descriptor and the watched file's text at that moment. This definition
// stands in for the C library's in this test program and forwards to the
// kernel.
namespace {
struct SyncRecord {
  std::string path;
  std::string watchedText;
};
// Off except during one write, so syncs from every other test pass straight through without
// reading any file.
std::atomic<bool> g_watchSyncs{false};
// Guards g_syncs, since fsync may be entered from several threads at once.
std::mutex g_syncMutex;
std::vector<SyncRecord> g_syncs;
std::filesystem::path g_watchedFile;
}  // namespace

// While watching, each call resolves the descriptor through its /proc/self/fd link and copies the
// watched file before appending both. In every case it then syncs through the raw system call,
// because calling fsync by name here would re-enter this same definition.
extern "C" int fsync(int fd) {
  if (g_watchSyncs.load()) {
    std::error_code error;
    // The error_code overload leaves the path empty rather than throwing out of fsync when the
    // link cannot be read.
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    std::ifstream in(g_watchedFile, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::lock_guard<std::mutex> lock(g_syncMutex);
    g_syncs.push_back({path.string(), text});
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace platform {
namespace {

namespace fs = std::filesystem;

class ProfileTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir_.path() / "test.ini"; }
  // The "<default>" default tells a missing key apart from one stored empty, such as "empty=" in a
  // later test.
  std::string read(std::string_view section, std::string_view key, std::string_view def = "<default>") const {
    return readProfileString(file(), section, key, def);
  }
  std::string contents() const { return dir_.readFile("test.ini"); }
  void setContents(const std::string& text) const { dir_.writeFile("test.ini", text); }

  test::TempDir dir_;
};

// No file, a key that lives only under another section (b is under [c], not [a]) and an absent
// section each give the default; readProfileValue shows the same miss as an empty optional.
TEST_F(ProfileTest, MissingFileSectionOrKeyGivesDefault) {
  EXPECT_EQ(read("a", "b"), "<default>");
  setContents("[a]\nx=1\n[c]\nb=2\n");
  EXPECT_EQ(read("a", "b"), "<default>");
  EXPECT_EQ(read("zz", "x"), "<default>");
  EXPECT_EQ(read("a", "x"), "1");
  EXPECT_FALSE(readProfileValue(file(), "a", "b").has_value());
}

TEST_F(ProfileTest, ParsesNamesWithoutCaseAndTrimsBlanks) {
  // Lines end in CRLF, and the bytes ahead of the first header must not hide [First].
  setContents(
      "\xEF\xBB\xBF[First]\r\n"
      "; Key=comment\r\n"
      "  Key  =  some value  \r\n"
      "key=second occurrence\r\n"
      "quoted=\"kept\"\r\n"
      "empty=\r\n"
      "noequals\r\n"
      "[ Second ]\r\n"
      "k=a=b\r\n"
      "[first]\r\n"
      "other=in a repeated section\r\n");
  // The rows check several rules: names match without regard to case and blanks are trimmed; the
  // first of two "key" lines wins; quotes stay in the value; "empty=" gives ""; a line without '='
  // is no key; "[ Second ]" trims to Second; only the first '=' splits; a repeated [first] header
  // adds nothing; a comment line is never a key.
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"first", "KEY", "some value"},  {"FIRST", "key", "some value"},     {"First", "quoted", "\"kept\""},
      {"First", "empty", ""},          {"First", "noequals", "<default>"}, {"second", "k", "a=b"},
      {"First", "other", "<default>"}, {"First", "; Key", "<default>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.section, c.key), c.expected) << c.section << "/" << c.key;
  }
}

// For 300 "中", 255 units of three bytes each give 765 bytes. For 254 'y' then a pair, the pair
// would make 256 units, so it is dropped whole and the 'z' after it goes too.
TEST_F(ProfileTest, ReadCutsAt255Utf16Units) {
  std::string ascii(300, 'x');
  ASSERT_TRUE(writeProfileString(file(), "s", "long", ascii));
  EXPECT_EQ(read("s", "long"), std::string(255, 'x'));
  EXPECT_EQ(readProfileValue(file(), "s", "long"), ascii);  // the file keeps everything

  // "中" is one unit in three bytes; "😀" is two units (a surrogate pair).
  std::string cjk;
  for (int i = 0; i < 300; ++i) cjk += "中";
  ASSERT_TRUE(writeProfileString(file(), "s", "cjk", cjk));
  EXPECT_EQ(read("s", "cjk").size(), 255u * 3);

  // 254 units then a pair: the pair does not fit and is not split.
  std::string pair = std::string(254, 'y') + "😀z";
  ASSERT_TRUE(writeProfileString(file(), "s", "pair", pair));
  EXPECT_EQ(read("s", "pair"), std::string(254, 'y'));

  // Defaults are cut the same way.
  EXPECT_EQ(read("s", "missing", ascii), std::string(255, 'x'));
}

// Traced rows: 'a' and é already fill 2, so "z" is cut. A four-byte character needs 2 units, so a
// limit of 1 keeps nothing, and with '!' it is exactly 3. Two invalid bytes fill 2 before 'q'. An
// incomplete sequence counts 2 and fits under 5.
TEST(TruncateToUtf16Units, CountsUnitsAtCharacterBoundaries) {
  struct Case {
    std::string text;
    size_t max;
    std::string expected;
  } cases[] = {
      {"abc", 2, "ab"},
      {"a\xC3\xA9z", 2, "a\xC3\xA9"},  // é is one unit
      {"\xF0\x9F\x98\x80", 1, ""},     // a pair never splits
      {"\xF0\x9F\x98\x80!", 3, "\xF0\x9F\x98\x80!"},
      {"\xFF\xFEq", 2, "\xFF\xFE"},  // invalid bytes count one each
      {"\xE4\xB8", 5, "\xE4\xB8"},   // truncated sequence: bytes count one each
  };
  for (const Case& c : cases) EXPECT_EQ(truncateToUtf16Units(c.text, c.max), c.expected) << c.text;
}

// A new file gets mode 0600, and a section not yet present is appended at the end with its key.
TEST_F(ProfileTest, WriteCreatesFileSectionAndKey) {
  ASSERT_TRUE(writeProfileString(file(), "Program", "SettingsPath", "/setting.cfg"));
  EXPECT_EQ(contents(), "[Program]\nSettingsPath=/setting.cfg\n");
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_TRUE(writeProfileString(file(), "Other", "k", "v"));
  EXPECT_EQ(contents(), "[Program]\nSettingsPath=/setting.cfg\n[Other]\nk=v\n");
}

// A replaced line is rewritten in the caller's spelling ("Y = old" becomes "y=new"). A new key
// goes after the section's last key line, ahead of the blank line. A last line lacking its line
// end gets one before the new key.
TEST_F(ProfileTest, WriteKeepsEveryOtherLine) {
  setContents(
      "; header comment\n"
      "[A]\n"
      "x=1\n"
      "# note\n"
      "Y = old\n"
      "\n"
      "[B]\n"
      "z=3");
  ASSERT_TRUE(writeProfileString(file(), "a", "y", "new"));
  ASSERT_TRUE(writeProfileString(file(), "A", "w", "added"));
  ASSERT_TRUE(writeProfileString(file(), "b", "q", "tail"));
  EXPECT_EQ(contents(),
            "; header comment\n"
            "[A]\n"
            "x=1\n"
            "# note\n"
            "y=new\n"
            "w=added\n"
            "\n"
            "[B]\n"
            "z=3\n"
            "q=tail\n");
}

TEST_F(ProfileTest, WriteKeepsCrLfLineEndings) {
  setContents("[A]\r\nx=1\r\n");
  ASSERT_TRUE(writeProfileString(file(), "A", "x", "2"));
  ASSERT_TRUE(writeProfileString(file(), "C", "k", "v"));
  EXPECT_EQ(contents(), "[A]\r\nx=2\r\n[C]\r\nk=v\r\n");
}

// Reader and writer split lines alike (LF, CRLF or a lone CR; a NUL is an
// ordinary byte of its line), so a write that reports success always reads
// back, and the other keys keep their values. Each file is one a user or a
// broken editor could leave behind.
TEST_F(ProfileTest, AWriteReadsBackWhateverTheLineEnds) {
  using namespace std::string_literals;
  // Each appended line copies the first line's ending: LF in the first row although the section's
  // last line ends in a lone CR, CRLF in the mixed row.
  struct Case {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    std::string expected;  // the file after the write
  } cases[] = {
      {"lone CR ends the section's last line", "[\0\n\n[b]\n\x01\0\0\r"s, "b", "Proxy",
       "[\0\n\n[b]\n\x01\0\0\rProxy=true\n"s},
      {"lone CR line ends throughout", "[A]\rx=1\r[B]\ry=2", "A", "z", "[A]\rx=1\rz=true\r[B]\ry=2"},
      {"key found behind lone CRs", "[A]\rx=1\rk=old\r", "a", "K", "[A]\rx=1\rK=true\r"},
      {"new section after a trailing CR", "[A]\rx=1\r", "C", "k", "[A]\rx=1\r[C]\rk=true\r"},
      {"mixed ends, the first line's is used", "[A]\r\nx=1\ry=2\n", "A", "k", "[A]\r\nx=1\ry=2\nk=true\r\n"},
      {"NUL inside a line is part of it", "[A]\nx=\0\n[b]\0\nk=1"s, "A", "k", "[A]\nx=\0\nk=true\n[b]\0\nk=1"s},
      {"NUL before a key name keeps it another key", "[A]\n\0k=1\n"s, "A", "k", "[A]\n\0k=1\nk=true\n"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setContents(c.text);
    ASSERT_TRUE(writeProfileString(file(), c.section, c.key, "true"));
    EXPECT_EQ(contents(), c.expected);
    EXPECT_EQ(readProfileValue(file(), c.section, c.key), "true");
  }
  // The other keys of those files still read as before.
  setContents("[A]\rx=1\r[B]\ry=2");
  ASSERT_TRUE(writeProfileString(file(), "A", "z", "3"));
  EXPECT_EQ(read("A", "x"), "1");
  EXPECT_EQ(read("B", "y"), "2");
  EXPECT_EQ(read("B", "z"), "<default>");
}

// The key before any section stays behind the leading bytes, and a header right after them still
// counts: "a" matches [A] without regard to case, so the key joins it instead of starting a new
// section.
TEST_F(ProfileTest, WriteKeepsAByteOrderMark) {
  setContents("\xEF\xBB\xBFx=before any section\n[A]\nk=1\n");
  ASSERT_TRUE(writeProfileString(file(), "A", "k", "2"));
  EXPECT_EQ(contents(), "\xEF\xBB\xBFx=before any section\n[A]\nk=2\n");
  setContents("\xEF\xBB\xBF[A]\n");
  ASSERT_TRUE(writeProfileString(file(), "a", "k", "v"));
  EXPECT_EQ(contents(), "\xEF\xBB\xBF[A]\nk=v\n");
  EXPECT_EQ(read("A", "k"), "v");
}

// Each row must be refused with the file left as it was. That covers a value holding LF, CR or
// NUL, a section holding ']' or left empty, and a key that is empty, holds '=' or starts with '['
// or ';'.
TEST_F(ProfileTest, RefusesLineBreaksAndBadNames) {
  setContents("[A]\nx=1\n");
  struct Case {
    const char* section;
    const char* key;
    std::string value;
  } cases[] = {
      {"A", "x", "1\n[A]\nevil=1"},
      {"A", "x", "cr\r"},
      {"A", "x", std::string("n\0ul", 4)},
      {"A]", "x", "v"},
      {"", "x", "v"},
      {"A", "", "v"},
      {"A", "k=v", "v"},
      {"A", "[x", "v"},
      {"A", ";x", "v"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(writeProfileString(file(), c.section, c.key, c.value)) << c.section << "/" << c.key;
  }
  EXPECT_EQ(contents(), "[A]\nx=1\n");
}

// An existing file keeps its 0640 mode instead of the 0600 a new file gets.
TEST_F(ProfileTest, KeepsPermissionBitsOfAnExistingFile) {
  setContents("[A]\nx=1\n");
  ASSERT_EQ(::chmod(file().c_str(), 0640), 0);
  ASSERT_TRUE(writeProfileString(file(), "A", "x", "2"));
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(ProfileTest, ReadOnlyFileIsNotWritten) {
  setContents("[A]\nx=1\n");
  ASSERT_EQ(::chmod(file().c_str(), 0444), 0);
  EXPECT_FALSE(writeProfileString(file(), "A", "x", "2"));
  EXPECT_EQ(read("A", "x"), "1");
}

// Parent a plain file, parent folder missing, path itself a folder: each write fails and reads
// return the caller's default.
TEST_F(ProfileTest, UnusablePlacesFailWithoutHarm) {
  dir_.writeFile("plain", "not a folder");
  fs::path underFile = dir_.path() / "plain" / "test.ini";
  EXPECT_FALSE(writeProfileString(underFile, "A", "x", "1"));
  EXPECT_EQ(readProfileString(underFile, "A", "x", "d"), "d");

  fs::path missingFolder = dir_.path() / "missing" / "test.ini";
  EXPECT_FALSE(writeProfileString(missingFolder, "A", "x", "1"));

  fs::create_directory(dir_.path() / "folder.ini");
  EXPECT_FALSE(writeProfileString(dir_.path() / "folder.ini", "A", "x", "1"));
  EXPECT_EQ(readProfileString(dir_.path() / "folder.ini", "A", "x", "d"), "d");
}

// The target is updated and link.ini stays a link rather than becoming a plain file.
TEST_F(ProfileTest, WritesThroughASymbolicLink) {
  setContents("[A]\nx=1\n");
  fs::path link = dir_.path() / "link.ini";
  fs::create_symlink(file(), link);
  ASSERT_TRUE(writeProfileString(link, "A", "x", "2"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read("A", "x"), "2");
}

// After the rename, the folder itself is synced, so the new directory entry
// is on disk: a power loss cannot bring the old file back. The sync of the
// folder must see the new text already in place.
TEST_F(ProfileTest, WriteSyncsTheFolderAfterTheRename) {
  setContents("[A]\nx=1\n");
  g_watchedFile = file();
  g_syncs.clear();
  g_watchSyncs = true;
  bool written = writeProfileString(file(), "A", "x", "2");
  g_watchSyncs = false;
  ASSERT_TRUE(written);
  std::vector<SyncRecord> folderSyncs;
  for (const SyncRecord& record : g_syncs) {
    // Compared canonically because /proc/self/fd links name fully resolved paths, which can differ
    // from the folder path as given.
    if (fs::path(record.path) == fs::canonical(dir_.path())) folderSyncs.push_back(record);
  }
  ASSERT_EQ(folderSyncs.size(), 1u);
  // The single folder sync already sees x=2, which holds only if the rename came before it.
  EXPECT_EQ(folderSyncs[0].watchedText, "[A]\nx=2\n");
}

TEST_F(ProfileTest, LeavesNoTemporaryFiles) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(writeProfileString(file(), "A", "k", std::to_string(i)));
  EXPECT_FALSE(writeProfileString(file(), "A", "k", "bad\nvalue"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename().string());
  // No temporary file may remain after either successful or refused writes.
  EXPECT_EQ(names, std::vector<std::string>{"test.ini"});
}

// Writers in two processes, each with several threads, set their own keys
// many times; with read-modify-write done under the locks no key is lost.
TEST_F(ProfileTest, ConcurrentWritersInThreadsAndProcessesKeepEveryKey) {
  constexpr int kThreads = 3;
  constexpr int kWrites = 40;
  auto runWriters = [this](const std::string& process) {
    bool ok = true;
    std::vector<std::thread> threads;
    // One char per thread instead of vector<bool>, whose elements share bytes and so cannot be set
    // from several threads at once.
    std::vector<char> results(kThreads, 1);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kWrites; ++i) {
          std::string section = "S" + std::to_string(t % 2);
          if (!writeProfileString(file(), section, process + "_" + std::to_string(t), std::to_string(i))) {
            results[t] = 0;
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (char r : results) ok = ok && r;
    return ok;
  };

  // The child writes "child" keys and leaves with _exit, so gtest's teardown and exit handlers do
  // not run in it.
  pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) _exit(runWriters("child") ? 0 : 1);
  bool parentOk = runWriters("parent");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(parentOk);

  for (const char* process : {"parent", "child"}) {
    for (int t = 0; t < kThreads; ++t) {
      std::string section = "S" + std::to_string(t % 2);
      std::string key = std::string(process) + "_" + std::to_string(t);
      // Each key is written in order by one thread, so its last value 39 must remain; a lost
      // update would leave an earlier number or the default.
      EXPECT_EQ(read(section, key), std::to_string(kWrites - 1)) << key;
    }
  }
}

}  // namespace
}  // namespace platform
