#include "standins/controller/session_events.h"

#include <string>

#include "base/json.h"

namespace controller {

std::optional<HostStateEvent> readHostState(std::string_view payload) {
  Json::Value message;
  std::string state, reason;
  if (payload.size() > kMaxHostStateText || !base::parseJson(payload, &message) ||
      !base::readJsonString(message, "state", &state)) {
    return std::nullopt;
  }
  base::readJsonString(message, "reason", &reason);
  HostStateEvent out;
  if (state == "waitConsent") {
    out.event["event"] = "waitConsent";
  } else if (state == "admitted") {
    out.event["event"] = "session";
    out.event["state"] = "open";
    out.opened = true;
  } else if (state == "refused") {
    // The local user did not answer in time: a time-out, not a refusal.
    out.event["event"] = reason == "WAIT_AGREE_TIMEOUT" ? "timeout" : "refused";
    out.event["reason"] = reason == "REFUSE" ? std::string("refusedByUser") : reason;
    out.final = true;
    out.refused = true;
  } else if (state == "ended") {
    out.event["event"] = "closed";
    out.event["reason"] = reason.empty() ? std::string("ended by the host") : reason;
    out.final = true;
  } else {
    return std::nullopt;
  }
  return out;
}

}  // namespace controller
