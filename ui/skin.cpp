/*
 * Keeps the skin zip's files in one process-wide map guarded by a mutex. setSkinZip reads and
 * copies every entry into a local map and swaps it in only when all reads succeed, so a failed
 * load leaves the previous skin. Readers normalise the path and look it up, falling back to the
 * "skin/" folder. readSkinFileIn tries a layout's folder before the archive root.
 */
#include "ui/skin.h"

#include <zip.h>

#include <map>
#include <mutex>

#include "base/logging.h"

namespace ui {

namespace {

// The archive is read once into a map of entries: the skin is small and
// read many times (every window, every image).
struct SkinFiles {
  std::mutex mutex;
  std::map<std::string, std::string> files;
  bool loaded = false;
};

SkinFiles& skin() {
  // Allocated once and never deleted, so the skin stays readable even during static destruction at
  // exit.
  static SkinFiles* s = new SkinFiles;
  return *s;
}

// Example: ".\\skin\\a.png" becomes "./skin/a.png" and then "skin/a.png"; "//x" becomes "x".
std::string normalise(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) out.push_back(c == '\\' ? '/' : c);
  while (out.rfind("./", 0) == 0) out.erase(0, 2);
  while (!out.empty() && out.front() == '/') out.erase(0, 1);
  return out;
}

}  // namespace

bool setSkinZip(const void* data, std::size_t size) {
  if (!data || size == 0) return false;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(data, size, 0, &err);
  if (!src) {
    LOG(ERROR) << "Skin archive: " << zip_error_strerror(&err);
    zip_error_fini(&err);
    return false;
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!za) {
    LOG(ERROR) << "Skin archive cannot be opened: " << zip_error_strerror(&err);
    // When opening fails the source is still ours to free; after a successful open, zip_close
    // releases it.
    zip_source_free(src);
    zip_error_fini(&err);
    return false;
  }
  zip_error_fini(&err);
  std::map<std::string, std::string> files;
  bool ok = true;
  zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n && ok; ++i) {
    zip_stat_t st;
    // Entries that cannot be stat'ed or lack a name or size are skipped rather than failing the
    // load.
    if (zip_stat_index(za, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) continue;
    std::string name = normalise(st.name);
    if (name.empty() || name.back() == '/') continue;
    // 64u << 20 is 64 MiB; one larger entry fails the whole load.
    if (st.size > (64u << 20)) {
      LOG(ERROR) << "Skin archive entry too large: " << name;
      ok = false;
      break;
    }
    zip_file_t* f = zip_fopen_index(za, i, 0);
    if (!f) {
      ok = false;
      break;
    }
    std::string bytes(static_cast<size_t>(st.size), '\0');
    // A zero-size entry skips the read and is stored as an empty string.
    zip_int64_t got = bytes.empty() ? 0 : zip_fread(f, bytes.data(), bytes.size());
    zip_fclose(f);
    if (got != static_cast<zip_int64_t>(bytes.size())) {
      LOG(ERROR) << "Skin archive entry unreadable: " << name;
      ok = false;
      break;
    }
    // When two names normalise alike (for example "a\\b" and "a/b"), emplace keeps the first one.
    files.emplace(std::move(name), std::move(bytes));
  }
  zip_close(za);
  if (!ok) return false;
  auto& s = skin();
  std::lock_guard lock(s.mutex);
  s.files = std::move(files);
  s.loaded = true;
  return true;
}

bool hasSkin() {
  auto& s = skin();
  std::lock_guard lock(s.mutex);
  return s.loaded;
}

std::optional<std::string> readSkinFile(std::string_view path) {
  std::string p = normalise(path);
  auto& s = skin();
  std::lock_guard lock(s.mutex);
  auto it = s.files.find(p);
  // Example: "window.xml" is not found directly, so "skin/window.xml" is tried.
  if (it == s.files.end()) it = s.files.find("skin/" + p);
  if (it == s.files.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> readSkinFileIn(std::string_view folder, std::string_view name) {
  std::string f = normalise(folder);
  // Example: folder "dlg" and name "x.png" try "dlg/x.png", then "x.png" at the root.
  if (!f.empty() && f.back() != '/') f.push_back('/');
  if (!f.empty()) {
    if (auto r = readSkinFile(f + normalise(name))) return r;
  }
  return readSkinFile(name);
}

}  // namespace ui
