/*
 * Checks the cloud module's system-information helpers in two ways. Pure functions get fixed
 * inputs: MAC selection, memory text, GUID shape, brace stripping, PCI names, os-release parsing,
 * kernel version, private-IP choice and bitness. The stored GUID, graphics and live queries
 * instead run against a temporary directory or this machine. The stored-GUID fixture points
 * XDG_STATE_HOME at a fresh temporary directory. The graphics fixture builds a small sysfs-like
 * tree of drm cards linked to PCI functions, plus a pci.ids file. The screen test installs a
 * source callback, queries it from several threads, then removes it.
 */
#include "cloud/system_info.h"

#include <atomic>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace cloud {

namespace {

namespace fs = std::filesystem;

TEST(SystemInfo, MacAddressSkipsAdaptersWithoutSixBytes) {
  // Only eth0 and eth1 carry exactly six bytes, and eth0 comes first in list order, so its bytes
  // are expected as upper-case hex pairs joined by hyphens (0x1a becomes 1A).
  std::vector<NetworkAdapter> adapters = {
      {"lo", {}},
      {"tun0", {}},
      {"ib0", std::vector<uint8_t>(20, 0xAB)},
      {"eth0", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xfe}},
      {"eth1", {0x11, 0x11, 0x11, 0x11, 0x11, 0x11}},
  };
  std::string mac = "unchanged";
  ASSERT_TRUE(selectMacAddress(adapters, &mac));
  EXPECT_EQ(mac, "00-1A-2B-3C-4D-FE");

  mac = "unchanged";
  // With no six-byte adapter, or no adapter at all, the call returns false and leaves the output
  // string's earlier text untouched.
  EXPECT_FALSE(selectMacAddress({{"lo", {}}, {"ib0", std::vector<uint8_t>(20, 1)}}, &mac));
  EXPECT_FALSE(selectMacAddress({}, &mac));
  EXPECT_EQ(mac, "unchanged");
}

TEST(SystemInfo, MemoryText) {
  // Bytes are divided by 2^30 and shown with two decimals: 17062891520 / 1073741824 is about
  // 15.891, giving 15.89, and 1536 MiB gives 1.50; zero gives an empty text, not 0.00 GB.
  EXPECT_EQ(formatMemoryText(8ull << 30), "8.00 GB");
  EXPECT_EQ(formatMemoryText(17062891520ull), "15.89 GB");
  EXPECT_EQ(formatMemoryText(1536ull << 20), "1.50 GB");
  EXPECT_EQ(formatMemoryText(0), "");
}

TEST(SystemInfo, NewGuidIsBracedUpperCaseVersion4) {
  // The pattern requires braces, upper-case hex, a 4 opening the third group and 8, 9, A or B
  // opening the fourth; the set then checks that the 50 calls gave 50 distinct values.
  const std::regex shape("^\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}$");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string guid = newGuid();
    EXPECT_TRUE(std::regex_match(guid, shape)) << guid;
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(SystemInfo, StripBraces) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"{ABC}", "ABC"}, {"{ABC", "{ABC"}, {"ABC}", "ABC}"}, {"ABC", "ABC"}, {"", ""}, {"{}", ""}, {"x{y}z", "{y}"},
  };
  // The cases show the ends are trimmed only when both a '{' and a '}' occur: a lone brace leaves
  // the text as it was, while "x{y}z" loses its first and last characters and keeps its inner
  // braces.
  for (const Case& c : cases) EXPECT_EQ(stripBraces(c.in), c.out) << c.in;
}

class RegistryGuidTest : public ::testing::Test {
 protected:
  // state_ is declared before env_, so the directory exists before the variable points at it, and
  // in reverse destruction the variable is restored before the directory goes.
  test::TempDir state_;
  test::ScopedEnv env_{"XDG_STATE_HOME", state_.path().c_str()};
  const std::string key_ = "SOFTWARE\\ZentriRemoteLite";
};

TEST_F(RegistryGuidTest, AbsentGivesEmpty) { EXPECT_EQ(readRegistryGuid(key_), ""); }

TEST_F(RegistryGuidTest, WrittenGuidReadsBackWithoutBraces) {
  std::string first = newGuid();
  ASSERT_TRUE(writeRegistryGuid(key_, first));
  // The braced form goes in and the unbraced form comes out; the second write shows that a stored
  // value is overwritten in place.
  EXPECT_EQ(readRegistryGuid(key_), stripBraces(first));
  std::string second = newGuid();
  ASSERT_TRUE(writeRegistryGuid(key_, second));  // into the existing key
  EXPECT_EQ(readRegistryGuid(key_), stripBraces(second));
}

TEST_F(RegistryGuidTest, StoredTextThatIsNotAGuidReadsEmpty) {
  platform::RegistryKey key;
  ASSERT_TRUE(key.create(key_));
  // Each of these is rejected: the first ends in an 8-digit group instead of 12, the second is
  // empty, and the third lacks the hex-and-hyphen shape; only the well-formed value written next
  // reads back, without braces.
  for (const char* stored : {"{0A1B2C3D-1111-4222-8333-44445555}", "", "{not-a-guid-at-all-but-long-enough-xxxx}"}) {
    ASSERT_TRUE(key.writeString("GUID", stored));
    EXPECT_EQ(readRegistryGuid(key_), "") << stored;
  }
  ASSERT_TRUE(key.writeString("GUID", "{0A1B2C3D-1111-4222-8333-444455556666}"));
  EXPECT_EQ(readRegistryGuid(key_), "0A1B2C3D-1111-4222-8333-444455556666");
}

TEST_F(RegistryGuidTest, UnwritableStateFails) {
  // A plain file placed in the state directory blocks the write, which must report failure and
  // leave nothing to read back.
  state_.writeFile("zentriremotelite", "a file in the way");
  EXPECT_FALSE(writeRegistryGuid(key_, newGuid()));
  EXPECT_EQ(readRegistryGuid(key_), "");
}

// Vendor lines start at column zero, device lines after one tab and sub-device lines after two; a
// comment line and a class section starting with "C " are mixed in.
constexpr const char kPciIds[] =
    "# comment\n"
    "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
    "\t67df  Ellesmere [Radeon RX 470/480/570/580]\n"
    "8086  Intel Corporation\n"
    "\t1000  82542 Gigabit Ethernet Controller (Fiber)\n"
    "\t\t8086 1000  Sub-device that must not match\n"
    "\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n"
    "10de  NVIDIA Corporation\n"
    "C 03  Display controller\n"
    "\t00  VGA compatible controller\n";

TEST(SystemInfo, PciNameLookup) {
  struct Case {
    uint16_t vendor;
    uint16_t device;
    const char* name;
  } cases[] = {
      {0x8086, 0x3e92, "Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]"},
      {0x1002, 0x67df, "Advanced Micro Devices, Inc. [AMD/ATI] Ellesmere [Radeon RX 470/480/570/580]"},
      {0x10de, 0x1c03, "NVIDIA Corporation"},
      {0x8086, 0x8086, "Intel Corporation"},
      {0x1234, 0x1111, ""},
  };
  // A known vendor and device give both names joined by a space, and an unlisted device gives the
  // vendor name alone. 8086:8086 gives only the vendor name, because the two-tab sub-device line
  // starting with 8086 must not count as a device. An unknown vendor gives empty text.
  for (const Case& c : cases) {
    std::istringstream ids(kPciIds);
    EXPECT_EQ(lookupPciName(ids, c.vendor, c.device), c.name) << std::hex << c.vendor << ":" << c.device;
  }
}

// A miniature sysfs: drm cards linking to PCI functions.
class GraphicsTest : public ::testing::Test {
 protected:
  // bus/pci is the target of every function's subsystem link, pci.ids is the file the lookup
  // reads, and drm starts empty.
  void SetUp() override {
    dir_.writeFile("bus/pci/.keep", "");
    dir_.writeFile("pci.ids", kPciIds);
    fs::create_directories(dir_.path() / "drm");
  }
  // Lays out devices/<function> with vendor and device files, links its subsystem to bus/pci, and
  // links drm/<card>/device back to it: the chain the graphics query follows from a card to its
  // PCI identifiers.
  void addCard(const std::string& card, const std::string& function, const char* vendor, const char* device) {
    fs::path pci = dir_.path() / "devices" / function;
    fs::create_directories(pci);
    fs::create_symlink(dir_.path() / "bus/pci", pci / "subsystem");
    dir_.writeFile("devices/" + function + "/vendor", vendor);
    dir_.writeFile("devices/" + function + "/device", device);
    fs::create_directories(dir_.path() / "drm" / card);
    fs::create_symlink(pci, dir_.path() / "drm" / card / "device");
  }
  std::string describe() const { return describeGraphicsAdapter(dir_.path() / "drm", {dir_.path() / "pci.ids"}); }
  test::TempDir dir_;
};

TEST_F(GraphicsTest, NoCardGivesEmpty) { EXPECT_EQ(describe(), ""); }

TEST_F(GraphicsTest, FirstCardByNumberIsNamedFromPciIds) {
  // card10 is created first, and a connector entry and a render node also sit in drm, yet card1's
  // device is expected, so cards are ordered by number and other entries are skipped.
  addCard("card10", "0000:03:00.0", "0x1002\n", "0x67df\n");
  addCard("card1", "0000:00:02.0", "0x8086\n", "0x3e92\n");
  fs::create_directories(dir_.path() / "drm" / "card1-HDMI-A-1");
  fs::create_directories(dir_.path() / "drm" / "renderD128");
  EXPECT_EQ(describe(), "Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]");
}

TEST_F(GraphicsTest, UnknownDeviceFallsBackToItsIds) {
  addCard("card0", "0000:00:01.0", "0x1234\n", "0x1111\n");
  // With no pci.ids entry the text falls back to vendor:device, each as bare lower-case hex
  // without the 0x prefix or newline held in the files.
  EXPECT_EQ(describe(), "1234:1111");
}

TEST(SystemInfo, OsReleaseParsing) {
  // PRETTY_NAME wins when present; otherwise NAME and VERSION_ID are joined by a space, NAME
  // stands alone without a version, single quotes are removed like double ones, and no name gives
  // empty.
  EXPECT_EQ(osNameFromOsRelease("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(osNameFromOsRelease("NAME=Fedora\nVERSION_ID=39\n"), "Fedora 39");
  EXPECT_EQ(osNameFromOsRelease("NAME='Arch Linux'\n"), "Arch Linux");
  EXPECT_EQ(osNameFromOsRelease("ID=x\n"), "");
  EXPECT_EQ(osNameFromOsRelease(""), "");
  // Backslash escapes inside a double-quoted value are undone.
  EXPECT_EQ(osReleaseValue("PRETTY_NAME=\"say \\\"hi\\\"\"\n", "PRETTY_NAME"), "say \"hi\"");
  EXPECT_EQ(osReleaseValue("XVARIANT_ID=server\nVARIANT_ID=server\n", "VARIANT_ID"), "server");
}

TEST(SystemInfo, KernelReleaseMajorMinor) {
  struct Case {
    const char* release;
    const char* expected;
  } cases[] = {{"6.1.0-18-amd64", "6.1"}, {"5.15.0", "5.15"}, {"6", ""}, {"", ""}, {"x6.1", ""}};
  // Only the first two dot-separated numbers are kept ("6.1.0-18-amd64" gives "6.1"); a single
  // number or a leading non-digit gives empty.
  for (const Case& c : cases) EXPECT_EQ(osMajorMinorFromRelease(c.release), c.expected) << c.release;
}

TEST(SystemInfo, PrivateIpChoice) {
  const uint32_t loopback = 0x7F000001;    // 127.0.0.1
  const uint32_t debianHost = 0x7F000101;  // 127.0.1.1
  const uint32_t lan = 0xC0A8010A;         // 192.168.1.10
  const uint32_t other = 0x0A000002;       // 10.0.0.2
  EXPECT_EQ(choosePrivateIp({lan, other}, {other}), "192.168.1.10");
  EXPECT_EQ(choosePrivateIp({debianHost}, {loopback, other}), "10.0.0.2");
  EXPECT_EQ(choosePrivateIp({}, {loopback}), "");
}

TEST(SystemInfo, MachineBitness) {
  for (const char* machine : {"x86_64", "aarch64", "ia64", "ppc64le", "s390x", "riscv64"}) {
    EXPECT_TRUE(isMachine64(machine)) << machine;
  }
  // s390x passes while s390 fails, and s390x has no "64" in its name, so bitness is not judged by
  // searching for "64".
  for (const char* machine : {"i686", "armv7l", "s390", ""}) EXPECT_FALSE(isMachine64(machine)) << machine;
}

// The live queries on this machine: forms only, since the hardware varies.
TEST(SystemInfo, LiveQueriesHaveTheirForms) {
  std::string mac;
  if (getMacAddress(&mac)) {
    EXPECT_TRUE(std::regex_match(mac, std::regex("^([0-9A-F]{2}-){5}[0-9A-F]{2}$"))) << mac;
  }
  // Values depend on the host, so only their shapes are matched; memory keeps the two-decimal GB
  // form.
  EXPECT_TRUE(std::regex_match(getMemoryInfo(), std::regex("^[0-9]+\\.[0-9]{2} GB$"))) << getMemoryInfo();
  EXPECT_TRUE(std::regex_match(getOsMajorMinor(), std::regex("^[0-9]+\\.[0-9]+$"))) << getOsMajorMinor();
  EXPECT_TRUE(std::regex_match(getOsVersionTag(), std::regex("^[0-9]+\\.[0-9]+_[01]_(32|64)$"))) << getOsVersionTag();
  EXPECT_FALSE(getComputerName().empty());
  // The computer name is expected without any dotted domain part.
  EXPECT_EQ(getComputerName().find('.'), std::string::npos);
  std::string ip = getPrivateIp();
  if (!ip.empty()) {
    EXPECT_TRUE(std::regex_match(ip, std::regex("^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$"))) << ip;
    EXPECT_FALSE(ip.starts_with("127.")) << ip;
  }
#if defined(__x86_64__)
  EXPECT_EQ(isNativeOs64(), 1);
  EXPECT_TRUE(isWow64());
#endif
  std::string cpu = getCpuInfo();
  EXPECT_EQ(cpu.find('\0'), std::string::npos);
  EXPECT_LE(cpu.size(), 48u);
  (void)getGraphicsInfo();
  (void)getNetCardInfo();
  (void)getSystemOsVer();
}

TEST(SystemInfo, ScreenInfoComesFromTheInstalledSource) {
  EXPECT_EQ(getScreenInfo(), "") << "nothing installed: no screen known";

  std::atomic<int> asked{0};
  setScreenInfoSource([&] {
    ++asked;
    return std::string("1920x1080");
  });
  EXPECT_EQ(getScreenInfo(), "1920x1080");
  // Registration and usage threads ask at the same time.
  std::vector<std::thread> threads;
  std::atomic<int> matches{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] { matches += getScreenInfo() == "1920x1080"; });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(matches, 4);
  // One call before the threads plus one per thread makes 5, so the source is asked on every query
  // and nothing is cached.
  EXPECT_EQ(asked, 5);

  // An empty function removes the source, and the query goes back to empty text.
  setScreenInfoSource({});
  EXPECT_EQ(getScreenInfo(), "");
}

}  // namespace

}  // namespace cloud
