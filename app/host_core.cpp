/*
 * Loads the desktop-agent library by its absolute path in the program folder and runs its entry
 * point on the calling thread; a failed load or symbol lookup logs dlerror's text and returns
 * false.
 */
#include "app/host_core.h"

#include <dlfcn.h>

#include "base/logging.h"

namespace app {

bool runDesktopAgent(const std::filesystem::path& programDirectory) {
  // An absolute path from the executable's own folder: never a search path.
  std::filesystem::path library = programDirectory / kHostCoreLibraryFileName;
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = dlerror();
    LOG(ERROR) << "cannot load " << library << ": " << (error ? error : "unknown error");
    return false;
  }
  auto entry = reinterpret_cast<DesktopAgentMainFunction>(dlsym(handle, kDesktopAgentMainSymbol));
  if (!entry) {
    const char* error = dlerror();
    LOG(ERROR) << "no " << kDesktopAgentMainSymbol << " in " << library << ": " << (error ? error : "unknown error");
    return false;
  }
  // No dlclose follows, so the library stays loaded for the rest of the process.
  entry(0, nullptr, nullptr);
  return true;
}

}  // namespace app
