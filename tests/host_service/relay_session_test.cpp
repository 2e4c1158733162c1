// A session through a real relay on loopback: the companion's console hands
// the host service the relay credentials ("loginRelay"), the controller joins
// the same relay with its copy, and the two run the handshake over the
// relay's paired connection; the local user's consent lets the controller in.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "base/json.h"
#include "peer/relay_client.h"
#include "peer/relay_seal.h"
#include "peer/relay_token.h"
#include "proto/host_internal.pb.h"
#include "server/relay/relay_server.h"
#include "tests/host_service/in_process_host.h"
#include "tests/support/frame_link.h"
#include "tests/support/json_text.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using proto::internal::ServiceToUi;
using proto::internal::UiToService;

constexpr char kCode[] = "123456789";
constexpr char kPassword[] = "pa55word";

// Unlike the contract test's helper, the caller puts "op" in keys.
std::string commandsFrame(Json::Value keys) {
  UiToService message;
  message.mutable_common_commands()->set_commands_json(base::writeCompactJson(keys));
  return message.SerializeAsString();
}

std::optional<ServiceToUi> readMessage(test::FrameLink& link) {
  auto frame = link.readFrame(std::chrono::seconds(10));
  ServiceToUi message;
  if (!frame || !message.ParseFromString(*frame)) return std::nullopt;
  return message;
}

Json::Value commandOf(const std::optional<ServiceToUi>& message) {
  if (!message || !message->has_common_commands()) return Json::Value();
  return test::parseJsonText(message->common_commands().commands_json());
}

class RelaySessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Agree_Verify=true, so the controller waits for the local user's consent and the session link
    // gets a request_event.
    fs::create_directories(dir_.path() / "config");
    std::ofstream(dir_.path() / "config" / "setting.cfg")
        << "[SecureSet]\nCode=" << kCode << "\n[sys]\nVerifyCode=" << kPassword
        << "\nEnter_VerifyCode=true\nAgree_Verify=true\n";
    // The relay runs on its own io_context and thread; relayWork_ is built with the fixture, so
    // relayIo_.run() keeps going while the relay is idle.
    relay_ = std::make_unique<server::RelayServer>(relayIo_, server::RelayOptions{});
    ASSERT_FALSE(relay_->start());
    // The single key from addKeys(1) goes into every set of credentials the test builds.
    key_ = relay_->addKeys(1).at(0);
    relayThread_ = std::thread([this] { relayIo_.run(); });
    host_ = std::make_unique<test::InProcessHost>(dir_.path());
    ASSERT_TRUE(host_->start());
    session_ = test::FrameLink::connect(host_->socketDir() / "kelpa.ipc_ui_sos");
    console_ = test::FrameLink::connect(host_->socketDir() / "kelpa.ipc_console");
    ASSERT_TRUE(session_ && console_);
  }

  void TearDown() override {
    // The host is destroyed first, which stops its service and joins its thread; the relay is then
    // stopped on its own thread before its loop is released and joined.
    host_.reset();
    asio::post(relayIo_, [this] { relay_->stop(); });
    relayWork_.reset();
    relayIo_.stop();
    if (relayThread_.joinable()) relayThread_.join();
  }

  // One call gives a fresh random pair secret; the test passes the same credentials to both the
  // host and the controller.
  proto::RelayCredentials credentials() {
    proto::RelayCredentials credentials;
    credentials.set_host("127.0.0.1");
    credentials.set_port(relay_->port());
    *credentials.mutable_key() = key_;
    credentials.set_secret(peer::randomBytes(peer::kPairSecretBytes));
    return credentials;
  }

  // Fixed session, sourceCode and clientId are merged over keys; the console's next answer comes
  // back as JSON, null if none arrived.
  Json::Value loginRelay(const Json::Value& keys) {
    Json::Value command = keys;
    command["op"] = "loginRelay";
    command["session"] = "s-relay";
    command["sourceCode"] = "987654321";
    command["clientId"] = "controller";
    EXPECT_TRUE(console_->sendFrame(commandsFrame(command)));
    return commandOf(readMessage(*console_));
  }

  // The controller's join of the relay, as a connected descriptor; -1 on failure.
  int controllerJoins(const proto::RelayCredentials& credentials) {
    // A private io_context: run() returns once the join finishes either way, and release()
    // detaches the descriptor from the asio socket so it outlives it; fd stays -1 on error.
    asio::io_context io;
    peer::RelayClient client(io, std::chrono::seconds(10));
    int fd = -1;
    client.join(credentials, [&](std::error_code error, asio::ip::tcp::socket socket) {
      if (!error) fd = socket.release();
    });
    io.run();
    return fd;
  }

  test::TempDir dir_;
  asio::io_context relayIo_;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> relayWork_ =
      std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(relayIo_.get_executor());
  std::unique_ptr<server::RelayServer> relay_;
  proto::RelayKey key_;
  std::thread relayThread_;
  std::unique_ptr<test::InProcessHost> host_;
  std::unique_ptr<test::FrameLink> session_;
  std::unique_ptr<test::FrameLink> console_;
};

TEST_F(RelaySessionTest, LoginRelayJoinsTheRelayAndTheUsersConsentLetsTheControllerIn) {
  const proto::RelayCredentials shared = credentials();
  Json::Value keys;
  // writeRelaySignal writes the shared credentials into the loginRelay keys.
  peer::writeRelaySignal(shared, &keys);
  const Json::Value answer = loginRelay(keys);
  EXPECT_EQ(answer["op"].asString(), "loginRelay");
  EXPECT_EQ(answer["err"].asInt(), 0);
  EXPECT_EQ(answer["session"].asString(), "s-relay");
  EXPECT_EQ(answer["clientId"].asString(), "controller");
  // The answer echoes the session and clientId and reports the relay's port as remotePort.
  EXPECT_EQ(answer["remotePort"].asInt(), relay_->port());

  // 200 while the host waits for the relay: taken; an unknown session: not.
  Json::Value connect;
  connect["op"] = "connectRelay";
  connect["session"] = "s-relay";
  connect["userN"] = "Helper";
  ASSERT_TRUE(console_->sendFrame(commandsFrame(connect)));
  // While the host waits on the relay, connectRelay for its session is taken with errCode 0; for
  // an unknown session, errCode is 1.
  EXPECT_EQ(commandOf(readMessage(*console_))["errCode"].asInt(), 0);
  connect["session"] = "s-unknown";
  ASSERT_TRUE(console_->sendFrame(commandsFrame(connect)));
  EXPECT_EQ(commandOf(readMessage(*console_))["errCode"].asInt(), 1);

  const int fd = controllerJoins(shared);
  ASSERT_GE(fd, 0) << "the relay did not pair the controller with the host";
  test::ControllerPeer controller(fd);
  ASSERT_TRUE(controller.handshake(kCode, kPassword));
  auto request = readMessage(*session_);
  ASSERT_TRUE(request && request->has_request_event());
  const std::string info = request->request_event().request_info();
  UiToService consent;
  consent.mutable_request_result()->set_status(proto::internal::CONSENT);
  consent.mutable_request_result()->set_json_data(info);
  ASSERT_TRUE(session_->sendFrame(consent.SerializeAsString()));
  auto connected = readMessage(*session_);
  ASSERT_TRUE(connected && connected->has_connect_event());
  // The controller's states are read only after consent was sent: first waitConsent, then
  // admitted.
  auto waiting = controller.nextState();
  ASSERT_TRUE(waiting && (*waiting)["state"].asString() == "waitConsent");
  auto admitted = controller.nextState();
  ASSERT_TRUE(admitted);
  EXPECT_EQ((*admitted)["state"].asString(), "admitted");
}

TEST_F(RelaySessionTest, UnreadableRelayCredentialsAreAnsweredWithAnError) {
  Json::Value keys;
  keys["relayIp"] = "127.0.0.1";
  keys["relayPort"] = std::to_string(relay_->port());
  // A token that is not base64 must be answered with err 1 and the given message, still echoing
  // the session.
  keys["relayToken"] = "not base64 credentials!";
  const Json::Value answer = loginRelay(keys);
  EXPECT_EQ(answer["err"].asInt(), 1);
  EXPECT_EQ(answer["errMsg"].asString(), "bad relay credentials");
  EXPECT_EQ(answer["session"].asString(), "s-relay");
}

}  // namespace
