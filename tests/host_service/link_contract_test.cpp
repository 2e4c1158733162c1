// What the companion relies on from a host service, run against both host
// services: the stand-in (the test double the companion's tests script, as a
// process) and the real service (in this process on its own thread). Both
// serve their real link sockets; a controller reaches the stand-in through
// "connectRelay" and the real service through the peer handshake.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/json.h"
#include "proto/host_internal.pb.h"
#include "tests/host_service/in_process_host.h"
#include "tests/support/frame_link.h"
#include "tests/support/host_service_server.h"
#include "tests/support/json_text.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using proto::internal::ServiceToUi;
using proto::internal::UiToService;

// The settings written by writeSettings use these, and RealBackend's controller gives the same
// pair in its handshake.
constexpr char kCode[] = "123456789";
constexpr char kPassword[] = "pa55word";

// Truncates and rewrites config/setting.cfg under root. With agreeVerify true, an arriving
// controller produces a request_event; with false, a connect_event (compare the tests below).
void writeSettings(const fs::path& root, bool agreeVerify) {
  fs::create_directories(root / "config");
  std::ofstream out(root / "config" / "setting.cfg", std::ios::trunc);
  out << "[SecureSet]\nCode=" << kCode << "\n[sys]\nVerifyCode=" << kPassword
      << "\nEnter_VerifyCode=true\nAgree_Verify=" << (agreeVerify ? "true" : "false") << "\n";
}

// The default keys are an empty object, so a bare op gives {"op":...}; any "op" already in keys is
// overwritten.
std::string commandsFrame(const std::string& op, Json::Value keys = Json::Value(Json::objectValue)) {
  keys["op"] = op;
  UiToService message;
  message.mutable_common_commands()->set_commands_json(base::writeCompactJson(keys));
  return message.SerializeAsString();
}

// Gives nullopt when no frame arrives within limit or the frame does not parse as a ServiceToUi.
std::optional<ServiceToUi> readMessage(test::FrameLink& link,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto frame = link.readFrame(limit);
  ServiceToUi message;
  if (!frame || !message.ParseFromString(*frame)) return std::nullopt;
  return message;
}

// The next message on |link| that is not a common_commands notice.
std::optional<ServiceToUi> readEvent(test::FrameLink& link) {
  // Skips common_commands notices until a different message arrives or the read fails, which ends
  // the loop with nullopt.
  for (;;) {
    auto message = readMessage(link);
    if (!message || !message->has_common_commands()) return message;
  }
}

// Returns a null Json::Value for a missing or non-command message, so indexing it yields empty
// strings and the callers' comparisons fail instead of crashing.
Json::Value commandOf(const std::optional<ServiceToUi>& message) {
  if (!message || !message->has_common_commands()) return Json::Value();
  return test::parseJsonText(message->common_commands().commands_json());
}

// Each test parameter implements this, so every TEST_P runs unchanged against either host service.
class HostBackend {
 public:
  virtual ~HostBackend() = default;
  virtual bool start() = 0;
  virtual fs::path programDir() const = 0;
  virtual fs::path socketDir() const = 0;
  // A controller that knows |password| arrives for signalling session "s-1".
  virtual void controllerArrives(test::FrameLink& console, const std::string& password) = 0;
};

class StandInBackend : public HostBackend {
 public:
  bool start() override { return server_.start(); }
  fs::path programDir() const override { return server_.programDir(); }
  fs::path socketDir() const override { return server_.socketDir(); }
  // The controller's arrival is played through the console: connectRelay with the credentials,
  // then the echoed op confirms the service took it.
  void controllerArrives(test::FrameLink& console, const std::string& password) override {
    Json::Value keys;
    keys["userN"] = "Helper-PC";
    keys["userV"] = password;
    keys["session"] = "s-1";
    keys["sourceCode"] = "987654321";
    keys["clientId"] = "peer";
    ASSERT_TRUE(console.sendFrame(commandsFrame("connectRelay", keys)));
    EXPECT_EQ(commandOf(readMessage(console))["op"].asString(), "connectRelay");
  }

 private:
  test::HostServiceServer server_;
};

class RealBackend : public HostBackend {
 public:
  bool start() override { return host_.start(); }
  fs::path programDir() const override { return dir_.path(); }
  fs::path socketDir() const override { return host_.socketDir(); }
  // The console is unused here; a real loopback controller does the peer handshake with kCode and
  // the given password.
  void controllerArrives(test::FrameLink&, const std::string& password) override {
    auto controller = host_.connectController();
    ASSERT_TRUE(controller);
    ASSERT_TRUE(controller->handshake(kCode, password));
    // Kept in controllers_ so each controller stream stays open until the backend is destroyed.
    controllers_.push_back(std::move(controller));
  }

 private:
  // Declared before host_ so the folder exists when host_ is built from its path and is removed
  // only after host_ has stopped.
  test::TempDir dir_;
  test::InProcessHost host_{dir_.path()};
  std::vector<std::unique_ptr<test::ControllerPeer>> controllers_;
};

using BackendFactory = std::unique_ptr<HostBackend> (*)();

struct Backend {
  const char* name;
  BackendFactory make;
};
// Lets gtest print a parameter by its name in failure messages.
void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

class HostLinkContractTest : public ::testing::TestWithParam<Backend> {
 protected:
  // Settings go in before start with agreeVerify false, so controllers connect without consent
  // unless a test rewrites them.
  void SetUp() override {
    backend_ = GetParam().make();
    writeSettings(backend_->programDir(), false);
    ASSERT_TRUE(backend_->start());
  }

  // EXPECT rather than ASSERT because gtest's ASSERT cannot return from a function that returns a
  // value; a failed connect gives null.
  std::unique_ptr<test::FrameLink> connect(const char* name) {
    auto link = test::FrameLink::connect(backend_->socketDir() / name);
    EXPECT_TRUE(link) << name;
    return link;
  }

  // reconnectRelay is answered by every host service with its "session".
  bool consoleAnswers(test::FrameLink& console, const std::string& session) {
    Json::Value keys;
    keys["session"] = session;
    keys["clientId"] = "peer";
    if (!console.sendFrame(commandsFrame("reconnectRelay", keys))) return false;
    const Json::Value answer = commandOf(readMessage(console));
    // Both the op and the echoed session must match, so an answer left over from an earlier
    // command fails the check.
    return answer["op"].asString() == "reconnectRelay" && answer["session"].asString() == session;
  }

  std::unique_ptr<HostBackend> backend_;
};

TEST_P(HostLinkContractTest, KeepsItsSocketsToThisUser) {
  struct stat info {};
  ASSERT_EQ(::stat(backend_->socketDir().c_str(), &info), 0);
  // The folder must be 0700, and each socket below must be 0600 and owned by the effective user.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const char* name : {"kelpa.ipc_ui_sos", "kelpa.ipc_console"}) {
    ASSERT_EQ(::stat((backend_->socketDir() / name).c_str(), &info), 0) << name;
    EXPECT_TRUE(S_ISSOCK(info.st_mode)) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    EXPECT_EQ(info.st_uid, ::geteuid()) << name;
  }
}

TEST_P(HostLinkContractTest, ServesOneConsoleClientAtATimeAndTakesTheNextWhenItLeaves) {
  auto first = connect("kelpa.ipc_console");
  ASSERT_TRUE(consoleAnswers(*first, "first"));
  auto second = connect("kelpa.ipc_console");
  Json::Value keys;
  keys["session"] = "second";
  // The second client's command stays unanswered while the first is connected; its answer is read
  // only after the first closes.
  ASSERT_TRUE(second->sendFrame(commandsFrame("reconnectRelay", keys)));
  // The first client is still served while the second waits its turn.
  ASSERT_TRUE(consoleAnswers(*first, "first-again"));
  first->close();
  EXPECT_EQ(commandOf(readMessage(*second))["session"].asString(), "second");
}

TEST_P(HostLinkContractTest, DropsAClientThatSendsABadFrameAndServesTheNext) {
  // Each malformed frame must make the service close that connection; a new client is opened every
  // round.
  for (const std::string& bad : {std::string("\0\0\0\0", 4), std::string("\x01\x00\x00\x02", 4)}) {
    auto console = connect("kelpa.ipc_console");
    ASSERT_TRUE(console->sendRaw(bad));
    EXPECT_TRUE(console->waitClosed());
  }
  auto next = connect("kelpa.ipc_console");
  // A well-framed payload that is not a message is only skipped: the same client still gets its
  // reconnectRelay answer.
  ASSERT_TRUE(next->sendFrame("not a message \xff\xff"));
  EXPECT_TRUE(consoleAnswers(*next, "after"));
}

TEST_P(HostLinkContractTest, TakesMqttStateWithoutAnAnswer) {
  auto console = connect("kelpa.ipc_console");
  Json::Value keys;
  keys["state"] = true;
  ASSERT_TRUE(console->sendFrame(commandsFrame("MqttState", keys)));
  // The next frame is the answer to the next command, nothing for MqttState.
  EXPECT_TRUE(consoleAnswers(*console, "after-mqtt"));
}

// A session follows the settings of the folder "SettingPath" named last; a
// path that is no folder is ignored.
TEST_P(HostLinkContractTest, FollowsTheSettingsOfTheFolderSettingPathNames) {
  test::TempDir other;
  // The other folder asks for consent while the program's own does not; the second SettingPath
  // names a missing folder and must leave the first in force.
  writeSettings(other.path(), true);
  auto session = connect("kelpa.ipc_ui_sos");
  auto console = connect("kelpa.ipc_console");
  Json::Value path;
  path["path"] = other.path().string();
  ASSERT_TRUE(session->sendFrame(commandsFrame("SettingPath", path)));
  path["path"] = (other.path() / "no-such-folder").string();
  ASSERT_TRUE(session->sendFrame(commandsFrame("SettingPath", path)));
  ASSERT_TRUE(consoleAnswers(*console, "sync"));

  backend_->controllerArrives(*console, kPassword);
  auto event = readEvent(*session);
  ASSERT_TRUE(event);
  // A request_event shows the other folder's settings were applied; the program folder alone would
  // give a connect_event.
  EXPECT_TRUE(event->has_request_event()) << "the named folder asks for consent; the program's own does not";
  EXPECT_FALSE(event->has_connect_event());
}

TEST_P(HostLinkContractTest, KillSessionEndsTheSessionWithItsDisconnectEvent) {
  auto session = connect("kelpa.ipc_ui_sos");
  auto console = connect("kelpa.ipc_console");
  backend_->controllerArrives(*console, kPassword);
  auto connected = readEvent(*session);
  ASSERT_TRUE(connected && connected->has_connect_event());
  const uint32_t id = connected->connect_event().id();
  // The connect event's jsondata must carry a non-empty guid.
  EXPECT_FALSE(test::parseJsonText(connected->connect_event().jsondata())["guid"].asString().empty());

  UiToService kill;
  kill.mutable_kill_session()->set_id(id + 1000);  // nobody
  // The kill for an unused id comes first; the next event must be the disconnect for the real id,
  // not anything caused by the first kill.
  ASSERT_TRUE(session->sendFrame(kill.SerializeAsString()));
  kill.mutable_kill_session()->set_id(id);
  ASSERT_TRUE(session->sendFrame(kill.SerializeAsString()));
  auto ended = readEvent(*session);
  ASSERT_TRUE(ended && ended->has_disconnect_event());
  EXPECT_EQ(ended->disconnect_event().id(), id);
}

TEST_P(HostLinkContractTest, MatchesTheUsersAnswerToItsRequestByGuid) {
  // Rewritten after SetUp started the service, so consent is asked when the controller arrives.
  writeSettings(backend_->programDir(), true);
  auto session = connect("kelpa.ipc_ui_sos");
  auto console = connect("kelpa.ipc_console");
  backend_->controllerArrives(*console, kPassword);
  auto request = readEvent(*session);
  ASSERT_TRUE(request && request->has_request_event());
  const std::string info = request->request_event().request_info();
  const std::string guid = test::parseJsonText(info)["guid"].asString();
  ASSERT_FALSE(guid.empty());

  auto answer = [&](int status, const std::string& json) {
    UiToService message;
    message.mutable_request_result()->set_status(static_cast<proto::internal::RequestStatus>(status));
    message.mutable_request_result()->set_json_data(json);
    return session->sendFrame(message.SerializeAsString());
  };
  // Three answers are sent; the test then checks only that a connect event arrives and carries the
  // request's guid.
  ASSERT_TRUE(answer(10, info));
  Json::Value other = test::parseJsonText(info);
  other["guid"] = guid + "-other";
  ASSERT_TRUE(answer(1, base::writeStyledJson(other)));  // no such request: nobody connects
  ASSERT_TRUE(answer(1, info));
  auto connected = readEvent(*session);
  ASSERT_TRUE(connected && connected->has_connect_event());
  EXPECT_EQ(test::parseJsonText(connected->connect_event().jsondata())["guid"].asString(), guid);
}

// The parameter name becomes the suffix of each test name, giving the StandIn and Real variants of
// every test.
INSTANTIATE_TEST_SUITE_P(
    BothHostServices, HostLinkContractTest,
    ::testing::Values(Backend{"StandIn", [] { return std::unique_ptr<HostBackend>(new StandInBackend); }},
                      Backend{"Real", [] { return std::unique_ptr<HostBackend>(new RealBackend); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
