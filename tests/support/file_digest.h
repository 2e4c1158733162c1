// The SHA-256 of a file's bytes, for tests that check a file arrived whole.
// Plain function; any thread.
#pragma once

#include <filesystem>
#include <string>

namespace test {

// Lowercase hex of the SHA-256 of the file at |path|, read in pieces (a big
// file needs no copy in memory); empty when it cannot be read.
std::string sha256HexOfFile(const std::filesystem::path& path);

}  // namespace test
