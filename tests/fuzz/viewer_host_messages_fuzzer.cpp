// libFuzzer target: the viewer's reading of what the host sends (the state
// texts, the desktop messages, the file replies, the latency probe's echo).
// Nothing may crash, and whatever is read keeps within the caps the viewer
// relies on.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/core/host_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  viewer::readHostState(input);

  std::vector<std::string> dropped;
  if (const auto message = viewer::readHostMessage(input, &dropped)) {
    if (message->clipboard_event().data().size() > viewer::kMaxClipboardBytes) __builtin_trap();
    if (message->has_cursor_shape()) {
      const auto& cursor = message->cursor_shape();
      if (cursor.width() <= 0 || cursor.height() <= 0 || cursor.width() > viewer::kMaxCursorSide ||
          cursor.height() > viewer::kMaxCursorSide ||
          cursor.data().size() != static_cast<size_t>(cursor.width()) * cursor.height() * 4) {
        __builtin_trap();
      }
    }
    if (message->has_desktop_extension() && !viewer::readScreenList(message->desktop_extension())) __builtin_trap();
    if (message->test_delay().time().size() > viewer::kMaxProbeText) __builtin_trap();
    if (message->has_test_delay())
      viewer::probeRoundTrip(message->test_delay().time(), std::chrono::steady_clock::now());
  }

  std::string why;
  if (const auto reply = viewer::readFileReply(input, &why)) {
    if (reply->upload_result().rename_path().size() > 4096) __builtin_trap();
  }
  viewer::probeRoundTrip(input, std::chrono::steady_clock::now());
  return 0;
}
