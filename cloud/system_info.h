// Facts about this PC for the device document and the usage reports: network
// identity, hardware, screen, operating system, and the installation GUID.
//
// Each function is free, may run on any thread, never throws and never logs:
// a query that does not work gives its empty value ("", 0, false). None keeps
// state but the screen source (below). What each Windows query means here:
//
//   getMacAddress    first adapter (getifaddrs order) with a 6-byte hardware
//                    address; loopback counts as having none, as on Windows
//   getComputerName  the host name up to its first dot (UTF-8)
//   newGuid          random version-4 GUID from the kernel's generator
//   registry GUID    platform::RegistryKey (below the state directory)
//   getCpuInfo       CPUID brand string (x86 only)
//   getGraphicsInfo  first DRM card's PCI device, named from pci.ids
//                    ("<vendor> <device>"), else its driver, else "VVVV:DDDD"
//   getMemoryInfo    sysinfo total RAM
//   getNetCardInfo   first non-loopback adapter holding an IPv4 address,
//                    named from pci.ids like the graphics card, else the
//                    adapter's interface name
//   getOsMajorMinor  the kernel release's "major.minor" (uname)
//   getSystemOsVer   the distribution's PRETTY_NAME from os-release
//   getPrivateIp     first non-loopback IPv4 address the host name resolves
//                    to; Debian maps the host name to 127.0.x.1, so when it
//                    gives none, the first non-loopback IPv4 address of an
//                    adapter
//   getScreenInfo    the primary screen as the window toolkit reports it,
//                    through the source the UI role installs (this folder
//                    sits below the toolkit); "" without one
//   isNativeOs64     1 when the kernel's machine is a 64-bit architecture
//   isServerOs       os-release VARIANT_ID is "server"
//   isWow64          the program ran 32-bit on Windows, where this meant "the
//                    system is 64-bit"; here: the kernel is 64-bit
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace cloud {

// One network adapter as the MAC choice sees it.
struct NetworkAdapter {
  std::string name;
  std::vector<uint8_t> hardwareAddress;  // empty when it has none
};

// Sets |*mac| to "XX-XX-XX-XX-XX-XX" of the first adapter whose hardware
// address is 6 bytes long and returns true; false (|*mac| unchanged) when no
// adapter has one.
bool getMacAddress(std::string* mac);
bool selectMacAddress(const std::vector<NetworkAdapter>& adapters, std::string* mac);

std::string getComputerName();

// "{XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}" (upper case); empty on failure.
std::string newGuid();

// The registry key of this installation, whose value "GUID" identifies the PC
// to the cloud.
inline constexpr char kInstallationRegistryKey[] = "SOFTWARE\\ZentriRemoteLite";

// The installation GUID of registry key |keyPath| (value "GUID"), without its
// braces; empty when the key or value is missing or the stored text does not
// hold a GUID after its first character.
std::string readRegistryGuid(const std::string& keyPath);
// Stores |guid| (braced) as value "GUID" of |keyPath|, creating the key.
bool writeRegistryGuid(const std::string& keyPath, const std::string& guid);

std::string getCpuInfo();

std::string getGraphicsInfo();
// The first card below |drmRoot| (a /sys/class/drm) described with the first
// readable file of |pciIdsFiles|.
std::string describeGraphicsAdapter(const std::filesystem::path& drmRoot,
                                    const std::vector<std::filesystem::path>& pciIdsFiles);
// "<vendor> <device>" from a pci.ids text; the vendor alone when the device is
// not listed; empty when the vendor is not listed.
std::string lookupPciName(std::istream& pciIds, uint16_t vendor, uint16_t device);

// "%.2f GB" of the total memory in GiB; empty for 0 (query failed).
std::string getMemoryInfo();
std::string formatMemoryText(uint64_t totalBytes);

std::string getNetCardInfo();

std::string getOsMajorMinor();
// "major.minor" from a kernel release such as "6.1.0-18-amd64"; empty when it
// does not start that way.
std::string osMajorMinorFromRelease(std::string_view release);

std::string getSystemOsVer();
// PRETTY_NAME of an os-release text; else NAME and VERSION_ID; else empty.
std::string osNameFromOsRelease(std::string_view text);
// The unquoted value of |key| in an os-release text; empty when missing.
std::string osReleaseValue(std::string_view text, std::string_view key);

std::string getPrivateIp();
// The first of |resolved| that is not a loopback address, else the first of
// |adapterAddresses| that is not, in dotted form. Addresses in host order.
std::string choosePrivateIp(const std::vector<uint32_t>& resolved, const std::vector<uint32_t>& adapterAddresses);

// "<width>x<height>" of the primary screen, from the installed source.
std::string getScreenInfo();
// Installs the function getScreenInfo asks (any thread may then call it);
// an empty function removes it. The UI role installs the toolkit's
// ui::primaryScreenSizeText at start-up.
void setScreenInfoSource(std::function<std::string()> source);

int isNativeOs64();
bool isMachine64(std::string_view machine);
bool isServerOs();
bool isWow64();

// getOsMajorMinor "_" 1|0 (server) "_" 64|32, e.g. "6.1_0_64".
std::string getOsVersionTag();

// |text| without its first and last character when it contains both "{" and
// "}", else unchanged.
std::string stripBraces(const std::string& text);

}  // namespace cloud
