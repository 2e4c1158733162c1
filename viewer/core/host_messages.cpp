/*
 * Reads and checks what the host sends before the viewer acts on it. readHostState maps a small
 * JSON state text to a known kind and a capped reason. readHostMessage and readFileReply cap the
 * byte size, parse the protobuf, and check the fields that carry sizes, names or embedded data.
 * readHostMessage clears a part that fails a check, records one line for it in |dropped| and
 * returns the rest of the message. probeText and probeRoundTrip make a steady-clock stamp to send
 * and turn its echo back into a round-trip time.
 */
#include "viewer/core/host_messages.h"

#include <json/json.h>

#include <charconv>

#include "base/json.h"

namespace viewer {

namespace {

// Cap on each peer-supplied name: screen titles and the paths in a file reply.
constexpr std::size_t kMaxName = 4096;
constexpr char kProbePrefix[] = "zrv:";

// An empty MIME type counts as text. rfind with position 0 only matches at the start, so this is a
// prefix test for "text/".
bool isText(const std::string& mimeType) { return mimeType.empty() || mimeType.rfind("text/", 0) == 0; }

}  // namespace

std::optional<HostState> readHostState(std::string_view text) {
  Json::Value message;
  std::string state, reason;
  if (text.size() > kMaxHostStateText || !base::parseJson(text, &message) ||
      !base::readJsonString(message, "state", &state)) {
    return std::nullopt;
  }
  // The reason is optional: its read result is ignored, and |reason| stays empty when the key is
  // absent.
  base::readJsonString(message, "reason", &reason);
  if (reason.size() > 256) reason.resize(256);
  // Exact-match table from wire text to kind; a state not listed here makes the whole text
  // unusable.
  static const std::pair<const char*, HostStateKind> kStates[] = {
      {"waitConsent", HostStateKind::kWaitConsent},
      {"admitted", HostStateKind::kAdmitted},
      {"refused", HostStateKind::kRefused},
      {"ended", HostStateKind::kEnded},
      {"desktopUnavailable", HostStateKind::kDesktopUnavailable},
  };
  for (const auto& [name, kind] : kStates) {
    if (state == name) return HostState{kind, reason};
  }
  return std::nullopt;
}

std::optional<proto::HostToClient> readHostMessage(std::string_view body, std::vector<std::string>* dropped) {
  if (body.size() > kMaxHostMessage) {
    dropped->push_back("desktop message of " + std::to_string(body.size()) + " bytes, above the cap");
    return std::nullopt;
  }
  proto::HostToClient message;
  // Parsing only happens after the size cap, so the int cast cannot overflow: 4 MiB is far below
  // INT_MAX.
  if (!message.ParseFromArray(body.data(), static_cast<int>(body.size()))) {
    dropped->push_back("desktop message that does not parse");
    return std::nullopt;
  }
  if (message.has_clipboard_event()) {
    const proto::ClipboardEvent& clipboard = message.clipboard_event();
    // The clipboard is limited to 1 MiB and must be text, judged by its MIME prefix.
    if (clipboard.data().size() > kMaxClipboardBytes || !isText(clipboard.mime_type())) {
      dropped->push_back("clipboard that is no text of at most 1 MiB");
      message.clear_clipboard_event();
    }
  }
  if (message.has_cursor_shape()) {
    const proto::CursorShape& cursor = message.cursor_shape();
    const bool sized = cursor.width() > 0 && cursor.height() > 0 && cursor.width() <= kMaxCursorSide &&
                       cursor.height() <= kMaxCursorSide;
    // Pixels take 4 bytes each, so a 32×32 shape needs exactly 4096 bytes. The hotspot must fall
    // inside the shape: with width 32, hotspot_x may be 0..31.
    if (!sized || cursor.data().size() != static_cast<std::size_t>(cursor.width()) * cursor.height() * 4 ||
        cursor.hotspot_x() < 0 || cursor.hotspot_y() < 0 || cursor.hotspot_x() >= cursor.width() ||
        cursor.hotspot_y() >= cursor.height()) {
      dropped->push_back("cursor shape whose size, data or hotspot do not fit");
      message.clear_cursor_shape();
    }
  }
  if (message.has_desktop_extension()) {
    const proto::DesktopExtension& extension = message.desktop_extension();
    // Only the screen-list extension is accepted from the host; any other name is cleared.
    if (extension.name() != kScreenListExtension) {
      dropped->push_back("desktop extension of an unknown name");
      message.clear_desktop_extension();
    } else if (extension.data().size() > kMaxSmallPart || !readScreenList(extension)) {
      dropped->push_back("screen list that does not read");
      message.clear_desktop_extension();
    }
  }
  if (message.has_test_delay() && message.test_delay().time().size() > kMaxProbeText) {
    dropped->push_back("latency probe text above its cap");
    message.clear_test_delay();
  }
  if (message.has_other_command() && message.other_command().command_json().size() > kMaxSmallPart) {
    dropped->push_back("command text above its cap");
    message.clear_other_command();
  }
  if (message.has_video_packet()) {
    // Only negative dimensions are rejected here; zero sizes pass through.
    const proto::VideoPacketFormat& format = message.video_packet().video_packet_format();
    if (format.rect().width() < 0 || format.rect().height() < 0 || format.size().width() < 0 ||
        format.size().height() < 0) {
      dropped->push_back("video packet with a negative size");
      message.clear_video_packet();
    }
  }
  return message;
}

std::optional<proto::ScreenList> readScreenList(const proto::DesktopExtension& extension) {
  proto::ScreenList list;
  // Repeats the size cap, so it also holds when this is called directly.
  if (extension.data().size() > kMaxSmallPart || !list.ParseFromString(extension.data())) return std::nullopt;
  for (const proto::Screen& screen : list.screens()) {
    if (screen.title().size() > kMaxName) return std::nullopt;
  }
  return list;
}

std::optional<proto::FileReply> readFileReply(std::string_view body, std::string* why) {
  if (body.size() > kMaxFileReply) {
    *why = "file reply of " + std::to_string(body.size()) + " bytes, above the cap";
    return std::nullopt;
  }
  proto::FileReply reply;
  if (!reply.ParseFromArray(body.data(), static_cast<int>(body.size()))) {
    *why = "file reply that does not parse";
    return std::nullopt;
  }
  // Reading an unset submessage gives protobuf's default instance with empty strings, so a reply
  // without an upload_result passes this check.
  const proto::UploadResult& upload = reply.upload_result();
  if (upload.path().size() > kMaxName || upload.rename_path().size() > kMaxName ||
      reply.file_packet().path().size() > kMaxName) {
    *why = "file reply with a name above 4096 bytes";
    return std::nullopt;
  }
  return reply;
}

// The text is "zrv:" followed by the steady-clock time in microseconds: a time of 5,000,000 µs
// gives "zrv:5000000".
std::string probeText(std::chrono::steady_clock::time_point at) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
  return kProbePrefix + std::to_string(micros);
}

std::optional<std::chrono::microseconds> probeRoundTrip(std::string_view text,
                                                        std::chrono::steady_clock::time_point now) {
  const std::string_view prefix = kProbePrefix;
  if (text.size() > kMaxProbeText || text.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string_view digits = text.substr(prefix.size());
  int64_t micros = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), micros);
  // The whole rest of the text must be digits, and the empty case is rejected explicitly.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  const int64_t nowMicros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  // A leading minus is accepted by from_chars and rejected here. So is a stamp later than |now|.
  // Example: "zrv:5000000" read at 5,120,000 µs gives 120,000 µs.
  if (micros < 0 || micros > nowMicros) return std::nullopt;
  return std::chrono::microseconds(nowMicros - micros);
}

}  // namespace viewer
