// libFuzzer target: zr-controller's reading of a data frame from the host as
// a session state. Nothing may crash; whatever is read is a known event.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "standins/controller/session_events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto read = controller::readHostState(std::string_view(reinterpret_cast<const char*>(data), size));
  if (read && (!read->event.isObject() || !read->event.isMember("event"))) __builtin_trap();
  if (read && read->refused && !read->final) __builtin_trap();
  return 0;
}
