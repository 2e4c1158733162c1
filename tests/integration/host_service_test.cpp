// The host service stand-in over its real sockets: what the companion's two
// links and the control socket get from it.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "base/json.h"
#include "proto/host_internal.pb.h"
#include "tests/support/child_process.h"
#include "tests/support/frame_link.h"
#include "tests/support/host_service_server.h"
#include "tests/support/json_text.h"
#include "tests/support/relay_commands.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait_until.h"

namespace {

using proto::internal::ServiceToUi;
using proto::internal::UiToService;

// Copies keys and adds "op"; an "op" already in keys is overwritten. command("MqttState",
// {state:true}) gives compact JSON holding both keys.
std::string command(const std::string& op, const Json::Value& keys) {
  Json::Value root = keys;
  root["op"] = op;
  return base::writeCompactJson(root);
}

// Puts the JSON text as given, unparsed, into a UiToService and serializes it to the bytes that
// sendFrame sends.
std::string commandsFrame(const std::string& json) {
  UiToService message;
  message.mutable_common_commands()->set_commands_json(json);
  return message.SerializeAsString();
}

// A missing frame or a failed parse is recorded as a non-fatal failure and an empty ServiceToUi is
// returned, so the caller's has_* checks fail instead of the test crashing.
ServiceToUi readMessage(test::FrameLink& link) {
  ServiceToUi message;
  auto frame = link.readFrame();
  EXPECT_TRUE(frame.has_value()) << "no frame from the service";
  if (frame) {
    EXPECT_TRUE(message.ParseFromString(*frame));
  }
  return message;
}

class HostServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.start()); }

  std::unique_ptr<test::FrameLink> connectSession() {
    auto link = test::FrameLink::connect(service_.sessionSocketPath());
    EXPECT_TRUE(link);
    EXPECT_TRUE(test::waitUntil([&] { return test::parseJsonText(service_.status())["session"].asBool(); }));
    return link;
  }
  // Same as connectSession, for the console link and its status flag.
  std::unique_ptr<test::FrameLink> connectConsole() {
    auto link = test::FrameLink::connect(service_.consoleSocketPath());
    EXPECT_TRUE(link);
    EXPECT_TRUE(test::waitUntil([&] { return test::parseJsonText(service_.status())["console"].asBool(); }));
    return link;
  }

  // Sends connectRelay with |password| and returns the console's answer.
  Json::Value connectRelay(test::FrameLink& console, const std::string& password) {
    // Sends connectRelay and returns the JSON of the next console frame, which is expected to be
    // its answer.
    EXPECT_TRUE(console.sendFrame(commandsFrame(base::writeCompactJson(test::connectRelayCommand(password)))));
    ServiceToUi answer = readMessage(console);
    EXPECT_TRUE(answer.has_common_commands());
    return test::parseJsonText(answer.common_commands().commands_json());
  }

  test::HostServiceServer service_;
};

// stop() signals the service; the test expects a normal exit with code 0, the open session closed,
// both socket files removed, and a log line naming signal 15.
TEST_F(HostServiceTest, StopsCleanlyOnSigtermAndRemovesItsSockets) {
  auto session = connectSession();
  const int status = service_.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(session->waitClosed());
  EXPECT_FALSE(std::filesystem::exists(service_.sessionSocketPath()));
  EXPECT_FALSE(std::filesystem::exists(service_.consoleSocketPath()));
  EXPECT_NE(service_.log().find("Host service stopping on signal 15"), std::string::npos);
}

// A test that dies leaves the services it started through its registry
// behind; told whom to stay with, the service stops once that one is gone.
TEST(HostServiceWatchTest, StopsByItselfOnceTheProcessItStaysWithIsGone) {
  // A sleeping child stands in for the process to stay with; its pid goes into the environment
  // before the service starts, so the service inherits it.
  test::ChildProcess::Options sleeper;
  sleeper.argv = {"/bin/sleep", "600"};
  test::ChildProcess watched(sleeper);
  const std::string pid = std::to_string(watched.pid());
  test::ScopedEnv watch("ZR_HOST_SERVICE_WATCH_PID", pid.c_str());
  test::HostServiceServer service;
  ASSERT_TRUE(service.start());
  ASSERT_TRUE(service.running());

  // Once the child is gone the service must exit by itself, log the pid, and remove its session
  // socket.
  watched.stop();
  EXPECT_TRUE(test::waitUntil([&] { return !service.running(); }));
  EXPECT_NE(service.log().find("the process it stays with (pid " + pid + ") is gone"), std::string::npos)
      << service.log();
  EXPECT_FALSE(std::filesystem::exists(service.sessionSocketPath()));
}

TEST_F(HostServiceTest, RestartsOverTheSocketsALostInstanceLeftBehind) {
  // A killed instance leaves its socket file behind, which is asserted, and the next start has to
  // succeed over it.
  service_.kill();
  ASSERT_TRUE(std::filesystem::exists(service_.sessionSocketPath()));
  ASSERT_TRUE(service_.start());
  EXPECT_TRUE(test::FrameLink::connect(service_.sessionSocketPath()));
}

TEST_F(HostServiceTest, RefusesToStartBesideARunningInstance) {
  // A second instance on the same program folder must fail to start within 3 seconds, and the
  // first must still answer.
  test::HostServiceServer second(service_.programDir());
  EXPECT_FALSE(second.start(std::chrono::seconds(3)));
  EXPECT_TRUE(service_.command("status").has_value());
}

// The second client connects but is not served: credentials reach only the first. Once the first
// closes, the history shows client_left and the second becomes the session client.
TEST_F(HostServiceTest, ServesOneClientPerLinkAndTakesTheNextWhenItLeaves) {
  auto first = connectSession();
  auto second = test::FrameLink::connect(service_.sessionSocketPath());
  ASSERT_TRUE(second);
  ASSERT_TRUE(service_.command("credentials one"));
  EXPECT_TRUE(readMessage(*first).has_credentials());

  first->close();
  ASSERT_TRUE(service_.waitForHistory("client_left"));
  ASSERT_TRUE(test::waitUntil([&] { return test::parseJsonText(service_.status())["session"].asBool(); }));
  ASSERT_TRUE(service_.command("credentials two"));
  ServiceToUi message = readMessage(*second);
  ASSERT_TRUE(message.has_credentials());
  EXPECT_EQ(message.credentials().password(), "two");
}

// A directory is kept as settingPath; a missing folder is recorded in the history, but status
// keeps the earlier path.
TEST_F(HostServiceTest, RemembersSettingPathOnlyWhenItIsADirectory) {
  auto session = connectSession();
  ASSERT_TRUE(session->sendFrame(commandsFrame(command("SettingPath", [&] {
    Json::Value keys;
    keys["path"] = service_.programDir().string();
    return keys;
  }()))));
  ASSERT_TRUE(test::waitUntil([&] {
    return test::parseJsonText(service_.status())["settingPath"].asString() == service_.programDir().string();
  }));

  Json::Value bad;
  bad["path"] = (service_.programDir() / "no-such-folder").string();
  ASSERT_TRUE(session->sendFrame(commandsFrame(command("SettingPath", bad))));
  ASSERT_TRUE(service_.waitForHistory("no-such-folder"));
  EXPECT_EQ(test::parseJsonText(service_.status())["settingPath"].asString(), service_.programDir().string());
}

TEST_F(HostServiceTest, RecordsMqttState) {
  auto console = connectConsole();
  Json::Value keys;
  keys["state"] = true;
  ASSERT_TRUE(console->sendFrame(commandsFrame(command("MqttState", keys))));
  ASSERT_TRUE(
      test::waitUntil([&] { return test::parseJsonText(service_.status())["mqttState"] == Json::Value(true); }));
  keys["state"] = false;
  ASSERT_TRUE(console->sendFrame(commandsFrame(command("MqttState", keys))));
  ASSERT_TRUE(
      test::waitUntil([&] { return test::parseJsonText(service_.status())["mqttState"] == Json::Value(false); }));
}

// loginRelay echoes the keys it was sent, adds remotePort as the number form of relayPort ("5500"
// to 5500) and a non-empty remoteToken, and reconnectRelay echoes session and clientId.
TEST_F(HostServiceTest, AnswersLoginAndReconnectRelayEchoingTheirKeys) {
  auto console = connectConsole();
  Json::Value login;
  login["relayIp"] = "127.0.0.1";
  login["relayPort"] = "5500";
  login["relayToken"] = "relay-token-secret";
  login["session"] = "s-9";
  login["sourceCode"] = "111222333";
  login["type"] = "1";
  login["clientId"] = "peer-9";
  login["networkConnectionType"] = 2;
  login["relayVer"] = 2;
  ASSERT_TRUE(console->sendFrame(commandsFrame(command("loginRelay", login))));
  Json::Value answer = test::parseJsonText(readMessage(*console).common_commands().commands_json());
  EXPECT_EQ(answer["op"], "loginRelay");
  EXPECT_EQ(answer["err"], 0);
  EXPECT_EQ(answer["session"], "s-9");
  EXPECT_EQ(answer["sourceCode"], "111222333");
  EXPECT_EQ(answer["clientId"], "peer-9");
  EXPECT_EQ(answer["relayIp"], "127.0.0.1");
  EXPECT_EQ(answer["relayPort"], "5500");
  EXPECT_EQ(answer["remotePort"], 5500);
  EXPECT_EQ(answer["networkConnectionType"], 2);
  EXPECT_FALSE(answer["remoteToken"].asString().empty());

  Json::Value reconnect;
  reconnect["session"] = "s-9";
  reconnect["clientId"] = "peer-9";
  reconnect["sourceCode"] = "111222333";
  reconnect["remoteToken"] = "remote-token-secret";
  reconnect["localToken"] = "local-token-secret";
  ASSERT_TRUE(console->sendFrame(commandsFrame(command("reconnectRelay", reconnect))));
  answer = test::parseJsonText(readMessage(*console).common_commands().commands_json());
  EXPECT_EQ(answer["op"], "reconnectRelay");
  EXPECT_EQ(answer["session"], "s-9");
  EXPECT_EQ(answer["clientId"], "peer-9");

  const std::string log = service_.log();
  // None of the token values sent may show up in the log or the history.
  for (const char* secret : {"relay-token-secret", "remote-token-secret", "local-token-secret"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(service_.history().find(secret), std::string::npos) << secret;
  }
}

// connectRelay: the answer's errCode and what the session link then sees.
struct RelayCase {
  // Used as the test name suffix by the name generator below.
  const char* name;
  // Settings text written before the links connect.
  const char* settings;
  const char* password;
  int errCode;
  // What the session link gets before the marker: a request event, a connect event, or nothing, in
  // which case the marker is the first frame.
  const char* sessionEvent;  // "request", "connect" or "none"
};

class ConnectRelayTest : public HostServiceTest, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(ConnectRelayTest, AnswersAndPlaysTheSession) {
  const RelayCase& c = GetParam();
  // Written before connecting, so the connectRelay below is checked against these settings.
  service_.writeSettings(c.settings);
  auto session = connectSession();
  auto console = connectConsole();
  Json::Value answer = connectRelay(*console, c.password);
  EXPECT_EQ(answer["op"], "connectRelay");
  EXPECT_EQ(answer["errCode"], c.errCode);
  EXPECT_EQ(answer["session"], test::kPeerSession);
  EXPECT_EQ(answer["sourceCode"], test::kPeerSourceCode);
  EXPECT_EQ(answer["clientId"], test::kPeerClientId);

  // A marker behind whatever the play sent shows that nothing else came.
  ASSERT_TRUE(service_.command("router 3 marker"));
  ServiceToUi first = readMessage(*session);
  const std::string expected = c.sessionEvent;
  // With no event, the first session frame must be the marker's router state.
  if (expected == "none") {
    EXPECT_TRUE(first.has_router_state());
    return;
  }
  std::string json;
  if (expected == "request") {
    ASSERT_TRUE(first.has_request_event());
    json = first.request_event().request_info();
  } else {
    ASSERT_TRUE(first.has_connect_event());
    json = first.connect_event().jsondata();
  }
  Json::Value info = test::parseJsonText(json);
  // A 36-character guid that belongs to the session, not the peer's client id, next to the peer's
  // source code and computer name.
  EXPECT_EQ(info["guid"].asString().size(), 36u) << info["guid"];
  EXPECT_NE(info["guid"], test::kPeerClientId) << "the session's guid, not the peer's client id";
  EXPECT_EQ(info["local_connect_code"], test::kPeerSourceCode);
  EXPECT_EQ(info["computer_name"], test::kPeerComputerName);
  EXPECT_TRUE(info.isMember("device_type"));
  // The marker comes straight after the single event, which shows that nothing else was sent.
  EXPECT_TRUE(readMessage(*session).has_router_state());
  EXPECT_EQ(service_.log().find(test::kPeerRelaySecret), std::string::npos);
}

// The last case sends an empty settings text and expects refusal. The case with
// enter_verifycode=false under [SYS] is accepted with a wrong password but still asks for consent.
// An empty stored password does not match an empty one.
INSTANTIATE_TEST_SUITE_P(
    HostService, ConnectRelayTest,
    ::testing::Values(
        RelayCase{"PasswordRight", "[sys]\nVerifyCode=pw123\n", "pw123", 0, "connect"},
        RelayCase{"PasswordWrong", "[sys]\nVerifyCode=pw123\n", "nope", 5, "none"},
        RelayCase{"NoStoredPasswordMatchesNothing", "[sys]\nVerifyCode=\n", "", 5, "none"},
        RelayCase{"PasswordRightAndConsentOn", "[sys]\nVerifyCode=pw123\nAgree_Verify=true\n", "pw123", 0, "request"},
        RelayCase{"PasswordOffAsksConsent", "[SYS]\nenter_verifycode=false\nVerifyCode=pw123\n", "other", 0, "request"},
        RelayCase{"NoSettingsFileNeedsThePassword", "", "anything", 5, "none"}),
    [](const auto& info) { return std::string(info.param.name); });

// A peer opening a second session gets a second guid, so the companion does
// not take it for a repeat of the first; the session type is the one set.
TEST_F(HostServiceTest, EachConnectRelayIsASessionOfItsOwnWithTheSetSessionType) {
  service_.writeSettings("[sys]\nVerifyCode=pw\n");
  auto session = connectSession();
  auto console = connectConsole();
  std::vector<Json::Value> infos;
  // Two connectRelay rounds, with session type 1 and then 33, each followed by its connect event.
  for (const char* type : {"1", "33"}) {
    ASSERT_TRUE(service_.command(std::string("session-type ") + type));
    ASSERT_EQ(connectRelay(*console, "pw")["errCode"], 0);
    ServiceToUi connect = readMessage(*session);
    ASSERT_TRUE(connect.has_connect_event());
    infos.push_back(test::parseJsonText(connect.connect_event().jsondata()));
  }
  // Same peer, so the connect code matches, but each round is its own session with its own guid
  // and the type that was set; the status then lists two clients.
  EXPECT_NE(infos[0]["guid"], infos[1]["guid"]);
  EXPECT_EQ(infos[0]["local_connect_code"], infos[1]["local_connect_code"]);
  EXPECT_EQ(infos[0]["session_type"], 1);
  EXPECT_EQ(infos[1]["session_type"], 33);
  EXPECT_EQ(test::parseJsonText(service_.status())["clients"].size(), 2u);

  // A bare request gets a generated guid, which the command returns and the request event carries,
  // along with the last session type set, 33.
  auto guid = service_.command("request");
  ASSERT_TRUE(guid);
  ServiceToUi request = readMessage(*session);
  ASSERT_TRUE(request.has_request_event());
  Json::Value info = test::parseJsonText(request.request_event().request_info());
  EXPECT_EQ(info["guid"], *guid);
  EXPECT_EQ(info["session_type"], 33);
  // Rejected: a missing value, a non-number and a negative number.
  for (const char* bad : {"session-type", "session-type x", "session-type -1"}) {
    EXPECT_FALSE(service_.command(bad)) << bad;
  }
}

TEST_F(HostServiceTest, AnUnansweredRequestEndsWithAuthenticatorFailedByItself) {
  auto session = connectSession();
  // Shortens the time a request may wait unanswered, so the test can watch it run out.
  ASSERT_TRUE(service_.command("request-timeout 300"));
  ASSERT_TRUE(service_.command(R"(request {"guid":"g-late"})"));
  ASSERT_TRUE(readMessage(*session).has_request_event());
  ServiceToUi state = readMessage(*session);  // nothing but the time passes
  ASSERT_TRUE(state.has_authenticator_state());
  // State 2 carries the timed-out guid, after which the pending list is empty and the history
  // records the time-out.
  EXPECT_EQ(state.authenticator_state().state(), 2);
  EXPECT_EQ(test::parseJsonText(state.authenticator_state().authenticator_info_json())["guid"], "g-late");
  EXPECT_TRUE(test::parseJsonText(service_.status())["pending"].empty());
  EXPECT_TRUE(service_.waitForHistory("request_timed_out"));

  // An answered request has no time-out left to run out.
  ASSERT_TRUE(service_.command(R"(request {"guid":"g-answered"})"));
  ServiceToUi request = readMessage(*session);
  UiToService answer;
  answer.mutable_request_result()->set_status(static_cast<proto::internal::RequestStatus>(2));
  answer.mutable_request_result()->set_json_data(request.request_event().request_info());
  // Answered with status 2; once pending is empty, the marker is the next frame, which proves no
  // failed state follows.
  ASSERT_TRUE(session->sendFrame(answer.SerializeAsString()));
  ASSERT_TRUE(test::waitUntil([&] { return test::parseJsonText(service_.status())["pending"].empty(); }));
  ASSERT_TRUE(service_.command("router 3 marker"));
  EXPECT_TRUE(readMessage(*session).has_router_state()) << "no FAILED for an answered request";
}

TEST_F(HostServiceTest, RelayAnswersCanBeSetToFail) {
  auto console = connectConsole();
  ASSERT_TRUE(service_.command("relay-answer loginRelay 7 relay down"));
  ASSERT_TRUE(service_.command("relay-answer reconnectRelay 8 gone"));
  Json::Value keys;
  keys["session"] = "s-f";
  keys["clientId"] = "peer-f";
  keys["relayPort"] = "5500";
  ASSERT_TRUE(console->sendFrame(commandsFrame(command("loginRelay", keys))));
  Json::Value login = test::parseJsonText(readMessage(*console).common_commands().commands_json());
  EXPECT_EQ(login["err"], 7);
  EXPECT_EQ(login["errMsg"], "relay down");
  // A failed login keeps the session echo but gives an empty remoteToken and port 0.
  EXPECT_EQ(login["remoteToken"], "");
  EXPECT_EQ(login["remotePort"], 0);
  EXPECT_EQ(login["session"], "s-f");
  ASSERT_TRUE(console->sendFrame(commandsFrame(command("reconnectRelay", keys))));
  Json::Value reconnect = test::parseJsonText(readMessage(*console).common_commands().commands_json());
  EXPECT_EQ(reconnect["err"], 8);
  EXPECT_EQ(reconnect["errMsg"], "gone");

  // A code of 0 with no message restores a normal answer, with remotePort taken from relayPort
  // again.
  ASSERT_TRUE(service_.command("relay-answer loginRelay 0"));
  ASSERT_TRUE(console->sendFrame(commandsFrame(command("loginRelay", keys))));
  login = test::parseJsonText(readMessage(*console).common_commands().commands_json());
  EXPECT_EQ(login["err"], 0);
  EXPECT_EQ(login["remotePort"], 5500);
  // Rejected: connectRelay as the op, a non-numeric code and a missing code.
  for (const char* bad : {"relay-answer connectRelay 1", "relay-answer loginRelay x", "relay-answer loginRelay"}) {
    EXPECT_FALSE(service_.command(bad)) << bad;
  }
}

TEST_F(HostServiceTest, ConsentConnectsTheRequestAndKillEndsIt) {
  auto session = connectSession();
  // The command returns the guid given in its JSON.
  auto guid = service_.command(R"(request {"guid":"g-1","computer_name":"Bob","session_type":1})");
  ASSERT_EQ(guid, "g-1");
  ServiceToUi request = readMessage(*session);
  ASSERT_TRUE(request.has_request_event());
  const std::string info = request.request_event().request_info();

  for (int status : {10, 1}) {
    UiToService answer;
    answer.mutable_request_result()->set_status(static_cast<proto::internal::RequestStatus>(status));
    answer.mutable_request_result()->set_json_data(info);
    ASSERT_TRUE(session->sendFrame(answer.SerializeAsString()));
  }
  ServiceToUi connect = readMessage(*session);
  ASSERT_TRUE(connect.has_connect_event());
  EXPECT_EQ(test::parseJsonText(connect.connect_event().jsondata())["guid"], "g-1");
  EXPECT_EQ(test::parseJsonText(connect.connect_event().jsondata())["computer_name"], "Bob");
  const uint32_t id = connect.connect_event().id();
  EXPECT_EQ(test::parseJsonText(service_.status())["pending"].size(), 0u);

  // Kills the session by the id from its connect event; the disconnect carries that id and the
  // client list empties.
  UiToService kill;
  kill.mutable_kill_session()->set_id(id);
  ASSERT_TRUE(session->sendFrame(kill.SerializeAsString()));
  ServiceToUi disconnect = readMessage(*session);
  ASSERT_TRUE(disconnect.has_disconnect_event());
  EXPECT_EQ(disconnect.disconnect_event().id(), id);
  EXPECT_EQ(test::parseJsonText(service_.status())["clients"].size(), 0u);
}

TEST_F(HostServiceTest, RefusalOrTimeoutConnectsNobody) {
  auto session = connectSession();
  // Statuses 2 and 11 each empty pending without adding a client; the guid g-2 is reused because
  // each round is cleared before the next.
  for (int status : {2, 11}) {
    ASSERT_TRUE(service_.command(R"(request {"guid":"g-2"})"));
    ServiceToUi request = readMessage(*session);
    UiToService answer;
    answer.mutable_request_result()->set_status(static_cast<proto::internal::RequestStatus>(status));
    answer.mutable_request_result()->set_json_data(request.request_event().request_info());
    ASSERT_TRUE(session->sendFrame(answer.SerializeAsString()));
    ASSERT_TRUE(test::waitUntil([&] { return test::parseJsonText(service_.status())["pending"].empty(); }));
    EXPECT_TRUE(test::parseJsonText(service_.status())["clients"].empty());
  }
}

TEST_F(HostServiceTest, WithdrawingARequestReportsAuthenticatorFailedWithItsGuid) {
  auto session = connectSession();
  ASSERT_TRUE(service_.command(R"(request {"guid":"g-3"})"));
  // Discards the request event, so the next frame read is what the withdrawal produced.
  readMessage(*session);
  ASSERT_TRUE(service_.command("withdraw g-3"));
  ServiceToUi state = readMessage(*session);
  ASSERT_TRUE(state.has_authenticator_state());
  EXPECT_EQ(state.authenticator_state().state(), 2);
  EXPECT_EQ(test::parseJsonText(state.authenticator_state().authenticator_info_json())["guid"], "g-3");
  EXPECT_TRUE(test::parseJsonText(service_.status())["pending"].empty());
}

TEST_F(HostServiceTest, InjectsConnectDisconnectFileCredentialsRouterAndRawBytes) {
  auto session = connectSession();
  // The id in the command is returned and used in the connect event.
  EXPECT_EQ(service_.command(R"(connect 7 {"guid":"g-7","computer_name":"Eve"})"), "7");
  ServiceToUi connect = readMessage(*session);
  ASSERT_TRUE(connect.has_connect_event());
  EXPECT_EQ(connect.connect_event().id(), 7u);

  // The rest of the line, space included, is the path. Two FileTransferInfo commands follow, with
  // control 1 and then 2, and dev_info is JSON text carrying the connected client's computer name.
  ASSERT_TRUE(service_.command("file /tmp/received file.txt"));
  for (int control : {1, 2}) {
    ServiceToUi file = readMessage(*session);
    ASSERT_TRUE(file.has_common_commands());
    Json::Value json = test::parseJsonText(file.common_commands().commands_json());
    EXPECT_EQ(json["op"], "FileTransferInfo");
    EXPECT_EQ(json["control"], control);
    EXPECT_EQ(json["path"], "/tmp/received file.txt");
    EXPECT_EQ(test::parseJsonText(json["dev_info"].asString())["computer_name"], "Eve");
  }

  ASSERT_TRUE(service_.command("disconnect 7"));
  EXPECT_EQ(readMessage(*session).disconnect_event().id(), 7u);
  ASSERT_TRUE(service_.command("credentials pw"));
  EXPECT_EQ(readMessage(*session).credentials().password(), "pw");
  ASSERT_TRUE(service_.command("router 3 relay.local"));
  EXPECT_EQ(readMessage(*session).router_state().host_name(), "relay.local");
  // frame sends the hex payload as a single frame; raw writes the hex bytes to the socket as
  // given, so readFrame reads whatever framing those bytes carry.
  ASSERT_TRUE(service_.command("frame session 7801"));
  EXPECT_EQ(session->readFrame(), std::string("\x78\x01", 2));
  ASSERT_TRUE(service_.command("raw session 0100000041"));
  EXPECT_EQ(session->readFrame(), "A") << "raw bytes go out without a frame of their own";

  // Rejected: bad hex, a non-numeric id and an unknown command.
  EXPECT_FALSE(service_.command("frame session zz"));
  EXPECT_FALSE(service_.command("connect x"));
  EXPECT_FALSE(service_.command("nonsense"));
}

TEST_F(HostServiceTest, DropsAClientThatSendsABadFrameAndServesTheNext) {
  auto session = connectSession();
  // The service closes this client after these bytes, and the next connection is still accepted.
  ASSERT_TRUE(session->sendRaw(std::string("\0\0\0\0", 4)));
  EXPECT_TRUE(session->waitClosed());
  auto next = connectSession();
  // This client is still served after sending a payload that is not a message: the credentials
  // that follow reach it.
  ASSERT_TRUE(next->sendFrame("garbage-that-is-not-a-message\xff"));
  ASSERT_TRUE(service_.command("credentials after"));
  EXPECT_EQ(readMessage(*next).credentials().password(), "after");
}

}  // namespace
