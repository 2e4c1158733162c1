// The one way to ask the cloud service something: requestCloud() takes one
// snapshot of the [Cloud] settings, checks the endpoint and the keys before
// sealing, seals the request document into "params", sends it, checks the
// answer's "code" and opens its "data", and returns what it got as a
// CloudAnswer. Registration (cloud/device.h), the version check
// (cloud/version_check.h) and the signalling client's connect-info request
// (app/signalling/mqtt.h) are made through it.
//
// One rule for failure holds for every request:
//  - a setting the request needs that cannot be used (the endpoint, the
//    service public key that seals "params", the response key that opens
//    "data") means no request at all and kNotConfigured;
//  - the answer's "code" must be an integer in the 64-bit range; a text, a
//    boolean, a fraction or a number beyond that range is kCodeNotInteger.
//    An answer without "code" (or with null) is a success, as the service
//    sends it;
//  - every query value is URL-encoded here, so no value (a stored code, a
//    version) can add or cut a query parameter.
//
// Logging: each setting that cannot be used gives one line naming it (never
// its value) and a document that cannot be sealed one line; every other
// failure is returned for the caller to report in its own words. Nothing
// here logs a URL, a document or an answer: they carry sealed keys and codes.
//
// Runs on the calling thread (a detached worker thread of the caller) with an
// HttpClient of its own, so several requests may run at once.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "settings/settings.h"

namespace cloud {

// Where the sealed document travels.
enum class ParamsIn {
  kBody,          // as the body of the GET
  kQuery,         // as "params=" in the query, with an empty body
  kQueryAndBody,  // both
};

struct CloudRequest {
  // For the few lines this writes ("getMQTTConnectInfo: ...").
  std::string name;
  // What follows the endpoint, e.g. "/remoteActive.xhtml".
  std::string path;
  // The query's names and plain values, in order; each value is URL-encoded
  // on the way out. "params" (already sealed text) follows them where
  // |params| says.
  std::vector<std::pair<std::string, std::string>> query;
  // Sealed in its styled form.
  Json::Value document;
  ParamsIn params = ParamsIn::kQueryAndBody;
  // Seconds; 0 total means no limit (HttpClient's defaults).
  int connectTimeout = 60;
  int totalTimeout = 0;
  // Transfers tried while they fail (no answer or a status other than 200),
  // with |waitBetweenAttempts| (one second when empty) between them.
  int attempts = 1;
  std::function<void()> waitBetweenAttempts;
};

struct CloudAnswer {
  enum Status {
    kOk,              // "code" 0 (or none) and "data" opened
    kNotConfigured,   // a setting the request needs cannot be used; nothing was sent
    kNotDelivered,    // every transfer failed or answered with a status other than 200
    kNotJson,         // the answer is not JSON
    kCodeNotInteger,  // "code" is present but no integer
    kRefused,         // "code" other than 0; |code| and |msg| tell which
    kDataUnreadable,  // "data" did not open (no usable response key, bad seal) or is not JSON
  };

  Status status = kNotConfigured;
  int64_t code = 0;  // the answer's "code"; 0 when it had none
  std::string msg;   // the answer's "msg"
  // kRefused: the answer's "retryAfter" (seconds to wait before asking again,
  // as a rate-limited answer carries it), clamped to 1..86400; -1 without one.
  int retryAfter = -1;
  Json::Value data;  // the opened "data" (kOk only)

  bool ok() const { return status == kOk; }
  // For a log line; never any of the answer's content.
  const char* describe() const;
};

CloudAnswer requestCloud(const CloudRequest& request, const settings::Settings& settings);

// The URL of |request| below |endpoint| (without "params"): the path, then
// "?" and each query pair as name=value with the value URL-encoded.
std::string requestUrl(const std::string& endpoint, const CloudRequest& request);

}  // namespace cloud
