// Profile-string files: INI files read and written one key at a time, with
// the semantics the settings store and the registry emulation rely on.
//
// - Section and key names are compared without regard to ASCII letter case;
//   names, values and section headers are trimmed of blanks when read.
// - A read gives at most 255 UTF-16 code units of the value (longer text is
//   cut at a character boundary) and the caller's default when the file, the
//   section or the key is missing. The first occurrence of a section or key
//   wins. Lines starting with ';' or '#' are comments; a UTF-8 byte-order mark
//   at the start is ignored. Quotes around a value are kept (values round-trip
//   exactly). A line ends at "\n", "\r\n" or a lone "\r"; a NUL byte is an
//   ordinary character of its line.
// - A write creates the file, the section and the key as needed and keeps
//   every other byte of the file (lines, comments, order, line endings; new
//   lines end as the first line does). A value, section or key holding a
//   line break or NUL is refused, so a value can never add lines of its own. A file whose permission bits grant nobody
//   write access is treated as read-only (the Windows read-only attribute):
//   writes to it fail.
// - Each write replaces the file atomically: the new text goes to a temporary
//   file in the same folder, is flushed, and is renamed over the old one, so a
//   reader sees the old or the new file, never a half-written one; then the
//   folder is synced, so once a write returned true a power loss cannot bring
//   the old file back. A new file is created owner-only (0600); an existing
//   file keeps its permission bits.
// - Writers are serialised by a process-wide mutex plus an advisory flock on
//   the file's folder (the file itself is replaced on every write, so it
//   cannot carry the lock), so concurrent writes from threads and processes
//   never lose each other's keys. Reads take no lock.
//
// All functions may be called from any thread. Errors are reported as values;
// nothing is logged.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The most UTF-16 code units a profile read returns (a 256-unit buffer with
// its terminating zero).
inline constexpr size_t kProfileValueMaxUnits = 255;

// |key| of |section| in |file|, cut to 255 UTF-16 units, or |defaultValue|
// (cut the same way) when the file, section or key is missing or the file
// cannot be read.
std::string readProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                              std::string_view defaultValue);

// The whole value of |key| in |section|, without the length cut; nullopt when
// missing or unreadable.
std::optional<std::string> readProfileValue(const std::filesystem::path& file, std::string_view section,
                                            std::string_view key);

// Sets |key| of |section| to |value| in |file|. False when the names or the
// value are not storable or the file cannot be written; the file is then
// unchanged. False as well, with the new text already in place, when the
// folder could not be synced after the rename (a disk error).
bool writeProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                        std::string_view value);

// |text| cut to at most |maxUnits| UTF-16 code units at a character boundary
// (a character outside the basic plane counts two; an invalid byte counts one).
std::string truncateToUtf16Units(std::string_view text, size_t maxUnits);

}  // namespace platform
