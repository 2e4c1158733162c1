#include "cloud/version_check.h"

#include <chrono>
#include <thread>

#include "base/json.h"
#include "base/logging.h"
#include "base/main_window_messages.h"
#include "cloud/cloud_config.h"
#include "cloud/http_client.h"
#include "cloud/sealing.h"

namespace cloud {

namespace {

constexpr char kClientVersion[] = "1.0.32";
constexpr int kAttempts = 3;

}  // namespace

void checkClientVersion(base::WindowMessageSink* mainWindow, const settings::Settings& settings,
                        const std::function<void()>& waitBetweenAttempts) {
  Json::Value request;
  request["clientPlatform"] = 6;
  request["version"] = kClientVersion;
  const std::string params = sealParams(base::writeStyledJson(request), settings);

  const std::string endpoint = cloudEndpoint(settings);
  HttpClient client(cloudCaFile(settings));  // default time-outs: 60 s to connect, no limit
  const std::string url = endpoint + "/remoteClientVerify.xhtml" + "?pcvs=" + kClientVersion + "&params=" + params;

  std::string body;
  for (int attempt = 0; attempt < kAttempts && !endpoint.empty(); ++attempt) {
    if (client.get(url, "")) {
      body = client.response();
      break;
    }
    if (attempt + 1 == kAttempts) break;
    if (waitBetweenAttempts) {
      waitBetweenAttempts();
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }

  Json::Value answer;
  if (!base::parseJson(body, &answer) || !answer.isObject()) return;
  const int32_t code = base::jsonInt(answer, "code");
  if (code != 0) {
    LOG(INFO) << "CTaskQueryClientVerify error " << code << " " << base::jsonString(answer, "msg");
    return;
  }
  const std::string key = cloudResponseKey(settings);
  Json::Value data;
  if (key.empty() || !base::parseJson(desOpen(key, base::jsonString(answer, "data")), &data) || !data.isObject()) {
    return;
  }
  // Read as the answer defines them, though only the state is used.
  [[maybe_unused]] const std::string msg = base::jsonString(data, "msg");
  [[maybe_unused]] const int32_t logSwitch = base::jsonInt(data, "clientRelayserverLogSwitch");
  if (!data.isMember("code") || data["code"].isNull()) return;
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
