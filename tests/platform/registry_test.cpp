/*
 * Tests RegistryKey, which keeps each key as a folder under a root and stores its typed string and
 * dword values in that folder's values.ini, with key paths stored in lower case. A key must exist
 * before writes succeed, a handle from open only reads, and names and paths match without regard
 * to case. The default root is taken from XDG_STATE_HOME.
 */
#include "platform/registry.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class RegistryTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "registry"; }
  test::TempDir dir_;
};

TEST_F(RegistryTest, MissingKeyDoesNotOpen) {
  RegistryKey key(root());
  // A failed open leaves the key invalid, so its reads give nothing and its writes fail.
  EXPECT_FALSE(key.open("SOFTWARE\\ZentriRemoteLite"));
  EXPECT_FALSE(key.valid());
  EXPECT_FALSE(key.readString("GUID").has_value());
  EXPECT_FALSE(key.writeString("GUID", "x"));
}

TEST_F(RegistryTest, ValuesKeepTheirTypeAndIgnoreCase) {
  RegistryKey writer(root());
  ASSERT_TRUE(writer.create("SOFTWARE\\ZentriRemoteLite"));
  ASSERT_TRUE(writer.writeString("GUID", "{ABC}"));
  ASSERT_TRUE(writer.writeString("Padded", "  blanks kept  "));
  ASSERT_TRUE(writer.writeString("", "default value"));
  ASSERT_TRUE(writer.writeDword("Count", 4294967295u));

  RegistryKey reader(root());
  // Other letter case and a trailing backslash still name the same key.
  ASSERT_TRUE(reader.open("software\\ZENTRIREMOTELITE\\"));
  EXPECT_EQ(reader.readString("guid"), "{ABC}");
  EXPECT_EQ(reader.readString("Padded"), "  blanks kept  ");
  EXPECT_EQ(reader.readString(""), "default value");
  EXPECT_EQ(reader.readDword("COUNT"), 4294967295u);
  // A value reads back only as the type it was written with.
  EXPECT_FALSE(reader.readDword("GUID").has_value());
  EXPECT_FALSE(reader.readString("Count").has_value());
  EXPECT_FALSE(reader.readString("Missing").has_value());
  EXPECT_FALSE(reader.writeString("GUID", "read-only handle"));
  EXPECT_EQ(reader.readString("GUID"), "{ABC}");
}

TEST_F(RegistryTest, LongStringsAreNotCut) {
  RegistryKey key(root());
  ASSERT_TRUE(key.create("SOFTWARE\\Long"));
  std::string text(1000, 'z');
  ASSERT_TRUE(key.writeString("v", text));
  EXPECT_EQ(key.readString("v"), text);
}

TEST_F(RegistryTest, HandEditedValuesOfTheWrongShapeAreMissing) {
  RegistryKey key(root());
  ASSERT_TRUE(key.create("SOFTWARE\\Edited"));
  // Entries without a type prefix, with an unclosed quote, with non-digits, negative or wider than
  // 32 bits must read as missing under both types.
  dir_.writeFile("registry/HKLM/software/edited/values.ini",
                 "[Values]\nA=plain\nB=sz:\"unterminated\nC=dword:12x\nD=dword:-1\nE=dword:99999999999\n");
  for (const char* name : {"A", "B", "C", "D", "E"}) {
    EXPECT_FALSE(key.readString(name).has_value()) << name;
    EXPECT_FALSE(key.readDword(name).has_value()) << name;
  }
}

TEST_F(RegistryTest, RefusesBadKeyPathsAndValues) {
  RegistryKey key(root());
  // Empty, dot and dot-dot segments and forward slashes are refused, and nothing may appear
  // outside the root.
  for (const char* path : {"", "\\", "SOFTWARE\\\\x", "..\\x", "SOFTWARE\\..", "a\\.\\b", "a/b"}) {
    EXPECT_FALSE(key.create(path)) << path;
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "x"));
  ASSERT_TRUE(key.create("SOFTWARE\\Ok"));
  EXPECT_FALSE(key.writeString("v", "line\nbreak"));
  EXPECT_FALSE(key.writeString("a=b", "v"));
}

TEST_F(RegistryTest, FoldersAreOwnerOnly) {
  RegistryKey key(dir_.path() / "state" / "registry");
  ASSERT_TRUE(key.create("SOFTWARE\\ZentriRemoteLite"));
  // Both the newly made parent folder and the key's own folder must be owner-only.
  for (fs::path p : {dir_.path() / "state", dir_.path() / "state/registry/HKLM/software/zentriremotelite"}) {
    struct stat info {};
    ASSERT_EQ(::stat(p.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << p;
  }
}

TEST_F(RegistryTest, UncreatableKeyFails) {
  // A plain file where the root folder belongs makes create fail, and writes through the unopened
  // key fail too.
  dir_.writeFile("registry", "a file in the way");
  RegistryKey key(root());
  EXPECT_FALSE(key.create("SOFTWARE\\ZentriRemoteLite"));
  EXPECT_FALSE(key.writeString("GUID", "x"));
}

TEST_F(RegistryTest, DefaultRootIsInTheStateDirectory) {
  test::ScopedEnv env("XDG_STATE_HOME", dir_.path().c_str());
  RegistryKey key;
  ASSERT_TRUE(key.create("SOFTWARE\\ZentriRemoteLite"));
  ASSERT_TRUE(key.writeString("GUID", "g"));
  EXPECT_TRUE(fs::exists(dir_.path() / "zentriremotelite/registry/HKLM/software/zentriremotelite/values.ini"));
}

}  // namespace
}  // namespace platform
