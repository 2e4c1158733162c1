// Resources linked into the executable, as Windows resources are: the skin
// archive (type "RESZIP", id 143) and the window icon (type "ICON", id 125).
// The build turns each into a generated source file that registers its bytes
// before main() runs (see skin/CMakeLists.txt); a program that does not link
// them finds nothing.
//
// Registration happens during static initialisation; lookups are for any
// thread afterwards. The bytes live for the whole process.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace platform {

constexpr std::string_view kSkinResourceType = "RESZIP";
constexpr int kSkinResourceId = 143;
constexpr std::string_view kIconResourceType = "ICON";
constexpr int kWindowIconId = 125;

// The bytes of resource (type, id); empty when there is none.
std::span<const std::byte> findResource(std::string_view type, int id);

// Called by the generated resource files. |data| must live for the process.
bool registerResource(std::string_view type, int id, const void* data, std::size_t size);

}  // namespace platform
