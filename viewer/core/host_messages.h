// What the viewer reads from the host, checked before anything acts on it:
// the session-state texts ({"state": ...}), the desktop messages
// (proto::HostToClient) and the file-transfer replies (proto::FileReply).
// Each is size-capped before it is parsed; parts of a message that fail a
// check are cleared and named in |*dropped| for one log line, the rest of
// the message stays usable. Kept apart from the session's I/O so the reading
// of this peer input can be fuzzed alone.
//
// Stateless; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/desktop.pb.h"
#include "proto/desktop_extensions.pb.h"
#include "proto/file_transfer.pb.h"

namespace viewer {

// The longest state text read; anything longer is dropped.
inline constexpr std::size_t kMaxHostStateText = 4096;
// A desktop message at most (a key frame of a large screen is the biggest).
inline constexpr std::size_t kMaxHostMessage = 4u << 20;
// A file reply carries no file data towards the viewer: a few names and sizes.
inline constexpr std::size_t kMaxFileReply = 64u << 10;
// Clipboard text either way.
inline constexpr std::size_t kMaxClipboardBytes = 1u << 20;
// The pointer's picture: at most this wide and high.
inline constexpr int kMaxCursorSide = 256;
// The latency probe's text.
inline constexpr std::size_t kMaxProbeText = 64;
// A screen list, an other_command text.
inline constexpr std::size_t kMaxSmallPart = 64u << 10;

inline constexpr char kSelectScreenExtension[] = "select_screen";
inline constexpr char kScreenListExtension[] = "screen_list";

enum class HostStateKind { kWaitConsent, kAdmitted, kRefused, kEnded, kDesktopUnavailable };

struct HostState {
  HostStateKind kind;
  std::string reason;  // "REFUSE", "WAIT_AGREE_TIMEOUT", "killed", "wayland", "noDisplay"...; may be empty
};

// nullopt for anything that is not a state text of a known state (oversize,
// not JSON, no "state", an unknown state).
std::optional<HostState> readHostState(std::string_view text);

// A desktop message from the host: parsed from at most kMaxHostMessage bytes;
// clipboard text above kMaxClipboardBytes or not text, a cursor whose size
// and data disagree or exceed kMaxCursorSide, a screen list that does not
// parse, a probe text above kMaxProbeText, a command text above
// kMaxSmallPart are cleared. nullopt when it does not parse at all.
std::optional<proto::HostToClient> readHostMessage(std::string_view body, std::vector<std::string>* dropped);

// The screen list a "screen_list" extension carries (readHostMessage has
// checked it parses).
std::optional<proto::ScreenList> readScreenList(const proto::DesktopExtension& extension);

// A file reply: parsed from at most kMaxFileReply bytes, names above 4096
// bytes refused; nullopt (with |*why|) when unusable.
std::optional<proto::FileReply> readFileReply(std::string_view body, std::string* why);

// The latency probe: the text sent (the sender's steady clock in
// microseconds; it means nothing to the host, which echoes it) and the round
// trip an echo tells, nullopt for a text this viewer did not make or one from
// the future.
std::string probeText(std::chrono::steady_clock::time_point at);
std::optional<std::chrono::microseconds> probeRoundTrip(std::string_view text,
                                                        std::chrono::steady_clock::time_point now);

}  // namespace viewer
