#include "cloud/peer_lookup.h"

#include "base/json.h"
#include "base/logging.h"
#include "cloud/cloud_request.h"
#include "cloud/device.h"

namespace cloud {

namespace {

// The cloud's answer codes of a look-up.
constexpr int64_t kCodeUnknownCode = 2;
constexpr int64_t kCodeNotRegistered = 3;
constexpr int64_t kCodeTooMany = 4;
constexpr int64_t kCodeRestricted = 210010;

// Every text of the answer is an id, a host, a topic or a credential: a few
// dozen characters. Longer ones are no answer this program can use.
constexpr size_t kMaxTextLength = 1024;

// |key| of the opened answer into |out|; false when present but not a text or
// too long. A missing key leaves |out| as it is.
bool readText(const Json::Value& data, const char* key, std::string* out) {
  const Json::Value* member = base::jsonMember(data, key);
  if (!member || member->isNull()) return true;
  if (!member->isString() || member->asString().size() > kMaxTextLength) return false;
  *out = member->asString();
  return true;
}

bool readInt(const Json::Value& data, const char* key, int* out) {
  const Json::Value* member = base::jsonMember(data, key);
  if (!member || member->isNull()) return true;
  if (!member->isIntegral() || !member->isInt()) return false;
  *out = member->asInt();
  return true;
}

// The opened "data" of a successful look-up; false when it is not one.
bool readPeer(const Json::Value& data, PeerLookup* peer) {
  if (!data.isObject()) return false;
  bool ok = readText(data, "pcClientId", &peer->pcClientId) && readText(data, "clientId", &peer->clientId) &&
            readText(data, "endPoint", &peer->endPoint) && readInt(data, "port", &peer->port) &&
            readText(data, "username", &peer->username) && readText(data, "password", &peer->password) &&
            readText(data, "parentTopic", &peer->parentTopic) &&
            readInt(data, "keepAliveInterval", &peer->keepAliveInterval) && readInt(data, "qos", &peer->qos) &&
            readText(data, "mq4IotTopic", &peer->mq4IotTopic) && readText(data, "instanceId", &peer->instanceId) &&
            readText(data, "router", &peer->router);
  if (const Json::Value* clean = base::jsonMember(data, "cleanSession"); ok && clean && !clean->isNull()) {
    ok = clean->isBool();
    if (ok) peer->cleanSession = clean->asBool();
  }
  // Without both client ids there is nobody to talk to and no topic to
  // listen on; without a broker nowhere to talk.
  return ok && !peer->pcClientId.empty() && !peer->clientId.empty() && !peer->endPoint.empty() && peer->port > 0 &&
         peer->port <= 65535;
}

PeerLookupResult failed(PeerLookupError error) {
  PeerLookupResult result;
  result.error = error;
  LOG(INFO) << "lookUpPeer failed: " << describe(error);
  return result;
}

}  // namespace

const char* describe(PeerLookupError error) {
  switch (error) {
    case PeerLookupError::kNone:
      return "success";
    case PeerLookupError::kUnreachable:
      return "the cloud cannot be reached";
    case PeerLookupError::kUnknownCode:
      return "no PC has this connection code";
    case PeerLookupError::kRestricted:
      return "the PC's service is restricted";
    case PeerLookupError::kNotRegistered:
      return "this device is not registered";
    case PeerLookupError::kRateLimited:
      return "too many look-ups";
    case PeerLookupError::kBadAnswer:
      return "the cloud's answer cannot be used";
  }
  return "failure";
}

PeerLookupResult lookUpPeer(const settings::Settings& settings, const std::string& guid, const std::string& code) {
  if (!isConnectionCode(code)) return failed(PeerLookupError::kUnknownCode);
  if (guid.empty()) return failed(PeerLookupError::kNotRegistered);

  CloudRequest request;
  request.name = "lookUpPeer";
  request.path = "/remoteLookup.xhtml";
  request.query = {{"platform", "8"}};
  request.document["guid"] = guid;
  request.document["code"] = code;
  request.params = ParamsIn::kQuery;
  request.connectTimeout = 5;
  request.totalTimeout = 15;
  const CloudAnswer answer = requestCloud(request, settings);

  switch (answer.status) {
    case CloudAnswer::kOk:
      break;
    case CloudAnswer::kNotConfigured:
    case CloudAnswer::kNotDelivered:
      return failed(PeerLookupError::kUnreachable);
    case CloudAnswer::kNotJson:
    case CloudAnswer::kCodeNotInteger:
    case CloudAnswer::kDataUnreadable:
      return failed(PeerLookupError::kBadAnswer);
    case CloudAnswer::kRefused:
      switch (answer.code) {
        case kCodeUnknownCode:
          return failed(PeerLookupError::kUnknownCode);
        case kCodeRestricted:
          return failed(PeerLookupError::kRestricted);
        case kCodeNotRegistered:
          return failed(PeerLookupError::kNotRegistered);
        case kCodeTooMany: {
          PeerLookupResult result = failed(PeerLookupError::kRateLimited);
          // A limit without a time still means waiting; a minute is the
          // cloud's slowest refill.
          result.retryAfterSeconds = answer.retryAfter > 0 ? answer.retryAfter : 60;
          return result;
        }
        default:
          LOG(INFO) << "lookUpPeer: the cloud answered code " << answer.code;
          return failed(PeerLookupError::kBadAnswer);
      }
  }
  PeerLookupResult result;
  if (!readPeer(answer.data, &result.peer)) return failed(PeerLookupError::kBadAnswer);
  result.error = PeerLookupError::kNone;
  return result;
}

PeerLookupResult registerAndLookUp(const settings::Settings& settings, const std::string& guid,
                                   const std::string& deviceName, const std::string& code) {
  Device device;
  device.guid = guid;
  device.deviceName = deviceName;
  if (!getConnectCode(device, settings, Registrant::kControllingDevice)) {
    LOG(INFO) << "lookUpPeer: registering this device failed; the look-up tells whether the cloud knows it";
  }
  return lookUpPeer(settings, guid, code);
}

}  // namespace cloud
