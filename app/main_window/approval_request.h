// A control request as the approval flow carries it, and the texts built
// from and for it: what the box shows from the service's request_info, the
// request's guid, and the messages that answer the service.
//
// Threads: any (plain functions over values). The request is made on the
// callback worker thread and handed to the UI thread's ApprovalQueue.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "proto/host_internal.pb.h"

namespace app {

// Texts are UTF-8 as the service sent them, except the display name.
struct ConnectRequest {
  std::string displayName;  // the name the box shows (cut, with the code)
  std::string deviceType;   // "device_type" as received
  std::string publicIp;
  std::string ipAddress;     // "public_ip_address": the location text
  std::string requestJson;   // request_info unchanged; answers carry it back
  std::string computerName;  // "computer_name" alone: what a desktop notice names
};

// The request the box shows for the service's |requestInfo|. Text that is
// not JSON still makes a request (shown, never answered), after a log line.
ConnectRequest connectRequestFrom(const std::string& requestInfo);

// The "guid" of a request JSON: nullopt when the text is not JSON, empty
// when it has none.
std::optional<std::string> guidOf(std::string_view requestJson);

// "Waiting for the device's user" for the request; nullopt when it names no
// guid (the service matches answers by it).
std::optional<proto::internal::UiToService> acknowledgementFor(const std::string& requestJson);

// The answer for the box's result (dialogs::CMessageBoxConnect): only the
// accept button consents; nullopt for any other result and for a request
// without a guid.
std::optional<proto::internal::UiToService> approvalAnswerFor(int boxResult, const std::string& requestJson);

// One log line for what happened to |request|, with its guid and name.
void logDecision(const ConnectRequest& request, std::string_view what);

}  // namespace app
