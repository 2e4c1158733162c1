/*
 * Turns a host state text into the controller's event line. readHostState leaves the parsing to
 * the viewer's reader and returns nullopt when that fails. eventOf maps each state kind to a JSON
 * event plus the opened, final and refused flags that the caller acts on.
 */
#include "standins/controller/session_events.h"

#include <string>

namespace controller {

std::optional<HostStateEvent> readHostState(std::string_view payload) {
  const std::optional<viewer::HostState> state = viewer::readHostState(payload);
  if (!state) return std::nullopt;
  return eventOf(*state);
}

HostStateEvent eventOf(const viewer::HostState& state) {
  HostStateEvent out;
  switch (state.kind) {
    case viewer::HostStateKind::kWaitConsent:
      out.event["event"] = "waitConsent";
      break;
    case viewer::HostStateKind::kAdmitted:
      out.event["event"] = "session";
      out.event["state"] = "open";
      out.opened = true;
      break;
    case viewer::HostStateKind::kRefused:
      // The local user did not answer in time: a time-out, not a refusal.
      out.event["event"] = state.reason == "WAIT_AGREE_TIMEOUT" ? "timeout" : "refused";
      // A refusal with reason "REFUSE" prints as "refusedByUser". Any other reason, such as
      // "WAIT_AGREE_TIMEOUT" (event "timeout"), passes through unchanged.
      out.event["reason"] = state.reason == "REFUSE" ? std::string("refusedByUser") : state.reason;
      out.final = true;
      out.refused = true;
      break;
    case viewer::HostStateKind::kEnded:
      out.event["event"] = "closed";
      out.event["reason"] = state.reason.empty() ? std::string("ended by the host") : state.reason;
      out.final = true;
      break;
    case viewer::HostStateKind::kDesktopUnavailable:
      // The session stays, without a desktop.
      out.event["event"] = "desktopUnavailable";
      out.event["reason"] = state.reason;
      break;
  }
  return out;
}

}  // namespace controller
