// The approval flow's request texts and answers.
#include "app/main_window/approval_request.h"

#include "base/files/string_util.h"
#include "base/json.h"
#include "base/logging.h"
#include "cloud/device.h"
#include "dialogs/message_box_connect.h"

namespace app {

namespace {

using dialogs::CMessageBoxConnect;

// Only a request that names itself can be answered: the service matches
// answers by their guid.
bool hasGuid(std::string_view requestJson) {
  Json::Value root;
  return base::parseJson(requestJson, &root) && base::jsonMember(root, "guid") != nullptr;
}

// The name the approval box shows: a PC's name, cut past 30 bytes; another
// device's name cut past 24 bytes, followed by its connection code in groups.
std::string displayNameFor(const std::string& deviceType, const std::string& computerName,
                           const std::string& connectCode) {
  // A right-to-left name (or an override inside it) must not reorder the
  // code after it or the kind before it.
  if (cloud::deviceKindOf(deviceType) == cloud::DeviceKind::kPc) {
    return base::isolateBidiText(base::shortenByBytes(computerName, 30, 16, 15));
  }
  return base::isolateBidiText(base::shortenByBytes(computerName, 24, 10, 11)) + "(" +
         base::utf8FromUtf16(cloud::formatCode(connectCode)) + ")";
}

proto::internal::UiToService requestResult(proto::internal::RequestStatus status, const std::string& requestJson) {
  proto::internal::UiToService message;
  message.mutable_request_result()->set_status(status);
  message.mutable_request_result()->set_json_data(requestJson);
  return message;
}

}  // namespace

ConnectRequest connectRequestFrom(const std::string& info) {
  std::string deviceType, connectCode, computerName, publicIp, ipAddress;
  Json::Value root;
  if (base::JsonReadResult read = base::parseJson(info, &root)) {
    deviceType = base::jsonString(root, "device_type");
    connectCode = base::jsonString(root, "local_connect_code");
    computerName = base::jsonString(root, "computer_name");
    publicIp = base::jsonString(root, "public_ip");
    ipAddress = base::jsonString(root, "public_ip_address");
  } else {
    LOG(WARNING) << "Control request: request_info is " << read.describe() << "; it is shown but cannot be answered";
  }
  ConnectRequest request;
  request.displayName = displayNameFor(deviceType, computerName, connectCode);
  request.deviceType = deviceType;
  request.publicIp = publicIp;
  request.ipAddress = ipAddress;
  request.requestJson = info;
  request.computerName = computerName;
  return request;
}

std::optional<std::string> guidOf(std::string_view requestJson) {
  Json::Value root;
  if (!base::parseJson(requestJson, &root)) return std::nullopt;
  return base::jsonString(root, "guid");
}

std::optional<proto::internal::UiToService> acknowledgementFor(const std::string& requestJson) {
  if (!hasGuid(requestJson)) return std::nullopt;
  return requestResult(proto::internal::WAIT_DEVICE_AGREE, requestJson);
}

std::optional<proto::internal::UiToService> approvalAnswerFor(int boxResult, const std::string& requestJson) {
  proto::internal::RequestStatus status;
  switch (boxResult) {
    case CMessageBoxConnect::kAccepted:
      status = proto::internal::CONSENT;
      break;
    case CMessageBoxConnect::kRefused:
      status = proto::internal::REFUSE;
      break;
    case CMessageBoxConnect::kTimedOut:
      status = proto::internal::WAIT_AGREE_TIMEOUT;
      break;
    default:
      // Only the accept button consents; anything unknown answers nothing.
      LOG(WARNING) << "No answer for the approval box's result " << boxResult;
      return std::nullopt;
  }
  if (!hasGuid(requestJson)) return std::nullopt;
  return requestResult(status, requestJson);
}

void logDecision(const ConnectRequest& request, std::string_view what) {
  const std::optional<std::string> guid = guidOf(request.requestJson);
  // Both come from the controller: never let them break the line.
  LOG(INFO) << "Control request " << (guid && !guid->empty() ? base::printableForLog(*guid) : std::string("(no guid)"))
            << " from \"" << base::printableForLog(request.displayName) << "\": " << what;
}

}  // namespace app
