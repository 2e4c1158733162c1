// zr-controller: a controlling device on the command line. It finds a PC by
// its connection code (through zr-cloud, or with every value given on the
// command line), connects to the broker with its own client id, sends the
// signalling requests it was given (100 start relay service, 200 relay user
// name and password, 300 reconnect relay) one after another inside the
// signalling envelope, and waits for each reply (101, 201, 301) on its own
// p2p topic. Every reply is printed to standard output as one JSON line.
//
// With --router it opens a real session instead (session.h): relay
// credentials from zr-router, signalling 100 and 200, the peer handshake on
// the relay with the password given, one JSON line per event.
//
// Exit codes: 0 every request got its reply in time (a session: it opened);
// 1 a reply did not come (a session: a step timed out); 2 bad command line;
// 3 the cloud, the broker, the router or the relay could not be used; 4 the
// session was refused (password, lockout, the local user).
//
// Runs on the main thread; libmosquitto's own thread queues the received
// messages for it.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

namespace controller {

struct Request {
  int msgId = 0;
  Json::Value inner{Json::objectValue};  // the inner message without "msgId"
};

struct Options {
  std::string code;  // the PC's connection code
  // A settings folder (a program folder, as settings::Settings takes it)
  // whose [Cloud] section names the cloud and its keys; empty: everything
  // below given. Only read: the controller registers in a private folder of
  // its own (see lookUpInCloud).
  std::string cloudSettings;
  std::string guid;        // the GUID it registers under; default: a new one each run
  std::string brokerHost;  // default: the cloud's endPoint, else 127.0.0.1
  int brokerPort = 0;      // default: the cloud's port, else 1883
  std::string user;
  std::string password;
  std::string clientId;     // this controller's MQTT client id
  std::string pcClientId;   // the PC's MQTT client id
  std::string parentTopic;  // default "Topic_remote"
  std::string sourceCode;   // this controller's own code in the envelope
  int timeoutMs = 10000;    // per request
  std::vector<Request> requests;

  // Session mode (--router): where zr-router takes connection requests
  // ("IP:PORT"), the PC's password (from ZR_SESSION_PASSWORD, see
  // main.cpp; empty: ask anonymously), the name the
  // local user is shown, the signalling session id (default: made up) and how
  // long to stay in an open session (0: until it is closed).
  std::string router;
  std::string sessionPassword;
  std::string userName;
  std::string session;
  int holdMs = 0;
};

// Parses argv; false with |error| set on a bad command line.
bool parseArguments(const std::vector<std::string>& args, Options* options, std::string* error);

// Fills the values still missing from the cloud the way a controlling device
// finds a PC (cloud/peer_lookup.h): copies the [Cloud] section of
// |options->cloudSettings| into a temporary owner-only settings folder of its
// own (so registering never touches the folder it was given, which may be a
// running PC's), registers there under |options->guid| (or a new GUID), looks
// |options->code| up and removes the folder. False with |error| set.
bool lookUpInCloud(Options* options, std::string* error);

// Connects, sends every request and prints the replies; the exit code.
int runRequests(const Options& options);

std::string usage();

}  // namespace controller
