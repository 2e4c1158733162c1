#include "ui/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace ui {

std::filesystem::path runtimeDirectory() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) return xdg;
  std::filesystem::path dir = "/tmp/zentriremotelite-" + std::to_string(::getuid());
  ::mkdir(dir.c_str(), 0700);
  // /tmp is shared: someone else may have made the folder first.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
  ::chmod(dir.c_str(), 0700);
  return dir;
}

}  // namespace ui
