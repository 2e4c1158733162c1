// The real host service's say over a controller: password, lockout, the
// local user's consent and the end of a session, with controllers that run
// the real peer handshake over loopback streams and the companion's session
// link on its real socket.
#include <gtest/gtest.h>

#include <fstream>

#include "base/json.h"
#include "host_service/session_manager.h"
#include "proto/host_internal.pb.h"
#include "tests/host_service/in_process_host.h"
#include "tests/support/frame_link.h"
#include "tests/support/json_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using proto::internal::ServiceToUi;
using proto::internal::UiToService;

constexpr char kCode[] = "123456789";
constexpr char kPassword[] = "pa55word";

struct Settings {
  bool passwordRequired = true;
  bool agreeVerify = true;
};

// Each test runs a host service on its own temporary folder: settings are written first, then
// startHost connects session_ to the companion socket, next() reads what the service tells the
// companion, and answer() replies to it.
class ConsentTest : public ::testing::Test {
 protected:
  // Tests that want other switches call writeSettings again, before startHost.
  void SetUp() override { writeSettings({}); }

  // The file is truncated on each call, so only the last call counts; for example Settings{true,
  // false} writes Enter_VerifyCode=true and Agree_Verify=false.
  void writeSettings(Settings settings) {
    fs::create_directories(dir_.path() / "config");
    std::ofstream out(dir_.path() / "config" / "setting.cfg", std::ios::trunc);
    out << "[SecureSet]\nCode=" << kCode << "\n[sys]\nVerifyCode=" << kPassword
        << "\nEnter_VerifyCode=" << (settings.passwordRequired ? "true" : "false")
        << "\nAgree_Verify=" << (settings.agreeVerify ? "true" : "false") << "\n";
  }

  // A failed ASSERT here returns only from this helper, so callers must still guard against a null
  // host_ or session_.
  void startHost(hostsvc::SessionTimings timings = {}) {
    host_ = std::make_unique<test::InProcessHost>(dir_.path(), timings);
    ASSERT_TRUE(host_->start());
    session_ = test::FrameLink::connect(host_->socketDir() / "kelpa.ipc_ui_sos");
    ASSERT_TRUE(session_);
  }

  // The result is nullopt both when no frame arrives within |limit| and when a frame does not
  // parse as ServiceToUi, so callers cannot tell these apart; tests that expect silence pass a
  // short limit.
  std::optional<ServiceToUi> next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto frame = session_->readFrame(limit);
    ServiceToUi message;
    if (!frame || !message.ParseFromString(*frame)) return std::nullopt;
    return message;
  }

  // A controller that passes the handshake with |password| and whose
  // request_event has arrived; its guid in |*guid|, the request JSON in |*info|.
  std::unique_ptr<test::ControllerPeer> requestingController(std::string* guid, std::string* info,
                                                             const std::string& password = kPassword) {
    // EXPECT rather than ASSERT, so the helper can still return the controller; on a missing
    // request_event it returns early with |*guid| and |*info| untouched, which callers catch with
    // ASSERT_FALSE(guid.empty()).
    auto controller = host_->connectController();
    EXPECT_TRUE(controller && controller->handshake(kCode, password));
    auto request = next();
    EXPECT_TRUE(request && request->has_request_event());
    if (!request || !request->has_request_event()) return controller;
    *info = request->request_event().request_info();
    const Json::Value json = test::parseJsonText(*info);
    *guid = json["guid"].asString();
    EXPECT_EQ(json["computer_name"].asString(), "Helper-PC");
    EXPECT_EQ(json["local_connect_code"].asString(), "987654321");
    EXPECT_EQ(json["device_type"].asString(), "pc:linux");
    // While the request waits, the controller is told waitConsent and is not yet admitted.
    auto state = controller->nextState();
    EXPECT_TRUE(state && (*state)["state"].asString() == "waitConsent");
    return controller;
  }

  // Returns only whether the frame was sent, not what the service did with it; |info| is the
  // request JSON echoed back, which carries the guid that names the request.
  bool answer(int status, const std::string& info) {
    UiToService message;
    message.mutable_request_result()->set_status(static_cast<proto::internal::RequestStatus>(status));
    message.mutable_request_result()->set_json_data(info);
    return session_->sendFrame(message.SerializeAsString());
  }

  // Members are destroyed in reverse order, so the session link closes first, then the host stops,
  // and only then is its folder removed.
  test::TempDir dir_;
  std::unique_ptr<test::InProcessHost> host_;
  std::unique_ptr<test::FrameLink> session_;
};

TEST_F(ConsentTest, TheRightPasswordAndTheUsersConsentLetTheControllerIn) {
  startHost();
  std::string guid, info;
  auto controller = requestingController(&guid, &info);
  ASSERT_FALSE(guid.empty());
  // Status 10 marks the request as shown to the user, and status 1 then gives consent.
  ASSERT_TRUE(answer(10, info));  // shown to the user
  ASSERT_TRUE(answer(1, info));
  auto connected = next();
  ASSERT_TRUE(connected && connected->has_connect_event());
  const Json::Value json = test::parseJsonText(connected->connect_event().jsondata());
  EXPECT_EQ(json["guid"].asString(), guid);
  // Desktop manage, and the files such a session may send.
  EXPECT_EQ(json["session_type"].asInt(), proto::SESSION_TYPE_DESKTOP_MANAGE | proto::SESSION_TYPE_FILE_TRANSFER);
  // A start time of zero would mean none was set.
  EXPECT_GT(json["start_time"].asUInt64(), 0u);
  auto state = controller->nextState();
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["state"].asString(), "admitted");
}

// The log capture starts before the host, so it sees every line the host writes.
TEST_F(ConsentTest, InputBeforeTheUsersConsentIsDropped) {
  test::LogCapture log;
  startHost();
  std::string guid, info;
  auto controller = requestingController(&guid, &info);
  ASSERT_TRUE(controller->sendData("a click on the approval box"));
  ASSERT_TRUE(answer(1, info));
  // This consumes the connect_event, so the next frame the controller reads is its state.
  ASSERT_TRUE(next().has_value());
  auto state = controller->nextState();
  ASSERT_TRUE(state && (*state)["state"].asString() == "admitted");
  EXPECT_EQ(log.countLines("input before consent dropped"), 1);
}

// Each case ends a request in one of four ways, and all of them must end in an authenticator
// failure.
struct EndCase {
  const char* name;
  int status;             // the user's answer; 0: none (the service's time-out)
  bool controllerLeaves;  // the controller withdraws instead
  const char* reason;     // what the controller is told
};

class ConsentEndTest : public ConsentTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ConsentEndTest, EndsTheRequestWithAuthenticatorFailedAndLetsNobodyIn) {
  const EndCase& c = GetParam();
  hostsvc::SessionTimings timings;
  // Only the case with no answer and no withdrawal shortens the request time-out, so the service
  // itself gives up after 200 ms; the other cases keep the default timings.
  if (c.status == 0 && !c.controllerLeaves) timings.requestTimeout = std::chrono::milliseconds(200);
  startHost(timings);
  std::string guid, info;
  auto controller = requestingController(&guid, &info);
  ASSERT_TRUE(answer(10, info));
  if (c.controllerLeaves) {
    // Dropping the controller closes its link; with the controller gone, the state checks below
    // are skipped.
    controller.reset();
  } else if (c.status != 0) {
    ASSERT_TRUE(answer(c.status, info));
  }
  auto failed = next();
  ASSERT_TRUE(failed && failed->has_authenticator_state());
  EXPECT_EQ(failed->authenticator_state().state(), proto::internal::AuthenticatorState_State_FAILED);
  EXPECT_EQ(test::parseJsonText(failed->authenticator_state().authenticator_info_json())["guid"].asString(), guid);
  if (controller) {
    auto state = controller->nextState();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["state"].asString(), "refused");
    EXPECT_EQ((*state)["reason"].asString(), c.reason);
    EXPECT_TRUE(controller->waitClosed());
  }
  // A late consent finds no request: nobody gets in.
  ASSERT_TRUE(answer(1, info));
  EXPECT_FALSE(next(std::chrono::milliseconds(300)).has_value());
}

// The Withdrawn case's reason is never checked, since by then its controller is null.
INSTANTIATE_TEST_SUITE_P(Ends, ConsentEndTest,
                         ::testing::Values(EndCase{"Refused", 2, false, "REFUSE"},
                                           EndCase{"TimedOutInTheWindow", 11, false, "WAIT_AGREE_TIMEOUT"},
                                           EndCase{"NotAnsweredInTime", 0, false, "WAIT_AGREE_TIMEOUT"},
                                           EndCase{"Withdrawn", 0, true, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// With a 20 ms interval, a controller left waiting for 200 ms gets no state change but should have
// received several keep-alives.
TEST_F(ConsentTest, KeepsAWaitingSessionAliveWithKeepAlives) {
  hostsvc::SessionTimings timings;
  timings.keepAliveInterval = std::chrono::milliseconds(20);
  startHost(timings);
  std::string guid, info;
  auto controller = requestingController(&guid, &info);
  EXPECT_FALSE(controller->nextState(std::chrono::milliseconds(200)).has_value());
  EXPECT_GT(controller->keepAlives(), 0);
}

// The settings that decide whether a controller that passes the handshake is held for the user's
// consent.
struct PolicyCase {
  const char* name;
  Settings settings;
  const char* password;  // what the controller offers ("" = anonymous)
  bool asksTheUser;
};

class PolicyTest : public ConsentTest, public ::testing::WithParamInterface<PolicyCase> {};

// Exactly one of the two events is expected: a request_event when the user must decide, a
// connect_event when the controller is admitted directly.
TEST_P(PolicyTest, AsksTheUserUnlessAPasswordWasCheckedAndConsentIsOff) {
  const PolicyCase& c = GetParam();
  writeSettings(c.settings);
  startHost();
  auto controller = host_->connectController();
  ASSERT_TRUE(controller->handshake(kCode, c.password));
  auto event = next();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->has_request_event(), c.asksTheUser);
  EXPECT_EQ(event->has_connect_event(), !c.asksTheUser);
}

// Only PasswordOnly with the right password skips the user; with both switches off, even a correct
// password still leads to a request.
INSTANTIATE_TEST_SUITE_P(Settings, PolicyTest,
                         ::testing::Values(PolicyCase{"PasswordOnly", {true, false}, kPassword, false},
                                           PolicyCase{"PasswordAndConsent", {true, true}, kPassword, true},
                                           PolicyCase{"ConsentOnly", {false, true}, "", true},
                                           // Neither switch on: still nobody gets in on a connection code alone.
                                           PolicyCase{"NeitherAnonymous", {false, false}, "", true},
                                           PolicyCase{"NeitherWithPassword", {false, false}, kPassword, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The default settings require a password, so an empty one fails the handshake before any event
// reaches the companion.
TEST_F(ConsentTest, AnonymousControllersAreRefusedWhileThePasswordIsOn) {
  startHost();
  auto controller = host_->connectController();
  EXPECT_FALSE(controller->handshake(kCode, ""));
  EXPECT_EQ(controller->error(), peer::HandshakeError::kPasswordRequired);
}

// The attempts left count down from 4 to 0; from attempt kFailuresBeforeNotice on, each failure
// also sends the companion a PasswordFailures notice carrying the running count.
TEST_F(ConsentTest, CountsWrongPasswordsTellsTheUserAndLocksOutUntilTheTimeIsOver) {
  test::LogCapture log;
  startHost();
  const std::string wrong = "guess-0001";
  for (int attempt = 1; attempt <= 5; ++attempt) {
    auto controller = host_->connectController();
    EXPECT_FALSE(controller->handshake(kCode, wrong));
    EXPECT_EQ(controller->error(), peer::HandshakeError::kWrongPassword);
    EXPECT_EQ(controller->attemptsLeft(), 5 - attempt);
    if (attempt >= hostsvc::kFailuresBeforeNotice) {
      auto notice = next();
      ASSERT_TRUE(notice && notice->has_common_commands()) << "attempt " << attempt;
      const Json::Value json = test::parseJsonText(notice->common_commands().commands_json());
      EXPECT_EQ(json["op"].asString(), "PasswordFailures");
      EXPECT_EQ(json["failures"].asInt(), attempt);
    }
  }
  // Neither the wrong password nor the right one may appear in any log line.
  EXPECT_EQ(log.text().find(wrong), std::string::npos) << "a password in the log";
  EXPECT_EQ(log.text().find(kPassword), std::string::npos) << "a password in the log";
  EXPECT_EQ(log.countLines("(host) failed: wrong password"), 5);

  // Locked: even the right password is not looked at.
  auto locked = host_->connectController();
  // The locked attempt is refused before the password is checked, so the wrong-password count in
  // the log stays at 5.
  EXPECT_FALSE(locked->handshake(kCode, kPassword));
  EXPECT_EQ(locked->error(), peer::HandshakeError::kLocked);
  EXPECT_EQ(locked->retryAfterSeconds(), 60);
  EXPECT_EQ(log.countLines("(host) failed: wrong password"), 5);

  // 61 seconds is just past the 60 seconds the refusal reported, so the next controller passes the
  // handshake and reaches the consent request.
  host_->advanceClock(std::chrono::seconds(61));
  std::string guid, info;
  auto controller = requestingController(&guid, &info);
  EXPECT_FALSE(guid.empty());
}

TEST_F(ConsentTest, KillSessionEndsAConnectedSessionOnBothSides) {
  // Password only, with consent off, so the controller is admitted without a request_event.
  writeSettings({true, false});
  startHost();
  auto controller = host_->connectController();
  ASSERT_TRUE(controller->handshake(kCode, kPassword));
  auto connected = next();
  ASSERT_TRUE(connected && connected->has_connect_event());
  auto admitted = controller->nextState();
  ASSERT_TRUE(admitted && (*admitted)["state"].asString() == "admitted");
  UiToService kill;
  // The kill names the session by the id from its connect_event, and the disconnect_event must
  // report that same id.
  kill.mutable_kill_session()->set_id(connected->connect_event().id());
  ASSERT_TRUE(session_->sendFrame(kill.SerializeAsString()));
  auto ended = next();
  ASSERT_TRUE(ended && ended->has_disconnect_event());
  EXPECT_EQ(ended->disconnect_event().id(), connected->connect_event().id());
  auto state = controller->nextState();
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["state"].asString(), "ended");
  EXPECT_EQ((*state)["reason"].asString(), "killed");
  EXPECT_TRUE(controller->waitClosed());
}

TEST_F(ConsentTest, AControllerThatLeavesAfterConnectingIsReportedGone) {
  writeSettings({true, false});
  startHost();
  auto controller = host_->connectController();
  ASSERT_TRUE(controller->handshake(kCode, kPassword));
  auto connected = next();
  ASSERT_TRUE(connected && connected->has_connect_event());
  // Closing the controller's side without any kill must still produce a disconnect_event for the
  // same session id.
  controller.reset();
  auto ended = next();
  ASSERT_TRUE(ended && ended->has_disconnect_event());
  EXPECT_EQ(ended->disconnect_event().id(), connected->connect_event().id());
}

}  // namespace
