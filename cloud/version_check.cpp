#include "cloud/version_check.h"

#include "base/json.h"
#include "base/logging.h"
#include "cloud/client_version.h"
#include "cloud/cloud_request.h"

namespace cloud {

std::optional<VersionState> versionStateFromCloudCode(int32_t code) {
  switch (code) {
    case 0:
      return VersionState::kCurrent;
    case 1:
      return VersionState::kWithdrawn;
    case 2:
      return VersionState::kTooOld;
    default:
      return std::nullopt;
  }
}

std::optional<VersionState> checkClientVersion(const settings::Settings& settings,
                                               const std::function<void()>& waitBetweenAttempts) {
  CloudRequest request;
  request.name = "checkClientVersion";
  request.document["clientPlatform"] = kClientPlatform;
  request.document["version"] = kClientVersion;
  request.path = "/remoteClientVerify.xhtml";
  request.query = {{"pcvs", kClientVersion}};
  request.params = ParamsIn::kQuery;  // default time-outs: 60 s to connect, no limit
  request.attempts = 3;
  request.waitBetweenAttempts = waitBetweenAttempts;

  const CloudAnswer answer = requestCloud(request, settings);
  if (answer.status == CloudAnswer::kRefused) {
    LOG(INFO) << "CTaskQueryClientVerify error " << answer.code << " " << answer.msg;
    return std::nullopt;
  }
  if (!answer.ok() || !answer.data.isObject()) {
    if (answer.status != CloudAnswer::kNotConfigured) {
      LOG(WARNING) << "CTaskQueryClientVerify failed: "
                   << (answer.ok() ? "the answer's \"data\" is no object" : answer.describe());
    }
    return std::nullopt;
  }
  const Json::Value& data = answer.data;
  // Read as the answer defines them, though only the state is used.
  [[maybe_unused]] const std::string msg = base::jsonString(data, "msg");
  [[maybe_unused]] const int32_t logSwitch = base::jsonInt(data, "clientRelayserverLogSwitch");
  // The update state must be a real integer: a text or a boolean standing
  // for one is no answer.
  int32_t state = 0;
  if (!base::readJsonInt(data, "code", &state)) {
    LOG(WARNING) << "CTaskQueryClientVerify failed: the answer's update state is not an integer";
    return std::nullopt;
  }
  return versionStateFromCloudCode(state);
}

}  // namespace cloud
