// The skin archive: a zip of layouts and images held in memory, from which
// every window reads its files. Set once at start-up on the UI thread, read
// on the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ui {

// Opens |data| (a zip archive; the bytes are copied) as the skin. False when
// it is not a readable zip; the previous skin, if any, stays.
bool setSkinZip(const void* data, std::size_t size);
bool hasSkin();
// Bytes of the file |path| ("skin\\window.xml", "skin/window.xml" or
// "window.xml" found under the folder "skin/"). Backslashes count as slashes.
std::optional<std::string> readSkinFile(std::string_view path);
// Resolves a file named in a layout of |folder|: |folder|/|name| first, then
// |name| from the archive's root.
std::optional<std::string> readSkinFileIn(std::string_view folder, std::string_view name);

}  // namespace ui
