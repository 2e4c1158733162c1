/*
 * Builds, sends and unpacks one cloud request. requestCloud reads a settings snapshot, checks the
 * endpoint and keys, and seals the styled request document with the service key. It places the
 * sealed text in the query, the body or both, and repeats the GET up to the request's attempt
 * count. The answer then goes through JSON parsing, the "code" check and the opening of "data" in
 * that order, and the first step that fails decides the returned status.
 */
#include "cloud/cloud_request.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/json.h"
#include "base/logging.h"
#include "cloud/cloud_config.h"
#include "cloud/http_client.h"
#include "cloud/sealing.h"

namespace cloud {

namespace {

// The answer's "code": an integer, or none at all (0). False for any other
// value, which no caller can take for success or for a refusal.
bool readCode(const Json::Value& answer, int64_t* code) {
  const Json::Value* member = base::jsonMember(answer, "code");
  if (!member) {
    *code = 0;
    return true;
  }
  // A fraction such as 1.5 is not integral, and an unsigned value above the signed 64-bit maximum
  // fails isInt64, so both are refused.
  if (!member->isIntegral() || !member->isInt64()) return false;
  *code = member->asInt64();
  return true;
}

// A limit answer's "retryAfter": an integer number of seconds, clamped so a
// caller's wait stays between a second and a day; -1 for anything else.
int readRetryAfter(const Json::Value& envelope) {
  const Json::Value* member = base::jsonMember(envelope, "retryAfter");
  if (!member || !member->isIntegral() || !member->isInt64()) return -1;
  // For example, 0 becomes 1 and 100000 becomes 86400.
  return static_cast<int>(std::clamp<int64_t>(member->asInt64(), 1, 86400));
}

std::string withParams(const std::string& url, const std::string& params) {
  // A URL that already has a query gets "&params=", otherwise "?params="; the sealed text is
  // appended as it is, without URL encoding.
  return url + (url.find('?') == std::string::npos ? "?" : "&") + "params=" + params;
}

}  // namespace

const char* CloudAnswer::describe() const {
  switch (status) {
    case kOk:
      return "success";
    case kNotConfigured:
      return "the cloud settings cannot be used";
    case kNotDelivered:
      return "no answer";
    case kNotJson:
      return "the answer is not JSON";
    case kCodeNotInteger:
      return "the answer's \"code\" is not an integer";
    case kRefused:
      return "refused";
    case kDataUnreadable:
      return "the answer's \"data\" cannot be opened";
  }
  // Reached only for a value outside the enumerators.
  return "failure";
}

std::string requestUrl(const std::string& endpoint, const CloudRequest& request) {
  std::string url = endpoint + request.path;
  char separator = '?';
  for (const auto& [name, value] : request.query) {
    // Only the value is encoded: a query of platform 8 and code 123 gives
    // "<endpoint><path>?platform=8&code=123".
    url += separator + name + "=" + urlEncode(value);
    separator = '&';
  }
  return url;
}

CloudAnswer requestCloud(const CloudRequest& request, const settings::Settings& settings) {
  CloudAnswer answer;
  const CloudConfig config = CloudConfig::read(settings);

  // Everything the request needs is checked before anything is sealed; each
  // unusable setting has logged its own line by then.
  const std::string endpoint = checkedEndpoint(config);
  // The answer's default status is kNotConfigured, so every return before sending reports that
  // status.
  if (endpoint.empty()) return answer;
  const PublicKey serviceKey = checkedServiceKey(config);
  const std::string responseKey = checkedResponseKey(config);
  if (!serviceKey || responseKey.empty()) return answer;

  const std::string params = rsaSeal(serviceKey.get(), base::writeStyledJson(request.document));
  if (params.empty()) {
    LOG(ERROR) << request.name << ": the request could not be sealed";
    return answer;
  }

  std::string url = requestUrl(endpoint, request);
  if (request.params != ParamsIn::kBody) url = withParams(url, params);
  const std::string body = request.params != ParamsIn::kQuery ? params : std::string();

  HttpClient http(checkedCaFile(config));
  http.setTimeouts(request.connectTimeout, request.totalTimeout);
  bool delivered = false;
  // The wait runs only before a retry, never before the first transfer; with attempts of 0 or less
  // nothing is sent and the result is kNotDelivered.
  for (int attempt = 0; attempt < request.attempts && !delivered; ++attempt) {
    if (attempt > 0) {
      if (request.waitBetweenAttempts) {
        request.waitBetweenAttempts();
      } else {
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    }
    delivered = http.get(url, body);
  }
  if (!delivered) {
    answer.status = CloudAnswer::kNotDelivered;
    return answer;
  }

  Json::Value envelope;
  if (!base::parseJson(http.response(), &envelope)) {
    answer.status = CloudAnswer::kNotJson;
    return answer;
  }
  // "msg" is taken before "code" is checked, so refusals and malformed codes still carry it.
  answer.msg = base::jsonString(envelope, "msg");
  if (!readCode(envelope, &answer.code)) {
    answer.status = CloudAnswer::kCodeNotInteger;
    return answer;
  }
  if (answer.code != 0) {
    answer.status = CloudAnswer::kRefused;
    answer.retryAfter = readRetryAfter(envelope);
    return answer;
  }
  Json::Value data;
  // "data" is opened with the response key before it is parsed; anything that does not open into
  // JSON ends as kDataUnreadable.
  if (!base::parseJson(desOpen(responseKey, base::jsonString(envelope, "data")), &data)) {
    answer.status = CloudAnswer::kDataUnreadable;
    return answer;
  }
  answer.status = CloudAnswer::kOk;
  answer.data = std::move(data);
  return answer;
}

}  // namespace cloud
