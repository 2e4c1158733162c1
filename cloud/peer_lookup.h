// Finding a PC by its connection code, as a controlling device (the viewer,
// zr-controller) does before it signals the PC.
//
// The cloud hands a PC's MQTT client id and the broker's credentials only to a
// device it knows, and only a few times a minute per device and per address:
// the controlling device first registers under a GUID it keeps (the
// companion's registration request, cloud/device.h getConnectCode with
// Registrant::kControllingDevice), then asks /remoteLookup.xhtml with the
// sealed {"guid", "code"}. Both go through requestCloud (cloud/cloud_request.h)
// with the [Cloud] settings of |settings|, so the request is sealed with the
// service public key and the answer opened with the response key like every
// other cloud request.
//
// Logging: one line per failed look-up naming the kind of failure, never the
// answer (it carries the broker password) nor the code.
//
// Free functions; any thread may call them, several at once. They block the
// calling thread for the request (at most 5 s to connect, 15 s in all per
// request), so a caller with an event loop runs them on a worker thread.
#pragma once

#include <string>

#include "settings/settings.h"

namespace cloud {

// What the cloud says about the PC, and what this device needs to reach it
// over the broker.
struct PeerLookup {
  std::string pcClientId;  // the PC's MQTT client id: publish to <parentTopic>/p2p/<pcClientId>
  std::string clientId;    // this device's own registered MQTT client id
  std::string endPoint;    // the broker
  int port = 0;
  std::string username;
  std::string password;  // secret: never logged
  std::string parentTopic;
  int keepAliveInterval = 60;
  bool cleanSession = true;
  int qos = 0;
  std::string mq4IotTopic;
  std::string instanceId;
  std::string router;  // "host:port" of the router; may be empty (then the caller's own setting)
};

enum class PeerLookupError {
  kNone,
  kUnreachable,    // no answer, or the [Cloud] settings cannot be used (logged)
  kUnknownCode,    // no PC holds this code (code 2)
  kRestricted,     // the PC's service is restricted (code 210010)
  kNotRegistered,  // the cloud does not know the asking GUID (code 3)
  kRateLimited,    // too many look-ups (code 4); see retryAfterSeconds
  kBadAnswer,      // not JSON, another code, data that does not open or lacks the client ids
};

struct PeerLookupResult {
  PeerLookupError error = PeerLookupError::kUnreachable;
  // kRateLimited: the seconds the cloud asked to wait (at least 1); else -1.
  int retryAfterSeconds = -1;
  PeerLookup peer;  // filled for kNone only

  bool ok() const { return error == PeerLookupError::kNone; }
};

// Asks the cloud which PC holds |code| on behalf of the registered device
// |guid|. Nothing is sent, and the result is kUnreachable, when the [Cloud]
// settings cannot be used (each unusable setting logs its own line); a |code|
// that is not a connection code (isConnectionCode) is kUnknownCode and an
// empty |guid| kNotRegistered, both without a request.
PeerLookupResult lookUpPeer(const settings::Settings& settings, const std::string& guid, const std::string& code);

// What a controlling device does before each connection: registers |guid|
// (named |deviceName| to the cloud) with getConnectCode, then lookUpPeer. A
// registration that fails is not final by itself: the look-up that follows
// tells why (kUnreachable when the cloud cannot be reached, kNotRegistered
// when it refused the device).
PeerLookupResult registerAndLookUp(const settings::Settings& settings, const std::string& guid,
                                   const std::string& deviceName, const std::string& code);

// A short English description for a log line ("too many look-ups").
const char* describe(PeerLookupError error);

}  // namespace cloud
