/*
 * Turns the command line into Options, optionally completes them from the cloud, and in request
 * mode sends each signalling request over MQTT and waits for its reply. parseArguments reads the
 * arguments as name/value pairs. It attaches keys to the most recent --send and checks each
 * value's type against requestKeys. lookUpInCloud runs next when a settings folder was given, and
 * it only fills fields that are still empty, so values from the command line win. runRequests then
 * publishes the requests strictly one at a time, and each one waits for its own reply before the
 * next is sent.
 */
#include "standins/controller/controller.h"

#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <set>

#include "base/json.h"
#include "cloud/cloud_config.h"
#include "cloud/peer_lookup.h"
#include "cloud/system_info.h"
#include "settings/settings.h"
#include "viewer/core/mqtt_link.h"

namespace controller {

namespace {

namespace fs = std::filesystem;

// The JSON type that a request key's value is parsed into and stored as.
enum class KeyKind { kText, kInt, kBool };

// The inner keys each request may carry, with their JSON types.
const std::map<int, std::map<std::string, KeyKind>>& requestKeys() {
  // Built once on first use. Its set of message ids is also the set --send accepts, so adding an
  // id here makes that request sendable with its listed keys.
  static const std::map<int, std::map<std::string, KeyKind>> keys = {
      {100,
       {{"session", KeyKind::kText},
        {"relayIp", KeyKind::kText},
        {"relayPort", KeyKind::kText},
        {"type", KeyKind::kText},
        {"relayToken", KeyKind::kText},
        {"networkConnectionType", KeyKind::kInt},
        {"relayVer", KeyKind::kInt}}},
      {200,
       {{"session", KeyKind::kText},
        {"userN", KeyKind::kText},
        {"userS", KeyKind::kText},
        {"userV", KeyKind::kText},
        {"type", KeyKind::kText}}},
      {300,
       {{"remoteToken", KeyKind::kText},
        {"localToken", KeyKind::kText},
        {"session", KeyKind::kText},
        {"result", KeyKind::kBool}}},
  };
  return keys;
}

// Accepts only a whole base-10 number. "12" parses, while "", "12x" and out-of-range text such as
// "99999999999999999999" (strtoll sets errno to ERANGE) return false and leave *out untouched.
bool parseInt(const std::string& text, long long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *out = value;
  return true;
}

}  // namespace

std::string usage() {
  return "usage: zr-controller --code CODE [--cloud-settings DIR [--guid GUID]]\n"
         "         [--broker-host HOST] [--broker-port PORT] [--user USER --password PASSWORD]\n"
         "         [--client-id ID] [--pc-client-id ID] [--parent-topic TOPIC] [--source-code CODE]\n"
         "         [--timeout-ms N]\n"
         "         --send 100 [--session S] [--relayIp IP] [--relayPort PORT] [--type T] [--relayToken T]\n"
         "                    [--networkConnectionType N] [--relayVer N]\n"
         "         --send 200 [--session S] [--userN N] [--userS S] [--userV V] [--type T]\n"
         "         --send 300 [--session S] [--remoteToken T] [--localToken T] [--result true|false]\n"
         "   or: zr-controller --code CODE [--cloud-settings ... as above] --router IP:PORT\n"
         "         [--user-name NAME] [--session S] [--hold-ms N]\n"
         "Each --send starts one request; the options after it are that request's keys.\n"
         "--router opens a session: relay credentials from zr-router, signalling 100 and 200,\n"
         "the password proved on the relay; one JSON line per event. The PC's password is read\n"
         "from the environment variable ZR_SESSION_PASSWORD, never from the command line, which\n"
         "every user of the machine can read.\n"
         "--cloud-settings names a settings folder whose [Cloud] section (endpoint, keys, CA) says\n"
         "where the cloud is; the controller registers as a controlling device (under --guid, else a\n"
         "new GUID) and looks the PC up. Without it, --user, --password, --client-id and\n"
         "--pc-client-id are required.\n";
}

bool parseArguments(const std::vector<std::string>& args, Options* options, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Rejects a bare word, and also an option in last place with no value after it, such as a
    // trailing "--code".
    if (arg.rfind("--", 0) != 0 || i + 1 >= args.size()) {
      *error = "unexpected argument \"" + arg + "\"";
      return false;
    }
    const std::string name = arg.substr(2);
    // The next argument is taken as the value even when it starts with "--", so "--code --send"
    // sets the code to "--send".
    const std::string value = args[++i];
    long long number = 0;
    if (name == "send") {
      if (!parseInt(value, &number) || !requestKeys().count(static_cast<int>(number))) {
        *error = "--send takes 100, 200 or 300, not \"" + value + "\"";
        return false;
      }
      Request request;
      request.msgId = static_cast<int>(number);
      options->requests.push_back(std::move(request));
    } else if (!options->requests.empty() && requestKeys().at(options->requests.back().msgId).count(name)) {
      Request& request = options->requests.back();
      switch (requestKeys().at(request.msgId).at(name)) {
        case KeyKind::kText:
          request.inner[name] = value;
          break;
        case KeyKind::kInt:
          // The range is checked before the narrowing cast, so "3000000000" is rejected instead of
          // wrapping.
          if (!parseInt(value, &number) || number < INT32_MIN || number > INT32_MAX) {
            *error = "--" + name + " takes an integer, not \"" + value + "\"";
            return false;
          }
          request.inner[name] = static_cast<int>(number);
          break;
        case KeyKind::kBool:
          if (value != "true" && value != "false") {
            *error = "--" + name + " takes true or false, not \"" + value + "\"";
            return false;
          }
          request.inner[name] = value == "true";
          break;
      }
    } else if (name == "code") {
      options->code = value;
    } else if (name == "cloud-settings") {
      options->cloudSettings = value;
    } else if (name == "guid") {
      // Allows up to 64 hexadecimal digits and dashes; braces are refused.
      if (value.empty() || value.size() > 64 ||
          value.find_first_not_of("0123456789abcdefABCDEF-") != std::string::npos) {
        *error = "--guid takes a GUID (hexadecimal digits and dashes), not \"" + value + "\"";
        return false;
      }
      options->guid = value;
    } else if (name == "broker-host") {
      options->brokerHost = value;
    } else if (name == "broker-port") {
      if (!parseInt(value, &number) || number <= 0 || number > 65535) {
        *error = "--broker-port takes a port number, not \"" + value + "\"";
        return false;
      }
      options->brokerPort = static_cast<int>(number);
    } else if (name == "user") {
      options->user = value;
    } else if (name == "password") {
      options->password = value;
    } else if (name == "client-id") {
      options->clientId = value;
    } else if (name == "pc-client-id") {
      options->pcClientId = value;
    } else if (name == "parent-topic") {
      options->parentTopic = value;
    } else if (name == "router") {
      options->router = value;
    } else if (name == "user-name") {
      options->userName = value;
    } else if (name == "session") {
      options->session = value;
    } else if (name == "hold-ms") {
      // Allows at most 24 hours (86,400,000 ms); 0 keeps the session until it is closed.
      if (!parseInt(value, &number) || number < 0 || number > 24LL * 3600 * 1000) {
        *error = "--hold-ms takes a number of milliseconds, not \"" + value + "\"";
        return false;
      }
      options->holdMs = static_cast<int>(number);
    } else if (name == "source-code") {
      options->sourceCode = value;
    } else if (name == "timeout-ms") {
      // Allows 1 ms up to ten minutes (600,000 ms). The limit applies to each request, not to the
      // whole run.
      if (!parseInt(value, &number) || number <= 0 || number > 600000) {
        *error = "--timeout-ms takes a number of milliseconds, not \"" + value + "\"";
        return false;
      }
      options->timeoutMs = static_cast<int>(number);
    } else {
      *error = "unknown option \"" + arg + "\"";
      return false;
    }
  }
  // These mode checks run only after every argument has been read, so the order of the options
  // does not affect them.
  if (options->requests.empty() && options->router.empty()) {
    *error = "nothing to send: give at least one --send, or --router to open a session";
    return false;
  }
  if (!options->requests.empty() && !options->router.empty()) {
    *error = "--send and --router do not go together";
    return false;
  }
  if (!options->router.empty() && options->code.empty()) {
    *error = "--code is required with --router (it names the PC in the handshake)";
    return false;
  }
  // Without a settings folder nothing can supply the broker credentials and client ids later, so
  // each must be given here. The first empty one in this order is the one reported.
  if (options->cloudSettings.empty()) {
    for (auto [value, option] : {std::pair{&options->user, "--user"},
                                 {&options->password, "--password"},
                                 {&options->clientId, "--client-id"},
                                 {&options->pcClientId, "--pc-client-id"}}) {
      if (value->empty()) {
        *error = std::string(option) + " is required without --cloud-settings";
        return false;
      }
    }
  } else if (options->code.empty()) {
    *error = "--code is required with --cloud-settings";
    return false;
  }
  return true;
}

bool lookUpInCloud(Options* options, std::string* error) {
  // The settings store makes its folders when they are missing; a mistyped
  // folder must not be made.
  std::error_code statError;
  if (!fs::is_directory(options->cloudSettings, statError)) {
    *error = "--cloud-settings " + options->cloudSettings + " is no folder";
    return false;
  }
  const cloud::CloudConfig given = cloud::CloudConfig::read(settings::Settings(fs::path(options->cloudSettings)));
  if (given.endpoint.empty()) {
    *error = "the settings in " + options->cloudSettings + " name no cloud ([Cloud] Endpoint)";
    return false;
  }
  // mkdtemp replaces the six X's in place with a unique suffix, so the string must be writable;
  // std::string::data() gives writable storage since C++17.
  std::string folderTemplate = (fs::temp_directory_path() / "zr-controller-XXXXXX").string();
  if (!mkdtemp(folderTemplate.data())) {
    *error = "cannot make a settings folder of its own in " + fs::temp_directory_path().string();
    return false;
  }
  const fs::path own = folderTemplate;  // mkdtemp makes it 0700
  // A GUID from --guid is used as given; a fresh one has its braces stripped.
  const std::string guid = options->guid.empty() ? cloud::stripBraces(cloud::newGuid()) : options->guid;
  cloud::PeerLookupResult found;
  {
    const settings::Settings settings{own};
    settings.setCloudEndpoint(given.endpoint);
    settings.setCloudPublicKeyFile(given.publicKeyFile.string());
    settings.setCloudResponseKey(given.responseKey);
    settings.setCloudCaFile(given.caFile.string());
    found = cloud::registerAndLookUp(settings, guid, "zr-controller", options->code);
  }
  std::error_code ignored;
  // The folder is removed whether or not the lookup succeeded. A failed removal is ignored and
  // does not change the result.
  fs::remove_all(own, ignored);
  if (!found.ok()) {
    // Unreachable and bad-answer mean no verdict came back. Every other error is counted as the
    // cloud refusing, which only changes the wording of the message.
    const bool refused =
        found.error != cloud::PeerLookupError::kUnreachable && found.error != cloud::PeerLookupError::kBadAnswer;
    *error = "the cloud at " + given.endpoint + (refused ? " refused" : " did not look up") + " connection code " +
             options->code + ": " + cloud::describe(found.error);
    if (found.error == cloud::PeerLookupError::kRateLimited) {
      *error += " (retry after " + std::to_string(found.retryAfterSeconds) + " s)";
    }
    return false;
  }
  const cloud::PeerLookup& peer = found.peer;
  // Fills a field only when it is still empty, so values from the command line take precedence
  // over the cloud's.
  auto fill = [](std::string* field, const std::string& value) {
    if (field->empty()) *field = value;
  };
  fill(&options->pcClientId, peer.pcClientId);
  fill(&options->clientId, peer.clientId);
  fill(&options->user, peer.username);
  fill(&options->password, peer.password);
  fill(&options->parentTopic, peer.parentTopic);
  fill(&options->brokerHost, peer.endPoint);
  // A port of 0 means none was given; a port set with --broker-port is kept.
  if (options->brokerPort == 0) options->brokerPort = peer.port;
  return true;
}

// Returns 3 when the broker cannot be used or a publish fails, 1 when a reply misses its deadline,
// and 0 when every request is answered. It stops at the first failure, so later requests are never
// sent.
int runRequests(const Options& options) {
  const std::string host = options.brokerHost.empty() ? "127.0.0.1" : options.brokerHost;
  const int port = options.brokerPort > 0 ? options.brokerPort : 1883;
  const std::string parent = options.parentTopic.empty() ? "Topic_remote" : options.parentTopic;
  const auto timeout = std::chrono::milliseconds(options.timeoutMs);

  viewer::MqttLink link(options.clientId);
  // The result is read as: 0 connected, negative means not reached in time, and positive is the
  // broker's refusal code.
  int connected = link.connect(host, port, options.user, options.password, timeout);
  if (connected != 0) {
    std::cerr << "zr-controller: the broker at " << host << ":" << port
              << (connected < 0 ? " could not be reached"
                                : " refused the connection (code " + std::to_string(connected) + ")")
              << std::endl;
    return 3;
  }

  // For example, parent "Topic_remote" and PC id "pc1" give "Topic_remote/p2p/pc1".
  const std::string topic = parent + "/p2p/" + options.pcClientId;
  for (const Request& request : options.requests) {
    // Works on a copy, so msgId is added without changing the stored request.
    Json::Value inner = request.inner;
    inner["msgId"] = request.msgId;
    Json::Value envelope;
    envelope["clientId"] = options.clientId;
    envelope["msgType"] = 1100;
    envelope["sourceCode"] = options.sourceCode;
    // The inner object travels as a JSON string inside the envelope, which is why each reply is
    // parsed twice below.
    envelope["message"] = base::writeCompactJson(inner);
    if (!link.publish(topic, base::writeCompactJson(envelope))) {
      std::cerr << "zr-controller: publishing request " << request.msgId << " failed" << std::endl;
      return 3;
    }
    // A reply carries the request id plus one, so request 100 waits for 101.
    const int expected = request.msgId + 1;
    // Each request gets its own full timeout, counted from the moment it is published.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool answered = false;
    std::string payload;
    // Every readable reply is printed, including replies for other ids; only a matching msgId ends
    // the wait. Unreadable messages are skipped without extending the deadline.
    while (!answered && link.next(deadline, &payload)) {
      Json::Value replyEnvelope, reply;
      std::string replyText;
      if (!base::parseJson(payload, &replyEnvelope) || !base::readJsonString(replyEnvelope, "message", &replyText) ||
          !base::parseJson(replyText, &reply) || !reply.isObject()) {
        std::cerr << "zr-controller: ignoring an unreadable message (" << payload.size() << " bytes)" << std::endl;
        continue;
      }
      std::cout << base::writeCompactJson(reply) << std::endl;
      int32_t msgId = 0;
      answered = base::readJsonInt(reply, "msgId", &msgId) && msgId == expected;
    }
    if (!answered) {
      std::cerr << "zr-controller: no reply " << expected << " to request " << request.msgId << " within "
                << options.timeoutMs << " ms" << std::endl;
      return 1;
    }
  }
  return 0;
}

}  // namespace controller
