// What zr-controller reports for the host's session states: the host service
// sends JSON texts in the channel's data frames ({"state":"waitConsent"},
// {"state":"admitted"}, {"state":"refused","reason":...}, {"state":"ended",
// "reason":...}, {"state":"desktopUnavailable","reason":...}); each becomes
// one event line. The texts are read as the viewer reads them
// (viewer/core/host_messages.h); kept apart from the session's I/O so the
// reading of this peer input can be fuzzed alone.
//
// Stateless; any thread.
#pragma once

#include <json/json.h>

#include <optional>
#include <string_view>

#include "viewer/core/host_messages.h"

namespace controller {

// The longest state text read; anything longer is the session's own data.
inline constexpr std::size_t kMaxHostStateText = viewer::kMaxHostStateText;

struct HostStateEvent {
  Json::Value event;     // {"event": ...} as printed
  bool opened = false;   // the host let the controller in
  bool final = false;    // the session is over
  bool refused = false;  // over without having been let in
};

// nullopt for anything that is not a state text this controller knows
// (oversize, not JSON, no "state", an unknown state).
std::optional<HostStateEvent> readHostState(std::string_view payload);
// The event of a state already read.
HostStateEvent eventOf(const viewer::HostState& state);

}  // namespace controller
