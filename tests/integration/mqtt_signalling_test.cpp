// The whole signalling path on loopback: zr-controller finds the PC through
// zr-cloud, publishes its requests through mosquitto (p2p plug-in) to CMqtt,
// the signalling handler turns them into console commands, a console stub
// answers at once, the console handler publishes the replies, and
// zr-controller prints them. Also the cloud's restricted-service answer.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <optional>
#include <vector>

#include "app/signalling/mqtt.h"
#include "base/json.h"
#include "base/main_window_messages.h"
#include "cloud/device.h"
#include "settings/settings.h"
#include "tests/support/child_process.h"
#include "tests/support/cloud_server.h"
#include "tests/support/json_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/mosquitto_server.h"
#include "tests/support/pc_signalling_stack.h"
#include "tests/support/recording_message_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

// The cloud server is pointed at this test's broker. The connect info it hands out then carries
// that broker's port and account.
test::CloudServer::Options cloudOptions(const std::filesystem::path& programDir, const test::MosquittoServer& broker) {
  test::CloudServer::Options options;
  options.programDir = programDir;
  options.brokerPort = broker.port();
  options.brokerUser = broker.user();
  options.brokerPassword = broker.password();
  return options;
}

class SignallingEndToEndTest : public ::testing::Test {
 protected:
  SignallingEndToEndTest() {
    // The variable is set before the cloud server is built, with overwrite on. The server and the
    // child processes started later inherit the temporary state directory.
    setenv("XDG_STATE_HOME", state_.path().c_str(), 1);
    // Broker startup happens in the constructor, where ASSERT cannot abort the test. The result is
    // kept and asserted at the start of SetUp.
    brokerStarted_ = broker_.start();
    cloud_ = std::make_unique<test::CloudServer>(cloudOptions(program_.path(), broker_));
  }
  // This removes the variable rather than restoring any earlier value.
  ~SignallingEndToEndTest() override { unsetenv("XDG_STATE_HOME"); }

  void SetUp() override {
    ASSERT_TRUE(brokerStarted_) << broker_.log();
    ASSERT_TRUE(cloud_->start()) << cloud_->output();
    settings_ = std::make_unique<settings::Settings>(program_.path());
    cloud::Device device;
    // Registers with the running cloud, which fills the connection code and MQTT client id. The
    // controller is run with that code, and startPc() checks that id.
    ASSERT_TRUE(cloud::getConnectCode(device, *settings_)) << cloud_->output();
    code_ = device.connectionCode;
    pcClientId_ = device.mqttClientId;
  }

  // The PC side, not started, with its window messages recorded.
  void makePc(test::PcSignallingStack::Handlers handlers) {
    pc_ = std::make_unique<test::PcSignallingStack>(settings_.get(), broker_.port(), handlers);
    pc_->mqtt().setWindowMessageSink(&mainWindow_);
  }

  // Starts the PC side with or without a console link.
  void startPc(bool withConsole) {
    makePc(withConsole ? test::PcSignallingStack::Handlers::kWithConsole
                       : test::PcSignallingStack::Handlers::kWithoutConsole);
    ASSERT_TRUE(pc_->startAndWaitConnected(code_)) << broker_.log();
    // The client id the PC connected with must be the one the cloud assigned at registration.
    // Otherwise p2p publications addressed to it would not arrive.
    ASSERT_EQ(pc_->mqtt().connectInfo().clientId, pcClientId_);
  }

  // The controller runs as a child process that finds the PC through the cloud settings directory
  // and code_. Request arguments follow the fixed options, and each "--send" starts a new request.
  test::CommandResult controller(std::vector<std::string> requestArgs, int timeoutMs = 5000) {
    std::vector<std::string> argv = {(test::builtProgramDir() / "zr-controller").string(),
                                     "--cloud-settings",
                                     program_.path().string(),
                                     "--code",
                                     code_,
                                     "--timeout-ms",
                                     std::to_string(timeoutMs)};
    argv.insert(argv.end(), requestArgs.begin(), requestArgs.end());
    return test::runCommand(argv);
  }

  test::TempDir program_;
  test::TempDir state_;
  test::MosquittoServer broker_;
  bool brokerStarted_ = false;
  std::unique_ptr<test::CloudServer> cloud_;
  std::unique_ptr<settings::Settings> settings_;
  std::string code_;
  std::string pcClientId_;
  test::RecordingMessageSink mainWindow_;
  std::unique_ptr<test::PcSignallingStack> pc_;
};

TEST_F(SignallingEndToEndTest, ThreeRequestsGetTheirRepliesThroughTheConsole) {
  startPc(true);
  test::CommandResult result = controller({"--send",        "100",
                                           "--session",     "s-1",
                                           "--relayIp",     "127.0.0.1",
                                           "--relayPort",   "7000",
                                           "--relayToken",  "relay-secret",
                                           "--type",        "desk",
                                           "--send",        "200",
                                           "--session",     "s-1",
                                           "--userN",       "n",
                                           "--userS",       "s",
                                           "--userV",       "v",
                                           "--send",        "300",
                                           "--session",     "s-1",
                                           "--remoteToken", "r",
                                           "--localToken",  "l"});
  // Exit code 0 means the controller got every reply it waited for.
  ASSERT_EQ(result.exitCode, 0) << result.output;

  // Only output lines that are JSON objects are kept, one per reply. Each reply's msgId is its
  // request's plus one: 100, 200 and 300 give 101, 201 and 301.
  std::vector<Json::Value> replies = test::jsonObjectLines(result.output);
  ASSERT_EQ(replies.size(), 3u) << result.output;
  EXPECT_EQ(replies[0]["msgId"].asInt(), 101);
  EXPECT_EQ(replies[0]["remotePort"].asInt(), 5500);
  // The relay port is given as "7000" on the command line and comes back as a string, not a
  // number.
  EXPECT_EQ(replies[0]["relayPort"].asString(), "7000");
  EXPECT_EQ(replies[1]["msgId"].asInt(), 201);
  EXPECT_EQ(replies[1]["err"].asInt(), 0);
  EXPECT_EQ(replies[2]["msgId"].asInt(), 301);
  for (const Json::Value& reply : replies) EXPECT_EQ(reply["session"].asString(), "s-1");

  // The console stub records each command it was sent, one per request, in arrival order.
  std::vector<Json::Value> commands = pc_->console()->received();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0]["op"].asString(), "loginRelay");
  EXPECT_EQ(commands[0]["relayToken"].asString(), "relay-secret");
  EXPECT_EQ(commands[0]["relayVer"].asInt(), 2);
  EXPECT_EQ(commands[1]["op"].asString(), "connectRelay");
  EXPECT_EQ(commands[1]["userS"].asString(), "s");
  // "--type desk" was given only with the first request. Its absence here shows it does not carry
  // over into the next request's command.
  EXPECT_FALSE(commands[1].isMember("type"));
  EXPECT_EQ(commands[2]["op"].asString(), "reconnectRelay");
  EXPECT_TRUE(commands[2]["result"].asBool());
  // The controller's own client id comes back as the commands' "clientId".
  EXPECT_EQ(commands[0]["clientId"].asString().rfind("ctl-", 0), 0u) << commands[0]["clientId"];
}

// Without a console link, the 200 request still gets a reply, carrying err 1 and the text checked
// below. The 100 request gets none.
TEST_F(SignallingEndToEndTest, WithoutAConsoleOnlyTheUserRequestIsAnswered) {
  startPc(false);
  test::CommandResult answered = controller({"--send", "200", "--session", "s-2", "--userN", "n"});
  ASSERT_EQ(answered.exitCode, 0) << answered.output;
  std::vector<Json::Value> replies = test::jsonObjectLines(answered.output);
  ASSERT_EQ(replies.size(), 1u) << answered.output;
  EXPECT_EQ(replies[0]["msgId"].asInt(), 201);
  EXPECT_EQ(replies[0]["err"].asInt(), 1);
  EXPECT_EQ(replies[0]["errMsg"].asString(), "服务未启动");

  // The timeout is shortened to 500 ms because no reply is expected. The controller then exits
  // with 1 and names the missing reply id.
  test::CommandResult unanswered = controller({"--send", "100", "--session", "s-3"}, 500);
  EXPECT_EQ(unanswered.exitCode, 1) << unanswered.output;
  EXPECT_NE(unanswered.output.find("no reply 101"), std::string::npos) << unanswered.output;
}

TEST_F(SignallingEndToEndTest, ARestrictedCodeIsRefusedByTheCloud) {
  // The registered code is added to the cloud's restricted list before the PC fetches its connect
  // info.
  cloud_->updateConfig([&](Json::Value& config) { config["restrictedCodes"].append(code_); });
  makePc(test::PcSignallingStack::Handlers::kWithConsole);
  // The connect info is snapshotted before start() to show that a refused fetch leaves it
  // unchanged.
  app::MqttConnectInfo before = pc_->mqtt().connectInfo();

  EXPECT_FALSE(pc_->start(code_));
  // The restricted answer reaches the main window as exactly one UM_SERVICE_RESTRICTED message and
  // nothing else.
  EXPECT_EQ(mainWindow_.messages(), std::vector<uint32_t>{base::UM_SERVICE_RESTRICTED});
  EXPECT_EQ(pc_->mqtt().connectInfo().clientId, before.clientId);

  test::CommandResult refused = controller({"--send", "100"});
  // The controller is refused by the cloud too, exiting with 3 and naming the code.
  EXPECT_EQ(refused.exitCode, 3) << refused.output;
  EXPECT_NE(refused.output.find("refused connection code " + code_ + ": the PC's service is restricted"),
            std::string::npos)
      << refused.output;
}

// Anyone with a broker account can publish to this PC's topic. Hostile
// payloads are each dropped with a log line; the PC goes on answering.
TEST_F(SignallingEndToEndTest, HostilePayloadsAreDroppedAndTheNextRequestIsAnswered) {
  // Log capture starts before the PC does, so every drop line it writes is counted.
  test::LogCapture log;
  startPc(true);
  // A string of 1500 nested arrays, deep enough that the parser must refuse it.
  const std::string deep = std::string(1500, '[') + std::string(1500, ']');
  // The message is stored as a JSON value. A string argument, such as the deep text, becomes a
  // text that must be parsed a second time as the inner message.
  const auto envelopeOf = [](const Json::Value& message) {
    Json::Value envelope;
    envelope["clientId"] = "attacker";
    envelope["sourceCode"] = "1";
    envelope["message"] = message;
    return base::writeCompactJson(envelope);
  };
  // Each case pairs a payload with the one log line that drops it. 4294967396 is 2^32 + 100, so
  // reading msgId in 32 bits would wrap it to the valid request 100. 900 × 1024 = 921600 bytes
  // exceeds the 262144 limit.
  struct {
    const char* name;
    std::string payload;
    const char* logged;  // the line that drops it
  } cases[] = {
      {"deep nesting", deep, "signalling message dropped: JSON nested too deeply"},
      {"deep nesting inside", envelopeOf(deep), "signalling message dropped: inner message is JSON nested too deeply"},
      {"deep nesting under a secret", R"({"password":)" + deep + "}",
       "signalling message dropped: JSON nested too deeply"},
      {"unterminated text", R"({"clientId":"attacker","message":"{\"msgId\":100)",
       "signalling message dropped: malformed JSON"},
      {"message an object", R"({"clientId":"attacker","message":{"msgId":100}})",
       "signalling message dropped: \"message\" is not a text"},
      {"msgId a text", envelopeOf(R"({"msgId":"100"})"), "signalling message dropped: \"msgId\" is not an integer"},
      {"msgId beyond 32 bits", envelopeOf(R"({"msgId":4294967396})"),
       "signalling message dropped: \"msgId\" is not an integer"},
      {"invalid UTF-8", "\xff\xfe{\"message\":\"\xc3\x28\"}", "signalling message dropped: malformed JSON"},
      {"a 900 KB string", envelopeOf(std::string(900 * 1024, 'A')), "bytes dropped (more than 262144)"},
  };
  test::MqttTestClient attacker("attacker");
  ASSERT_TRUE(attacker.connect(broker_.port(), broker_.user(), broker_.password()));
  // The topic is built the way a controller would address the PC: parent topic from connect info,
  // "/p2p/", then the assigned client id.
  const std::string topic = pc_->mqtt().connectInfo().parentTopic + "/p2p/" + pcClientId_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The count is taken before each publish, so each case must add exactly one more matching
    // line. On failure, only the log's size is printed.
    const int before = log.countLines(c.logged);
    ASSERT_TRUE(attacker.publish(topic, c.payload));
    ASSERT_TRUE(test::waitUntil([&] { return log.countLines(c.logged) == before + 1; })) << log.text().size();
  }
  // None of the dropped payloads may have become a console command.
  EXPECT_TRUE(pc_->console()->received().empty()) << "nothing hostile reached the service";
  // No run of 1000 'A's may appear in the log, so the oversized payload was not echoed.
  EXPECT_EQ(log.text().find(std::string(1000, 'A')), std::string::npos) << "the oversized payload was not logged";

  // A normal request after all the drops still gets its reply, so the PC kept running and stayed
  // subscribed.
  test::CommandResult result = controller({"--send", "100", "--session", "s-after", "--relayPort", "7000"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::vector<Json::Value> replies = test::jsonObjectLines(result.output);
  ASSERT_EQ(replies.size(), 1u) << result.output;
  EXPECT_EQ(replies[0]["msgId"].asInt(), 101);
  EXPECT_EQ(replies[0]["session"].asString(), "s-after");
}

TEST_F(SignallingEndToEndTest, AnUnknownCodeStopsTheController) {
  // This code was never registered with the cloud, and no PC is started. The controller must stop
  // at the cloud lookup, exiting with 3.
  code_ = "000000001";
  test::CommandResult refused = controller({"--send", "100"});
  EXPECT_EQ(refused.exitCode, 3) << refused.output;
  EXPECT_NE(refused.output.find("refused connection code"), std::string::npos) << refused.output;
}

}  // namespace
