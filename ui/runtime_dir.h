// The user's private runtime folder, where the published window's wake-up
// socket lives and where Qt keeps its own runtime files.
// Any thread; no ui::Application needed.
#pragma once

#include <filesystem>

namespace ui {

// $XDG_RUNTIME_DIR when set, else /tmp/zentriremotelite-<uid>, made 0700
// and refused (empty path) when it is not a folder of this user.
std::filesystem::path runtimeDirectory();

}  // namespace ui
