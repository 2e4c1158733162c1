#include "cloud/version_check.h"

#include "base/json.h"
#include "base/logging.h"
#include "base/main_window_messages.h"
#include "cloud/client_version.h"
#include "cloud/cloud_request.h"

namespace cloud {

void checkClientVersion(base::WindowMessageSink* mainWindow, const settings::Settings& settings,
                        const std::function<void()>& waitBetweenAttempts) {
  CloudRequest request;
  request.name = "checkClientVersion";
  request.document["clientPlatform"] = kClientPlatform;
  request.document["version"] = kClientVersion;
  request.pathAndQuery = std::string("/remoteClientVerify.xhtml?pcvs=") + kClientVersion;
  request.params = ParamsIn::kQuery;  // default time-outs: 60 s to connect, no limit
  request.attempts = 3;
  request.waitBetweenAttempts = waitBetweenAttempts;
  request.rules = kVersionCheckRules;

  const CloudAnswer answer = requestCloud(request, settings);
  if (answer.status == CloudAnswer::kRefused) {
    LOG(INFO) << "CTaskQueryClientVerify error " << answer.code << " " << answer.msg;
    return;
  }
  if (!answer.ok() || !answer.data.isObject()) {
    if (answer.status != CloudAnswer::kNotConfigured) {
      LOG(WARNING) << "CTaskQueryClientVerify failed: "
                   << (answer.ok() ? "the answer's \"data\" is no object" : answer.describe());
    }
    return;
  }
  const Json::Value& data = answer.data;
  // Read as the answer defines them, though only the state is used.
  [[maybe_unused]] const std::string msg = base::jsonString(data, "msg");
  [[maybe_unused]] const int32_t logSwitch = base::jsonInt(data, "clientRelayserverLogSwitch");
  if (!base::jsonMember(data, "code")) return;
  switch (base::jsonInt(data, "code", -1)) {
    case 0:
      mainWindow->postWindowMessage(base::UM_VERSION_RESULT, kVersionCurrent, 0);
      break;
    case 1:
      mainWindow->postWindowMessage(base::UM_VERSION_RESULT, kVersionCodeOne, 0);
      break;
    case 2:
      mainWindow->postWindowMessage(base::UM_VERSION_RESULT, kVersionCodeTwo, 0);
      break;
    default:
      break;
  }
}

}  // namespace cloud
