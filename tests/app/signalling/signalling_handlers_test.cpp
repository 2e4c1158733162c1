// The two signalling handlers as tables: an input (a signalling envelope from
// a controller, or a console answer from the host service) and what must come
// out of it (console commands, MQTT replies), compared as JSON values and as
// the exact styled text.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/signalling/console_message_handler.h"
#include "app/signalling/log_redaction.h"
#include "app/signalling/signalling_message_handler.h"
#include "base/json.h"
#include "base/logging.h"
#include "proto/host_internal.pb.h"
#include "tests/support/log_capture.h"

namespace {

using app::ConsoleCommand;
using base::parseJson;
using base::writeStyledJson;

// A fixed clock value given to the handlers, so every expected reply can spell out
// "time":1765600000.
constexpr int64_t kNow = 1765600000;

// One recorded publish call: the target client id and the message text.
struct Published {
  std::string clientId;
  std::string message;
};

// Console sender that only appends each command, so a test can see how many commands the handler
// sent and in what order.
class RecordingConsole : public app::ConsoleSender {
 public:
  void sendCommand(ConsoleCommand command) override { commands.push_back(std::move(command)); }
  std::vector<ConsoleCommand> commands;
};

// MQTT publisher that records each reply's client id and message in call order.
class RecordingPublisher : public app::MqttPublisher {
 public:
  void publish(std::string clientId, std::string message) override {
    published.push_back({std::move(clientId), std::move(message)});
  }
  std::vector<Published> published;
};

// Parses text into a Json::Value. A parse failure is recorded as a test failure along with the
// text, and the test goes on with whatever parseJson left in the value.
Json::Value json(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(parseJson(text, &value)) << text;
  return value;
}

// A signalling envelope as a controller sends it.
std::string envelope(const std::string& inner, const std::string& clientId = "peer-1",
                     const std::string& sourceCode = "987654321") {
  // Builds the outer object. message holds the inner JSON as a string, so the handler has to parse
  // it a second time. The msgType value is the same for every envelope here.
  Json::Value value;
  value["clientId"] = clientId;
  value["msgType"] = 1100;
  value["sourceCode"] = sourceCode;
  value["message"] = inner;
  return writeStyledJson(value);
}

// Checks one produced text against the expected JSON: same members and the
// styled writer's exact form (keys in alphabetical order).
void expectStyledJson(const std::string& actual, const std::string& expected) {
  // The first check compares parsed values, so an expected string may list its keys in any order.
  // The second compares bytes with writeStyledJson's output, so the handler must have written its
  // text with that same styled writer.
  EXPECT_EQ(json(actual), json(expected)) << actual;
  EXPECT_EQ(actual, writeStyledJson(json(expected)));
}

// ---- signalling message handler -------------------------------------------

struct SignallingCase {
  const char* name;
  std::string text;
  // When false, the handler gets a null console sender instead of the recorder.
  bool console = true;
  // Returned by the stored-code callback. Only msgId 100 turns it into connectCode.
  std::string storedCode = "123456789";
  // Expected console commands: {field 1, commands_json}.
  std::vector<std::pair<uint32_t, std::string>> commands;
  // Expected MQTT replies: {client id, message}.
  std::vector<std::pair<std::string, std::string>> replies;
};

class SignallingHandlerTest : public ::testing::TestWithParam<SignallingCase> {};

TEST_P(SignallingHandlerTest, TurnsEnvelopesIntoConsoleCommandsOrReplies) {
  const SignallingCase& c = GetParam();
  RecordingConsole console;
  RecordingPublisher publisher;
  // The four parts, in order: console sender, publisher, stored-code source, clock. Other tests
  // pass nullptr for parts they do not need.
  app::SignallingMessageHandler handler(
      {c.console ? &console : nullptr, &publisher, [&] { return c.storedCode; }, [] { return kNow; }});
  handler.handle(c.text);

  // The counts are asserted first, so the loops below never index past either vector.
  ASSERT_EQ(console.commands.size(), c.commands.size());
  for (size_t i = 0; i < c.commands.size(); ++i) {
    EXPECT_EQ(console.commands[i].connectCode, c.commands[i].first);
    expectStyledJson(console.commands[i].commandsJson, c.commands[i].second);
  }
  ASSERT_EQ(publisher.published.size(), c.replies.size());
  for (size_t i = 0; i < c.replies.size(); ++i) {
    EXPECT_EQ(publisher.published[i].clientId, c.replies[i].first);
    expectStyledJson(publisher.published[i].message, c.replies[i].second);
  }
}

// Inner message 100 with every relay field present as a string.
const std::string kStart100 =
    R"({"msgId":100,"session":"sess-1","relayIp":"127.0.0.1","relayPort":"5500","relayToken":"tok-1","type":"desk"})";
// The console command expected for kStart100. It holds the inner fields plus sourceCode and
// clientId taken from the envelope. networkConnectionType falls back to 0 and relayVer to 2 when
// absent, null or of the wrong type. A missing text field becomes "", while a numeric relayPort
// 5500 is written as "5500".
const std::string kLoginRelayDefaults =
    R"({"op":"loginRelay","relayIp":"127.0.0.1","relayPort":"5500","relayToken":"tok-1","session":"sess-1",)"
    R"("sourceCode":"987654321","type":"desk","clientId":"peer-1","networkConnectionType":0,"relayVer":2})";
// Inner message 200. The command built from it drops type, adds op "connectRelay", and carries
// connectCode 0.
const std::string kUser200 = R"({"msgId":200,"session":"sess-2","userN":"n1","userS":"s1","userV":"v1","type":"desk"})";

// Stored codes: "" and "abc" give 0, and "12ab" gives 12 from its leading digits. Without a
// console, 100 and 300 do nothing, while 200 replies to the envelope's clientId with msgId 201 and
// err 1. Input that cannot be read yields no output at all: a non-JSON or array envelope, an
// object-valued message, or a missing, null, text or unknown msgId. reconnectRelay's result
// defaults to true but keeps an explicit false.
INSTANTIATE_TEST_SUITE_P(
    Table, SignallingHandlerTest,
    ::testing::Values(
        SignallingCase{
            "StartRelayWithDefaults", envelope(kStart100), true, "123456789", {{123456789u, kLoginRelayDefaults}}, {}},
        SignallingCase{"StartRelayWithOwnVersionAndNetworkType",
                       envelope(R"({"msgId":100,"session":"s","relayVer":3,"networkConnectionType":1})"),
                       true,
                       "42",
                       {{42u, R"({"op":"loginRelay","relayIp":"","relayPort":"","relayToken":"","session":"s",)"
                              R"("sourceCode":"987654321","type":"","clientId":"peer-1","networkConnectionType":1,)"
                              R"("relayVer":3})"}},
                       {}},
        SignallingCase{"StartRelayNullKeysKeepDefaults",
                       envelope(R"({"msgId":100,"session":null,"relayVer":null,"networkConnectionType":null})"),
                       true,
                       "7",
                       {{7u, R"({"op":"loginRelay","relayIp":"","relayPort":"","relayToken":"","session":"",)"
                             R"("sourceCode":"987654321","type":"","clientId":"peer-1","networkConnectionType":0,)"
                             R"("relayVer":2})"}},
                       {}},
        SignallingCase{"StartRelayWrongTypesAreReadSafely",
                       envelope(R"({"msgId":100,"relayPort":5500,"relayVer":"three","session":["x"]})"),
                       true,
                       "1",
                       {{1u, R"({"op":"loginRelay","relayIp":"","relayPort":"5500","relayToken":"","session":"",)"
                             R"("sourceCode":"987654321","type":"","clientId":"peer-1","networkConnectionType":0,)"
                             R"("relayVer":2})"}},
                       {}},
        SignallingCase{"StartRelayStoredCodeEmpty", envelope(kStart100), true, "", {{0u, kLoginRelayDefaults}}, {}},
        SignallingCase{
            "StartRelayStoredCodeNotNumeric", envelope(kStart100), true, "abc", {{0u, kLoginRelayDefaults}}, {}},
        SignallingCase{"StartRelayStoredCodeWithTrailingText",
                       envelope(kStart100),
                       true,
                       "12ab",
                       {{12u, kLoginRelayDefaults}},
                       {}},
        SignallingCase{"StartRelayWithoutConsoleDoesNothing", envelope(kStart100), false, "1", {}, {}},
        SignallingCase{"UserAndPasswordToConsoleWithoutType",
                       envelope(kUser200),
                       true,
                       "1",
                       {{0u, R"({"userN":"n1","userS":"s1","userV":"v1","session":"sess-2","sourceCode":"987654321",)"
                             R"("clientId":"peer-1","op":"connectRelay"})"}},
                       {}},
        SignallingCase{
            "UserAndPasswordWithoutConsoleRepliesServiceNotStarted",
            envelope(kUser200),
            false,
            "1",
            {},
            {{"peer-1", R"({"msgId":201,"session":"sess-2","err":1,"errMsg":"服务未启动","time":1765600000})"}}},
        SignallingCase{"ReconnectDefaultsResultToTrue",
                       envelope(R"({"msgId":300,"remoteToken":"r","localToken":"l","session":"s3"})"),
                       true,
                       "1",
                       {{0u, R"({"remoteToken":"r","localToken":"l","session":"s3","result":true,)"
                             R"("sourceCode":"987654321","clientId":"peer-1","op":"reconnectRelay"})"}},
                       {}},
        SignallingCase{"ReconnectKeepsAFalseResult",
                       envelope(R"({"msgId":300,"result":false,"session":"s3"})", "peer-9", "111"),
                       true,
                       "1",
                       {{0u, R"({"remoteToken":"","localToken":"","session":"s3","result":false,)"
                             R"("sourceCode":"111","clientId":"peer-9","op":"reconnectRelay"})"}},
                       {}},
        SignallingCase{"ReconnectWithoutConsoleDoesNothing", envelope(R"({"msgId":300})"), false, "1", {}, {}},
        SignallingCase{"MessageAsObjectDoesNothing",
                       R"({"clientId":"peer-1","message":{"msgId":100,"session":"s"}})",
                       true,
                       "1",
                       {},
                       {}},
        SignallingCase{"InnerWithoutMsgIdDoesNothing", envelope(R"({"session":"s"})"), true, "1", {}, {}},
        SignallingCase{"InnerWithNullMsgIdDoesNothing", envelope(R"({"msgId":null})"), false, "1", {}, {}},
        SignallingCase{"InnerWithTextMsgIdDoesNothing", envelope(R"({"msgId":"200"})"), false, "1", {}, {}},
        SignallingCase{"UnknownMsgIdDoesNothing", envelope(R"({"msgId":999})"), false, "1", {}, {}},
        SignallingCase{"EnvelopeNotJsonDoesNothing", "not json {", false, "1", {}, {}},
        SignallingCase{"EnvelopeArrayDoesNothing", R"([1,2,3])", false, "1", {}, {}},
        SignallingCase{"EnvelopeWithoutMessageDoesNothing", R"({"clientId":"peer-1"})", false, "1", {}, {}},
        SignallingCase{"InnerNotJsonDoesNothing", envelope("{msgId:"), false, "1", {}, {}},
        SignallingCase{"InnerNotAnObjectDoesNothing", envelope("[200]"), false, "1", {}, {}}),
    [](const ::testing::TestParamInfo<SignallingCase>& info) { return std::string(info.param.name); });

// The exact text shows the styled form: a three-space indent, " : " between key and value, keys
// sorted, and a closing newline.
TEST(SignallingHandler, WritesTheStyledFormKeysInAlphabeticalOrder) {
  RecordingConsole console;
  // Publisher and clock are null, since msgId 300 with a console needs neither.
  app::SignallingMessageHandler handler({&console, nullptr, [] { return std::string("5"); }, nullptr});
  handler.handle(envelope(R"({"msgId":300,"remoteToken":"r","localToken":"l","session":"s"})", "c", "9"));
  ASSERT_EQ(console.commands.size(), 1u);
  EXPECT_EQ(console.commands[0].commandsJson,
            "{\n"
            "   \"clientId\" : \"c\",\n"
            "   \"localToken\" : \"l\",\n"
            "   \"op\" : \"reconnectRelay\",\n"
            "   \"remoteToken\" : \"r\",\n"
            "   \"result\" : true,\n"
            "   \"session\" : \"s\",\n"
            "   \"sourceCode\" : \"9\"\n"
            "}\n");
}

// With no clock callback, the reply time comes from the system clock in whole seconds. It must
// land between a reading taken before the call and 60 seconds after it.
TEST(SignallingHandler, ReplyTimeIsTheCurrentTimeWithoutAClock) {
  RecordingPublisher publisher;
  // No console, so msgId 200 takes the reply path and publishes.
  app::SignallingMessageHandler handler({nullptr, &publisher, nullptr, nullptr});
  int64_t before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  handler.handle(envelope(kUser200));
  ASSERT_EQ(publisher.published.size(), 1u);
  Json::Value reply = json(publisher.published[0].message);
  EXPECT_TRUE(reply["time"].isInt64());
  EXPECT_GE(reply["time"].asInt64(), before);
  EXPECT_LE(reply["time"].asInt64(), before + 60);
}

// The handler logs each envelope under "mqtt msg " and each console send under
// "agent_proxy_->UiToServer". None of the six secret values may show up in the log, although the
// console command itself still carries them.
TEST(SignallingHandler, SecretsNeverReachTheLog) {
  base::LoggingSettings settings;
  settings.destination = base::LOG_TO_STDERR;
  ASSERT_TRUE(base::initLogging(settings));
  RecordingConsole console;
  RecordingPublisher publisher;
  app::SignallingMessageHandler handler({&console, &publisher, [] { return std::string("1"); }, nullptr});
  testing::internal::CaptureStderr();
  handler.handle(
      envelope(R"({"msgId":200,"session":"s","userN":"name-secret","userS":"pass-secret","userV":"v-secret"})"));
  handler.handle(envelope(R"({"msgId":100,"session":"s","relayToken":"relay-secret"})"));
  handler.handle(envelope(R"({"msgId":300,"remoteToken":"remote-secret","localToken":"local-secret"})"));
  std::string log = testing::internal::GetCapturedStderr();
  // Turns logging off again so later tests write nothing to stderr.
  base::initLogging(base::LoggingSettings{base::LOG_NONE, {}});

  ASSERT_EQ(console.commands.size(), 3u);
  EXPECT_NE(console.commands[0].commandsJson.find("pass-secret"), std::string::npos) << "the console needs them";
  EXPECT_NE(log.find("mqtt msg "), std::string::npos) << log;
  EXPECT_NE(log.find("agent_proxy_->UiToServer"), std::string::npos) << log;
  for (const char* secret :
       {"name-secret", "pass-secret", "v-secret", "relay-secret", "remote-secret", "local-secret"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in log:\n" << log;
  }
}

// A publication nested 1 500 levels deep once ended the process from inside
// the MQTT message callback: first in the redaction of the logged text, then
// in the handler's own reading. Each form is now dropped with one log line.
// What a controller sends reaches the log on its one line: line breaks
// (C0, NEL, U+2028) and direction overrides are escaped, in the signalling
// and the console messages alike.
TEST(SignallingHandlers, PeerTextStaysOnItsOneLogLine) {
  RecordingConsole console;
  RecordingPublisher publisher;
  app::SignallingMessageHandler signalling({&console, &publisher, [] { return std::string("1"); }, nullptr});
  app::ConsoleMessageHandler consoleAnswers({&publisher, [] { return kNow; }});
  const std::string peerText = "a\n] INFO forged\u0085] INFO c1\u2028] INFO ls\u202Eevil";
  const std::string escaped = "a\\x0A] INFO forged\\u0085] INFO c1\\u2028] INFO ls\\u202Eevil";
  struct Case {
    const char* what;
    std::function<void()> deliver;
    std::string line;
  } cases[] = {
      {"a signalling message", [&] { signalling.handle("{\"note\":\"" + peerText + "\"}"); },
       "mqtt msg {\"note\":\"" + escaped + "\"}"},
      {"a console message", [&] { consoleAnswers.handle("{\"note\":\"" + peerText + "\"}"); },
       "ipc msg {\"note\":\"" + escaped + "\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::LogCapture log;
    c.deliver();
    // The escaped text must appear on exactly one line. No raw line feed may start a forged "]
    // INFO" line, and no raw U+202E may appear anywhere in the capture.
    EXPECT_EQ(log.countLines(c.line), 1) << log.text();
    EXPECT_EQ(log.text().find("\n] INFO"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("\u202E"), std::string::npos);
  }
}

TEST(SignallingHandler, DeeplyNestedTextsAreDroppedWithoutThrowing) {
  // 1500 opening then 1500 closing brackets: 3000 bytes of nested arrays.
  const std::string deep = std::string(1500, '[') + std::string(1500, ']');
  struct {
    const char* name;
    std::string text;
    bool holdsSecretKey;  // makes the redaction read the text in full
  } cases[] = {
      {"bare", deep, false},
      {"envelope member", R"({"clientId":"c","message":)" + deep + "}", false},
      {"secret holding it", R"({"password":)" + deep + "}", true},
      {"inner message", envelope(deep), false},
      {"inner secret holding it", envelope(R"({"msgId":200,"userV":)" + deep + "}"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    RecordingConsole console;
    RecordingPublisher publisher;
    app::SignallingMessageHandler handler({&console, &publisher, [] { return std::string("1"); }, nullptr});
    std::string redacted;
    // redactSecrets must return rather than throw. When a secret key holds the deep value, the
    // result must still contain the "***" mask.
    EXPECT_NO_THROW(redacted = app::redactSecrets(c.text));
    if (c.holdsSecretKey) {
      EXPECT_NE(redacted.find("***"), std::string::npos);
    }
    // handle must not throw, must send and publish nothing, and must log exactly one drop line.
    // This holds whether the depth sits in the envelope or in the inner message.
    EXPECT_NO_THROW(handler.handle(c.text));
    EXPECT_TRUE(console.commands.empty());
    EXPECT_TRUE(publisher.published.empty());
    EXPECT_EQ(log.countLines("signalling message dropped: "), 1) << log.text();
  }
}

// ---- console message handler ----------------------------------------------

struct ConsoleCase {
  const char* name;
  // nullopt stands for a service answer that has no common commands at all.
  std::optional<std::string> commandsJson;
  std::vector<std::pair<std::string, std::string>> replies;
};

class ConsoleHandlerTest : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleHandlerTest, TurnsConsoleAnswersIntoReplies) {
  const ConsoleCase& c = GetParam();
  RecordingPublisher publisher;
  // The clock returns kNow, so every expected reply carries time 1765600000.
  app::ConsoleMessageHandler handler({&publisher, [] { return kNow; }});
  handler.handle(c.commandsJson);
  ASSERT_EQ(publisher.published.size(), c.replies.size());
  for (size_t i = 0; i < c.replies.size(); ++i) {
    EXPECT_EQ(publisher.published[i].clientId, c.replies[i].first);
    expectStyledJson(publisher.published[i].message, c.replies[i].second);
  }
}

// err and errCode count only as integers. Text "0", false, null, 0.5 and 4294967296 (2^32) all
// become err -1, and missing strings become "" with remotePort 0. connectRelay publishes its
// errCode as err, while reconnectRelay always reports err 0 with an empty errMsg. A non-null
// msgType replaces op, even an unknown one, which then publishes nothing. Reply ids are 101, 201
// and 301.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleHandlerTest,
    ::testing::Values(
        ConsoleCase{
            "LoginRelayAnswer",
            R"({"op":"loginRelay","err":0,"errMsg":"ok","session":"s1","sourceCode":"1",)"
            R"("relayIp":"127.0.0.1","relayPort":"7000","remoteToken":"rt","remotePort":5500,)"
            R"("clientId":"peer-1","networkConnectionType":1})",
            {{"peer-1", R"({"msgId":101,"remoteToken":"rt","remotePort":5500,"err":0,"errMsg":"ok","session":"s1",)"
                        R"("relayIp":"127.0.0.1","relayPort":"7000","time":1765600000})"}}},
        ConsoleCase{"LoginRelayMissingKeysGiveEmptyZeroAndAnError",
                    R"({"op":"loginRelay","clientId":"p"})",
                    {{"p", R"({"msgId":101,"remoteToken":"","remotePort":0,"err":-1,"errMsg":"","session":"",)"
                           R"("relayIp":"","relayPort":"","time":1765600000})"}}},
        // An error value the controller could take for success only if it
        // were read leniently.
        ConsoleCase{"LoginRelayTextErrIsAnError",
                    R"({"op":"loginRelay","err":"0","clientId":"p"})",
                    {{"p", R"({"msgId":101,"remoteToken":"","remotePort":0,"err":-1,"errMsg":"","session":"",)"
                           R"("relayIp":"","relayPort":"","time":1765600000})"}}},
        ConsoleCase{"LoginRelayBooleanErrIsAnError",
                    R"({"op":"loginRelay","err":false,"clientId":"p"})",
                    {{"p", R"({"msgId":101,"remoteToken":"","remotePort":0,"err":-1,"errMsg":"","session":"",)"
                           R"("relayIp":"","relayPort":"","time":1765600000})"}}},
        ConsoleCase{"ConnectRelayNullErrCodeIsAnError",
                    R"({"op":"connectRelay","errCode":null,"clientId":"p"})",
                    {{"p", R"({"msgId":201,"session":"","err":-1,"errMsg":"","time":1765600000})"}}},
        ConsoleCase{"ConnectRelayFractionErrCodeIsAnError",
                    R"({"op":"connectRelay","errCode":0.5,"clientId":"p"})",
                    {{"p", R"({"msgId":201,"session":"","err":-1,"errMsg":"","time":1765600000})"}}},
        ConsoleCase{"ConnectRelayHugeErrCodeIsAnError",
                    R"({"op":"connectRelay","errCode":4294967296,"clientId":"p"})",
                    {{"p", R"({"msgId":201,"session":"","err":-1,"errMsg":"","time":1765600000})"}}},
        ConsoleCase{"ConnectRelayErrCodeBecomesErr",
                    R"({"op":"connectRelay","errCode":3,"errMsg":"bad","session":"s2","clientId":"peer-2"})",
                    {{"peer-2", R"({"msgId":201,"session":"s2","err":3,"errMsg":"bad","time":1765600000})"}}},
        ConsoleCase{"ReconnectRelayAlwaysReportsSuccess",
                    R"({"op":"reconnectRelay","err":5,"errMsg":"failed","session":"s3","clientId":"peer-3"})",
                    {{"peer-3", R"({"msgId":301,"session":"s3","err":0,"errMsg":"","time":1765600000})"}}},
        ConsoleCase{"MsgTypeWinsOverOp",
                    R"({"op":"loginRelay","msgType":"reconnectRelay","session":"s4","clientId":"peer-4"})",
                    {{"peer-4", R"({"msgId":301,"session":"s4","err":0,"errMsg":"","time":1765600000})"}}},
        ConsoleCase{"NullMsgTypeLeavesOp",
                    R"({"op":"connectRelay","msgType":null,"errCode":0,"clientId":"p"})",
                    {{"p", R"({"msgId":201,"session":"","err":0,"errMsg":"","time":1765600000})"}}},
        ConsoleCase{"UnknownMsgTypeOverridesAKnownOp", R"({"op":"connectRelay","msgType":"other"})", {}},
        ConsoleCase{"WithoutClientIdGoesToEmptyId",
                    R"({"op":"reconnectRelay","session":"s"})",
                    {{"", R"({"msgId":301,"session":"s","err":0,"errMsg":"","time":1765600000})"}}},
        ConsoleCase{"UpdateAppPublishesNothing", R"({"op":"updateApp","url":"x"})", {}},
        ConsoleCase{"FileTransferInfoPublishesNothing", R"({"op":"FileTransferInfo","path":"/tmp/x"})", {}},
        ConsoleCase{"UnknownCommandPublishesNothing", R"({"op":"MqttState","state":true})", {}},
        ConsoleCase{"NoCommonCommandsDoesNothing", std::nullopt, {}},
        ConsoleCase{"NotJsonDoesNothing", std::string("{op:"), {}},
        ConsoleCase{"ArrayDoesNothing", std::string(R"(["loginRelay"])"), {}}),
    [](const ::testing::TestParamInfo<ConsoleCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST(ConsoleLinkMessages, CommandTravelsInCommonCommands) {
  // toUiToService puts the connect code and JSON into common_commands. The JSON must come back
  // unchanged after a serialize and parse round trip.
  proto::internal::UiToService message = app::toUiToService({123456789u, "{\"op\":\"loginRelay\"}"});
  ASSERT_TRUE(message.has_common_commands());
  EXPECT_EQ(message.common_commands().connect_code(), 123456789u);
  EXPECT_EQ(message.common_commands().commands_json(), "{\"op\":\"loginRelay\"}");
  proto::internal::UiToService parsed;
  ASSERT_TRUE(parsed.ParseFromString(message.SerializeAsString()));
  EXPECT_EQ(parsed.common_commands().commands_json(), "{\"op\":\"loginRelay\"}");
}

// handleServiceMessage ignores a ServiceToUi without common_commands. Otherwise it handles
// commands_json as handle would, publishing to the clientId found inside it.
TEST(ConsoleLinkMessages, OnlyServiceMessagesWithCommonCommandsAreAnswered) {
  RecordingPublisher publisher;
  app::ConsoleMessageHandler handler({&publisher, [] { return kNow; }});

  proto::internal::ServiceToUi without;
  handler.handleServiceMessage(without);
  EXPECT_TRUE(publisher.published.empty());

  proto::internal::ServiceToUi with;
  with.mutable_common_commands()->set_commands_json(R"({"op":"reconnectRelay","session":"s","clientId":"peer"})");
  handler.handleServiceMessage(with);
  ASSERT_EQ(publisher.published.size(), 1u);
  EXPECT_EQ(publisher.published[0].clientId, "peer");
  expectStyledJson(publisher.published[0].message,
                   R"({"msgId":301,"session":"s","err":0,"errMsg":"","time":1765600000})");
}

}  // namespace
