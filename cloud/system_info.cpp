/*
 * Collects descriptions of this machine and its system: MAC address, host name, a random GUID and
 * its copy under a registry key, CPU brand, graphics and network adapter names, memory size,
 * kernel and distribution versions, a private IPv4 address and screen information. Most readers
 * pair a system source (getifaddrs, uname, sysinfo, cpuid, sysfs, os-release, pci.ids) with a pure
 * helper such as selectMacAddress, lookupPciName, osReleaseValue or choosePrivateIp that picks or
 * formats the value. Failures yield an empty string, false or 0 rather than an error. The only
 * shared state is the screen-info source, guarded by a mutex.
 */
#include "cloud/system_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>

#include "platform/registry.h"

namespace cloud {

namespace fs = std::filesystem;

namespace {

// The pci.ids locations are tried in this order, and pciNameOf reads only the first one that
// opens.
constexpr const char* kPciIdsFiles[] = {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"};
constexpr size_t kMaxSmallFile = 64 * 1024;

std::vector<fs::path> pciIdsFiles() { return {std::begin(kPciIdsFiles), std::end(kPciIdsFiles)}; }

// A small text file (sysfs attribute, os-release); empty when unreadable.
std::string readSmallFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  // Reads at most 64 KiB. gcount trims the buffer to what arrived, so a longer file is cut short.
  std::string text(kMaxSmallFile, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  size_t begin = 0;
  while (begin < text.size() && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  return text.substr(begin);
}

// A sysfs id such as "0x10de".
std::optional<uint16_t> readPciId(const fs::path& file) {
  std::string text = trimmed(readSmallFile(file));
  // Takes up to four hex digits after an optional "0x", so the value fits a uint16_t. "0x10de"
  // gives 0x10DE, while "0x12345" or an empty file gives nothing.
  if (text.starts_with("0x")) text = text.substr(2);
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned long value = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 16 + static_cast<unsigned long>(std::isdigit(static_cast<unsigned char>(c))
                                                        ? c - '0'
                                                        : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
  }
  return static_cast<uint16_t>(value);
}

// The PCI device at or above the sysfs device folder |device| (a virtio
// network device sits one level below its PCI function).
std::optional<fs::path> pciAncestor(const fs::path& device) {
  std::error_code error;
  // canonical resolves the sysfs symlinks, so parent_path walks up the real device tree. The loop
  // checks the device and at most two of its parents; a folder counts as PCI when its "subsystem"
  // link ends in "pci".
  fs::path current = fs::canonical(device, error);
  if (error) return std::nullopt;
  for (int level = 0; level < 3 && !current.empty() && current != current.root_path(); ++level) {
    fs::path subsystem = fs::read_symlink(current / "subsystem", error);
    if (!error && subsystem.filename() == "pci") return current;
    current = current.parent_path();
  }
  return std::nullopt;
}

// The pci.ids name of the PCI device behind sysfs |device|; empty when unknown.
std::string pciNameOf(const fs::path& device, const std::vector<fs::path>& idsFiles, std::string* hexIds) {
  std::optional<fs::path> pci = pciAncestor(device);
  if (!pci) return {};
  std::optional<uint16_t> vendor = readPciId(*pci / "vendor");
  std::optional<uint16_t> product = readPciId(*pci / "device");
  if (!vendor || !product) return {};
  if (hexIds) {
    char text[16];
    // The ids are kept even when pci.ids has no name, for example "abcd:1234", and
    // describeGraphicsAdapter uses them as its last choice.
    std::snprintf(text, sizeof text, "%04x:%04x", *vendor, *product);
    *hexIds = text;
  }
  for (const fs::path& file : idsFiles) {
    std::ifstream in(file);
    if (!in) continue;
    return lookupPciName(in, *vendor, *product);
  }
  return {};
}

struct IfAddrsDeleter {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};
using IfAddrsList = std::unique_ptr<ifaddrs, IfAddrsDeleter>;

IfAddrsList interfaceAddresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return nullptr;
  return IfAddrsList(list);
}

bool isLoopback(uint32_t hostOrderAddress) { return (hostOrderAddress >> 24) == 127; }

std::string dotted(uint32_t hostOrderAddress) {
  in_addr address{};
  address.s_addr = htonl(hostOrderAddress);
  char text[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &address, text, sizeof text)) return {};
  return text;
}

std::string osReleaseText() {
  std::string text = readSmallFile("/etc/os-release");
  if (text.empty()) text = readSmallFile("/usr/lib/os-release");
  return text;
}

bool isHexGuidShape(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace

// Picks the first adapter, in list order, whose hardware address has exactly 6 bytes, and writes
// it in upper case with dashes, such as "00-1A-2B-3C-4D-5E". Empty or other-length addresses are
// skipped, and a false result leaves |mac| unchanged.
bool selectMacAddress(const std::vector<NetworkAdapter>& adapters, std::string* mac) {
  for (const NetworkAdapter& adapter : adapters) {
    const std::vector<uint8_t>& a = adapter.hardwareAddress;
    if (a.size() != 6) continue;
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    *mac = text;
    return true;
  }
  return false;
}

bool getMacAddress(std::string* mac) {
  IfAddrsList list = interfaceAddresses();
  std::vector<NetworkAdapter> adapters;
  for (ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
    // Each interface has one AF_PACKET entry, which carries its link-layer address in a
    // sockaddr_ll.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    NetworkAdapter adapter;
    adapter.name = entry->ifa_name ? entry->ifa_name : "";
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    // Loopback interfaces keep an empty address, so selectMacAddress passes over them. sll_halen
    // is clamped to the size of the 8-byte sll_addr field.
    if (!(entry->ifa_flags & IFF_LOOPBACK)) {
      size_t length = std::min<size_t>(link->sll_halen, sizeof link->sll_addr);
      adapter.hardwareAddress.assign(link->sll_addr, link->sll_addr + length);
    }
    adapters.push_back(std::move(adapter));
  }
  return selectMacAddress(adapters, mac);
}

std::string getComputerName() {
  char name[256] = {};
  // Passing one byte less than the buffer keeps its last byte zero, so a truncated name is still
  // terminated. The name is then cut at its first dot: "pc1.lan" gives "pc1".
  if (gethostname(name, sizeof name - 1) != 0) return {};
  std::string host(name);
  return host.substr(0, host.find('.'));
}

std::string newGuid() {
  uint8_t b[16];
  size_t done = 0;
  // getrandom may return fewer bytes than asked or be interrupted. The loop retries until all 16
  // bytes are filled, and any other error gives an empty GUID.
  while (done < sizeof b) {
    ssize_t n = getrandom(b + done, sizeof b - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    done += static_cast<size_t>(n);
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4: random
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  char text[39];
  // 32 hex digits, 4 dashes and 2 braces make 38 characters; text[39] leaves room for the
  // terminating zero.
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

std::string readRegistryGuid(const std::string& keyPath) {
  platform::RegistryKey key;
  if (!key.open(keyPath)) return {};
  std::optional<std::string> stored = key.readString("GUID");
  // Expects the braced form that newGuid produces. The first character is skipped and the next 36
  // must form 8-4-4-4-12 hex groups, so a stored "{...}" yields the GUID without braces and
  // anything else yields an empty string.
  if (!stored || stored->size() < 37) return {};
  std::string guid = stored->substr(1, 36);
  return isHexGuidShape(guid) ? guid : std::string();
}

bool writeRegistryGuid(const std::string& keyPath, const std::string& guid) {
  platform::RegistryKey key;
  if (!key.create(keyPath)) return false;
  return key.writeString("GUID", guid);
}

std::string getCpuInfo() {
#if defined(__x86_64__) || defined(__i386__)
  // Leaves 0x80000002 to 0x80000004 each hold 16 bytes of the processor brand string. When the
  // highest extended leaf is below 0x80000004, there is no brand to read.
  if (__get_cpuid_max(0x80000000, nullptr) < 0x80000004) return {};
  char brand[49] = {};
  for (unsigned int leaf = 0; leaf < 3; ++leaf) {
    unsigned int regs[4] = {};
    __cpuid(0x80000002 + leaf, regs[0], regs[1], regs[2], regs[3]);
    // The registers are copied in EAX, EBX, ECX, EDX order, the order in which the brand bytes are
    // stored. brand[48] stays zero and ends the text.
    std::memcpy(brand + leaf * 16, regs, sizeof regs);
  }
  return std::string(brand);  // up to the first zero byte
#else
  return {};
#endif
}

std::string lookupPciName(std::istream& pciIds, uint16_t vendor, uint16_t device) {
  char vendorHex[5];
  char deviceHex[5];
  std::snprintf(vendorHex, sizeof vendorHex, "%04x", vendor);
  std::snprintf(deviceHex, sizeof deviceHex, "%04x", device);
  std::string line;
  std::string vendorName;
  bool inVendor = false;
  while (std::getline(pciIds, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // pci.ids lists each vendor as an unindented "vvvv  name" line. Its devices follow, indented
    // by one tab, and their subsystems by two tabs. The ids are lower-case hex, matching vendorHex
    // and deviceHex.
    if (line[0] != '\t') {
      if (inVendor) break;                // the vendor's device list has ended
      if (line.starts_with("C ")) break;  // device classes follow the vendors
      if (line.size() > 6 && line.compare(0, 4, vendorHex) == 0 && line[4] == ' ') {
        inVendor = true;
        vendorName = trimmed(line.substr(4));
      }
      continue;
    }
    if (inVendor && line.size() > 7 && line[1] != '\t' && line.compare(1, 4, deviceHex) == 0 && line[5] == ' ') {
      return vendorName + " " + trimmed(line.substr(5));
    }
  }
  // Returns the vendor's name alone when its device is not listed, and an empty string when the
  // vendor is not found.
  return vendorName;
}

std::string describeGraphicsAdapter(const fs::path& drmRoot, const std::vector<fs::path>& idsFiles) {
  std::error_code error;
  std::vector<std::pair<unsigned long, fs::path>> cards;
  for (fs::directory_iterator it(drmRoot, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name.size() <= 4 || !name.starts_with("card")) continue;
    std::string number = name.substr(4);
    if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }) || number.size() > 6) {
      continue;  // a connector such as card0-HDMI-A-1
    }
    cards.emplace_back(std::stoul(number), it->path());
  }
  // Sorting by number puts card2 before card10, which a sort by name would not.
  std::sort(cards.begin(), cards.end());
  // The first card that yields anything wins. For each card, the pci.ids name is tried first, then
  // the name of its driver, then the bare "vvvv:dddd" ids.
  for (const auto& [number, card] : cards) {
    fs::path device = card / "device";
    if (!fs::exists(device, error)) continue;
    std::string ids;
    std::string name = pciNameOf(device, idsFiles, &ids);
    if (!name.empty()) return name;
    fs::path driver = fs::read_symlink(device / "driver", error);
    if (!error && !driver.filename().empty()) return driver.filename().string();
    if (!ids.empty()) return ids;
  }
  return {};
}

std::string getGraphicsInfo() { return describeGraphicsAdapter("/sys/class/drm", pciIdsFiles()); }

std::string formatMemoryText(uint64_t totalBytes) {
  if (totalBytes == 0) return {};
  char text[64];
  // Divides by 2^30 and rounds to two decimals: 8589934592 bytes give "8.00 GB".
  std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(totalBytes) / (1024.0 * 1024.0 * 1024.0));
  return text;
}

std::string getMemoryInfo() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return {};
  // totalram counts units of mem_unit bytes. Widening to 64 bits before multiplying keeps the
  // product from overflowing a 32-bit unsigned long.
  return formatMemoryText(static_cast<uint64_t>(info.totalram) * info.mem_unit);
}

std::string getNetCardInfo() {
  IfAddrsList list = interfaceAddresses();
  // Describes the first IPv4 interface that is not loopback, in getifaddrs order, by its PCI name,
  // or by its own name when no PCI name is found.
  for (ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_LOOPBACK) ||
        !entry->ifa_name) {
      continue;
    }
    std::string name = entry->ifa_name;
    // The name becomes a path component under /sys/class/net, so names that could lead out of that
    // folder are passed over.
    if (name.find('/') != std::string::npos || name == "." || name == "..") continue;
    std::string description = pciNameOf(fs::path("/sys/class/net") / name / "device", pciIdsFiles(), nullptr);
    return description.empty() ? name : description;
  }
  return {};
}

std::string osMajorMinorFromRelease(std::string_view release) {
  int major = 0;
  int minor = 0;
  std::string text(release);
  // %9d caps each number at nine digits so that it fits an int. "6.5.0-14-generic" gives "6.5",
  // and a release with no minor part gives an empty string.
  if (std::sscanf(text.c_str(), "%9d.%9d", &major, &minor) != 2 || major < 0 || minor < 0) return {};
  return std::to_string(major) + "." + std::to_string(minor);
}

std::string getOsMajorMinor() {
  struct utsname name {};
  if (uname(&name) != 0) return {};
  return osMajorMinorFromRelease(name.release);
}

std::string osReleaseValue(std::string_view text, std::string_view key) {
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    line = trimmed(line);
    // Only the first line of the form KEY=value counts, and the key must be followed directly by
    // "=".
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != '=') continue;
    std::string raw = line.substr(key.size() + 1);
    if (raw.size() >= 2 && (raw[0] == '"' || raw[0] == '\'') && raw.back() == raw[0]) {
      char quote = raw[0];
      std::string value;
      for (size_t i = 1; i + 1 < raw.size(); ++i) {
        // Inside double quotes, a backslash takes the next character literally, so NAME="A \"B\""
        // reads as A "B". A backslash just before the closing quote is kept, and single-quoted
        // values are copied as they stand.
        if (quote == '"' && raw[i] == '\\' && i + 2 < raw.size()) ++i;  // shell escape: take the next character
        value += raw[i];
      }
      return value;
    }
    return raw;
  }
  return {};
}

std::string osNameFromOsRelease(std::string_view text) {
  std::string pretty = osReleaseValue(text, "PRETTY_NAME");
  if (!pretty.empty()) return pretty;
  std::string name = osReleaseValue(text, "NAME");
  std::string version = osReleaseValue(text, "VERSION_ID");
  if (name.empty()) return {};
  // Without PRETTY_NAME, NAME and VERSION_ID are joined: "Example" and "12" give "Example 12".
  return version.empty() ? name : name + " " + version;
}

std::string getSystemOsVer() { return osNameFromOsRelease(osReleaseText()); }

std::string choosePrivateIp(const std::vector<uint32_t>& resolved, const std::vector<uint32_t>& adapterAddresses) {
  for (const auto* list : {&resolved, &adapterAddresses}) {
    for (uint32_t address : *list) {
      if (!isLoopback(address)) return dotted(address);
    }
  }
  return {};
}

std::string getPrivateIp() {
  char host[256] = {};
  std::vector<uint32_t> resolved;
  if (gethostname(host, sizeof host - 1) == 0) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &results) == 0) {
      // At most five resolved addresses are kept, each converted to host order for
      // choosePrivateIp.
      for (addrinfo* r = results; r && resolved.size() < 5; r = r->ai_next) {
        if (r->ai_family != AF_INET || !r->ai_addr) continue;
        resolved.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(r->ai_addr)->sin_addr.s_addr));
      }
      freeaddrinfo(results);
    }
  }
  std::vector<uint32_t> adapters;
  IfAddrsList list = interfaceAddresses();
  for (ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    adapters.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr));
  }
  return choosePrivateIp(resolved, adapters);
}

namespace {

std::mutex g_screenInfoMutex;
std::function<std::string()> g_screenInfoSource;  // guarded by g_screenInfoMutex

}  // namespace

std::string getScreenInfo() {
  std::function<std::string()> source;
  {
    std::lock_guard<std::mutex> lock(g_screenInfoMutex);
    // The source is copied under the lock and called after the lock is released. A slow source
    // therefore blocks no setter, and a source that calls setScreenInfoSource does not deadlock.
    source = g_screenInfoSource;
  }
  return source ? source() : std::string();
}

void setScreenInfoSource(std::function<std::string()> source) {
  std::lock_guard<std::mutex> lock(g_screenInfoMutex);
  g_screenInfoSource = std::move(source);
}

bool isMachine64(std::string_view machine) {
  // Names such as "x86_64" and "aarch64" end in "64". The other three are listed by name because
  // they do not.
  return machine.ends_with("64") || machine == "s390x" || machine == "alpha" || machine == "ppc64le";
}

int isNativeOs64() {
  struct utsname name {};
  if (uname(&name) != 0) return 0;
  return isMachine64(name.machine) ? 1 : 0;
}

bool isServerOs() {
  std::string variant = osReleaseValue(osReleaseText(), "VARIANT_ID");
  std::transform(variant.begin(), variant.end(), variant.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return variant == "server";
}

bool isWow64() { return isNativeOs64() == 1; }

std::string getOsVersionTag() {
  // Joins the kernel's major.minor release, the server flag and the word size, for example
  // "6.5_0_64". An unreadable release leaves the tag starting with "_".
  return getOsMajorMinor() + "_" + (isServerOs() ? "1" : "0") + "_" + (isWow64() ? "64" : "32");
}

std::string stripBraces(const std::string& text) {
  // When both braces occur anywhere in the text, the first and last characters are dropped without
  // being checked: "{ABC}" gives "ABC".
  if (text.find('{') == std::string::npos || text.find('}') == std::string::npos) return text;
  return text.substr(1, text.size() - 2);
}

}  // namespace cloud
