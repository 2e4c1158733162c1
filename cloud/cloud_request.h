// The one way to ask the cloud service something: requestCloud() takes one
// snapshot of the [Cloud] settings, checks the endpoint and the keys before
// sealing, seals the request document into "params", sends it, checks the
// answer's "code" and opens its "data", and returns what it got as a
// CloudAnswer. Registration (cloud/device.h), the version check
// (cloud/version_check.h) and the signalling client's connect-info request
// (app/signalling/mqtt.h) are made through it.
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

#include "settings/settings.h"

namespace cloud {

// How a request treats an unusable key and an odd "code". The three
// requests still differ here; each has its rules below, so that settling on
// one rule for all is a change of this block alone.
struct CloudRequestRules {
  // A key that cannot be used (the service public key that seals "params",
  // the response key that opens "data") stops the request before it is
  // sent. Otherwise the request goes out (with an empty "params" when it
  // could not be sealed) and fails when the answer is opened.
  bool keysRequiredToSend = true;
  // A "code" that is no integer fails the request. Otherwise it is read
  // leniently: a boolean as 0 or 1, a number in the 32-bit range as that
  // number, anything else as 0 (success).
  bool codeMustBeInteger = true;
};

inline constexpr CloudRequestRules kRegistrationRules{.keysRequiredToSend = false, .codeMustBeInteger = false};
inline constexpr CloudRequestRules kVersionCheckRules{.keysRequiredToSend = false, .codeMustBeInteger = false};
inline constexpr CloudRequestRules kConnectInfoRules{.keysRequiredToSend = true, .codeMustBeInteger = true};

// Where the sealed document travels.
enum class ParamsIn {
  kBody,          // as the body of the GET
  kQuery,         // as "params=" in the query, with an empty body
  kQueryAndBody,  // both
};

struct CloudRequest {
  // For the few lines this writes ("getMQTTConnectInfo: ...").
  std::string name;
  // What follows the endpoint: the path and its query, e.g.
  // "/remoteActive.xhtml?platform=8".
  std::string pathAndQuery;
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
  CloudRequestRules rules;
};

struct CloudAnswer {
  enum Status {
    kOk,              // "code" 0 (or none) and "data" opened
    kNotConfigured,   // a setting the request needs cannot be used; nothing was sent
    kNotDelivered,    // every transfer failed or answered with a status other than 200
    kNotJson,         // the answer is not JSON
    kCodeNotInteger,  // "code" is no integer (where the rules say so)
    kRefused,         // "code" other than 0; |code| and |msg| tell which
    kDataUnreadable,  // "data" did not open (no usable response key, bad seal) or is not JSON
  };

  Status status = kNotConfigured;
  int64_t code = 0;  // the answer's "code"; 0 when it had none
  std::string msg;   // the answer's "msg"
  Json::Value data;  // the opened "data" (kOk only)

  bool ok() const { return status == kOk; }
  // For a log line; never any of the answer's content.
  const char* describe() const;
};

CloudAnswer requestCloud(const CloudRequest& request, const settings::Settings& settings);

}  // namespace cloud
