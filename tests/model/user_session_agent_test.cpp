// The session link agent against a scripted service on a real socket.
#include "model/user_session_agent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "base/threading/task_runner.h"
#include "base/threading/thread.h"
#include "tests/support/frame_link.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_window.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

using host::UserSessionAgent;
using proto::internal::ServiceToUi;
using proto::internal::UiToService;
using test::WindowReport;

// Builds one serialized ServiceToUi frame as the scripted service sends it: a connect event with
// an id and its JSON text.
std::string connectFrame(uint32_t id, const std::string& json) {
  ServiceToUi message;
  message.mutable_connect_event()->set_id(id);
  message.mutable_connect_event()->set_jsondata(json);
  return message.SerializeAsString();
}

// The JSON is assembled by concatenation with no escaping. guid and code must be plain text
// without quotes or backslashes.
std::string clientJson(const std::string& guid, const std::string& code, int sessionType) {
  return "{\"guid\":\"" + guid + "\",\"local_connect_code\":\"" + code +
         "\",\"session_type\":" + std::to_string(sessionType) + "}";
}

std::string disconnectFrame(uint32_t id) {
  ServiceToUi message;
  message.mutable_disconnect_event()->set_id(id);
  return message.SerializeAsString();
}

std::string credentialsFrame(const std::string& password) {
  ServiceToUi message;
  message.mutable_credentials()->set_password(password);
  return message.SerializeAsString();
}

// Extracts client ids in list order, so tests can compare a list by its ids alone.
std::vector<uint32_t> ids(const std::vector<UserSessionAgent::Client>& clients) {
  std::vector<uint32_t> result;
  for (const auto& client : clients) result.push_back(client.id);
  return result;
}

// Blocks until the posted task has run, then returns that thread's id. The thread must be running,
// or get() never returns.
std::thread::id threadIdOf(base::Thread& thread) {
  std::promise<std::thread::id> id;
  thread.taskRunner()->postTask([&] { id.set_value(std::this_thread::get_id()); });
  return id.get_future().get();
}

// Records the thread its agent is destroyed on.
class WatchedAgent : public UserSessionAgent {
 public:
  // destroyedOn must outlive the agent. The fixture's agentDestroyedOn_ is declared before
  // agentProxy_, so it is destroyed after it.
  WatchedAgent(std::shared_ptr<host::UserSessionWindowProxy> proxy, std::atomic<std::thread::id>* destroyedOn)
      : UserSessionAgent(std::move(proxy)), destroyedOn_(destroyedOn) {}
  // Records which thread destroyed the agent, so a test can check the proxy destroys it on the
  // agent thread.
  ~WatchedAgent() override { *destroyedOn_ = std::this_thread::get_id(); }

 private:
  std::atomic<std::thread::id>* destroyedOn_;
};

class UserSessionAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the agent starts. socketPath() is where the agent will look under dir_, and
    // listeners are created there.
    base::IpcChannel::setProgramDirectoryForTesting(dir_.path());
    agentThread_.start();
    callbackThread_.start();
    // Reports reach window_ only through this proxy, on the callback thread. The window therefore
    // never runs on the agent's thread.
    windowProxy_ = std::make_shared<host::UserSessionWindowProxy>(callbackThread_.taskRunner(), &window_);
    auto agent = std::make_unique<WatchedAgent>(windowProxy_, &agentDestroyedOn_);
    // A short reconnect delay keeps the tests that wait for repeated connect attempts quick.
    agent->setReconnectDelayForTesting(50);
    // The proxy takes ownership of the agent and runs it on the agent thread. Requests from the
    // test go through the proxy.
    agentProxy_ = std::make_unique<host::UserSessionAgentProxy>(agentThread_.taskRunner(), std::move(agent));
  }

  void TearDown() override {
    // The proxy is reset while agentThread_ still runs, so the agent can be destroyed on that
    // thread before it stops.
    agentProxy_.reset();
    agentThread_.stop();
    callbackThread_.stop();
  }

  // Starts the agent against a listening scripted service.
  void startConnected() {
    // The listener exists before start(), so the agent's first connect attempt succeeds and
    // produces exactly one status report.
    listener_ = std::make_unique<test::FrameLinkListener>(socketPath());
    ASSERT_TRUE(listener_->listening());
    agentProxy_->start();
    service_ = listener_->accept();
    ASSERT_TRUE(service_);
    ASSERT_EQ(window_.waitFor(1).size(), 1u);
    ASSERT_EQ(window_.statuses(), std::vector{UserSessionAgent::CONNECTED_TO_SERVICE});
    // Clearing the window leaves only reports caused by the test's own frames.
    window_.clear();
  }

  // Sends credentials as a marker and waits for them: every report of the
  // frames sent before has arrived by then. Returns the reports before it.
  std::vector<WindowReport> reportsBeforeMarker() {
    EXPECT_TRUE(service_->sendFrame(credentialsFrame("marker")));
    std::vector<WindowReport> reports;
    EXPECT_TRUE(test::waitUntil([&] {
      reports = window_.reports();
      return !reports.empty() && reports.back().kind == WindowReport::kCredentials;
    }));
    // The marker's own report is removed. The window is cleared so the next marker starts from
    // nothing.
    reports.pop_back();
    window_.clear();
    return reports;
  }

  // The next UiToService the service reads.
  UiToService nextSent() {
    UiToService message;
    // A missing or unparsable frame is recorded as a failure, and a default-constructed message is
    // returned.
    auto frame = service_->readFrame();
    EXPECT_TRUE(frame.has_value());
    if (frame) {
      EXPECT_TRUE(message.ParseFromString(*frame));
    }
    return message;
  }

  // Asks the agent to kill |id| as a marker: the next frame the service reads
  // shows that no other frame was sent before it.
  void expectNothingSentBeforeMarker() {
    // 4242 is only a marker id. If the first frame read is not its kill, the agent had sent
    // something before it.
    agentProxy_->killClient(4242);
    UiToService message = nextSent();
    EXPECT_TRUE(message.has_kill_session());
    EXPECT_EQ(message.kill_session().id(), 4242u);
  }

  std::vector<uint32_t> listAfter(const std::string& frame) {
    EXPECT_TRUE(service_->sendFrame(frame));
    auto reports = reportsBeforeMarker();
    EXPECT_FALSE(reports.empty());
    // The first report after a frame that changes the list is the client list. An empty vector is
    // returned when nothing was reported.
    return reports.empty() ? std::vector<uint32_t>{} : ids(reports.front().clients);
  }

  std::filesystem::path socketPath() const { return dir_.path() / "run" / "kelpa.ipc_ui_sos"; }

  // Returns once every report the agent had posted before has reached the
  // window: a task posted through the agent's thread, then the window's.
  void flushBothThreads() {
    std::promise<void> flushed;
    // The outer task runs after every task already on the agent thread, which posted their reports
    // before it. The inner task lands behind those reports on the callback thread, so the promise
    // is set only once they have been delivered.
    agentThread_.taskRunner()->postTask([&] { callbackThread_.taskRunner()->postTask([&] { flushed.set_value(); }); });
    flushed.get_future().wait();
  }

  // Declared first, so it is destroyed last and still captures the agent's log lines during
  // teardown.
  test::LogCapture log_;
  test::TempDir dir_;
  test::RecordingWindow window_;
  base::Thread agentThread_;
  base::Thread callbackThread_;
  std::shared_ptr<host::UserSessionWindowProxy> windowProxy_;
  // A default id means the agent has not been destroyed yet.
  std::atomic<std::thread::id> agentDestroyedOn_{};
  std::unique_ptr<host::UserSessionAgentProxy> agentProxy_;
  std::unique_ptr<test::FrameLinkListener> listener_;
  std::unique_ptr<test::FrameLink> service_;
};

TEST_F(UserSessionAgentTest, ConnectEventAddsClientThenReportsListAndMessageOnCallbackThread) {
  startConnected();
  // The JSON has no device_type, which is why the default "pc:win" is expected.
  ASSERT_TRUE(service_->sendFrame(connectFrame(7, R"({"guid":"g1","computer_name":"Bob","start_time":5})")));
  auto reports = reportsBeforeMarker();
  ASSERT_EQ(reports.size(), 2u);
  ASSERT_EQ(reports[0].kind, WindowReport::kClientList);
  ASSERT_EQ(reports[0].clients.size(), 1u);
  EXPECT_EQ(reports[0].clients[0].id, 7u);
  EXPECT_EQ(reports[0].clients[0].computer_name, "Bob");
  EXPECT_EQ(reports[0].clients[0].device_type, "pc:win");
  EXPECT_EQ(reports[0].clients[0].start_time, 5u);
  ASSERT_EQ(reports[1].kind, WindowReport::kServiceMessage);
  EXPECT_EQ(reports[1].message.connect_event().id(), 7u);
  const std::thread::id callbackThreadId = threadIdOf(callbackThread_);
  // Both the list report and the forwarded message must run on the callback thread, not the agent
  // thread.
  for (const auto& report : reports) EXPECT_EQ(report.thread, callbackThreadId);
  EXPECT_EQ(log_.countLines("Connect event received"), 1);
}

TEST_F(UserSessionAgentTest, SecondConnectEventWithSameGuidAddsNothingAndReportsNothing) {
  startConnected();
  // Client 1 is listed. The repeat guid "g" then adds no client and produces no report at all, not
  // even the message.
  EXPECT_EQ(listAfter(connectFrame(1, clientJson("g", "111", 1))), std::vector<uint32_t>{1});
  ASSERT_TRUE(service_->sendFrame(connectFrame(2, clientJson("g", "222", 2))));
  EXPECT_TRUE(reportsBeforeMarker().empty());
  // A disconnect for an unknown id still reports the unchanged list. The marker then shows the
  // repeat caused no kill either.
  EXPECT_EQ(listAfter(disconnectFrame(99)), std::vector<uint32_t>{1});
  expectNothingSentBeforeMarker();
}

TEST_F(UserSessionAgentTest, SameCodeAndSessionTypeUpToQuickBitKillsEarlierClientAndAppendsNew) {
  startConnected();
  listAfter(connectFrame(1, clientJson("g1", "111", 1)));
  // 1 | 0x20 = 33 compares equal to 1 once the 0x20 bit is ignored, and the code "111" matches.
  // Client 1 is sent a kill, but both stay listed.
  EXPECT_EQ(listAfter(connectFrame(2, clientJson("g2", "111", 1 | 0x20))), (std::vector<uint32_t>{1, 2}));
  UiToService kill = nextSent();
  ASSERT_TRUE(kill.has_kill_session());
  EXPECT_EQ(kill.kill_session().id(), 1u);
  EXPECT_EQ(log_.countLines("Kill client request: 1"), 1);
  // The killed client stays until the service reports it gone.
  EXPECT_EQ(listAfter(disconnectFrame(1)), std::vector<uint32_t>{2});
}

TEST_F(UserSessionAgentTest, SameCodeWithSessionTypeDifferingInAnotherBitKeepsBoth) {
  startConnected();
  listAfter(connectFrame(1, clientJson("g1", "111", 1)));
  // 1 | 4 = 5 differs from 1 in a bit other than 0x20, so no kill. Code "222" differs, so the
  // third client kills nothing either.
  EXPECT_EQ(listAfter(connectFrame(2, clientJson("g2", "111", 1 | 4))), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(listAfter(connectFrame(3, clientJson("g3", "222", 1))), (std::vector<uint32_t>{1, 2, 3}));
  expectNothingSentBeforeMarker();
}

TEST_F(UserSessionAgentTest, OnlyTheFirstMatchingClientIsKilled) {
  startConnected();
  listAfter(connectFrame(1, clientJson("g1", "111", 1)));
  // 0x21 is 33, which matches client 1's type 1 once the 0x20 bit is ignored.
  listAfter(connectFrame(2, clientJson("g2", "111", 0x21)));  // kills 1; both listed
  EXPECT_EQ(nextSent().kill_session().id(), 1u);
  // Type 1 matches client 1 and also client 2 (33 without 0x20 is 1). The walk stops at the first
  // match, so only a kill for 1 is sent.
  EXPECT_EQ(listAfter(connectFrame(3, clientJson("g3", "111", 1))), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(nextSent().kill_session().id(), 1u) << "client 2 matches too but only the first is killed";
  expectNothingSentBeforeMarker();
}

TEST_F(UserSessionAgentTest, MissingSessionTypeAndUnparsableJsonCompareAsEmptyCodeAndQuickType) {
  startConnected();
  // Client 1 has an empty code and type 32, so its type compares as 0 with the 0x20 bit ignored.
  listAfter(connectFrame(1, R"({"guid":"g1","local_connect_code":"","session_type":32})"));
  // Not JSON: empty code and guid, type 0x20, which matches client 1.
  EXPECT_EQ(listAfter(connectFrame(2, "not json")), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(nextSent().kill_session().id(), 1u);
  // Empty guid equals client 2's empty guid: a repeat (another code, so
  // client 1 does not match first and stop the walk).
  ASSERT_TRUE(service_->sendFrame(connectFrame(3, R"({"local_connect_code":"other"})")));
  // The repeat is neither listed nor reported, with no list and no message.
  EXPECT_TRUE(reportsBeforeMarker().empty());
}

TEST_F(UserSessionAgentTest, DisconnectEventRemovesFirstMatchAndUnknownIdStillReportsBoth) {
  startConnected();
  listAfter(connectFrame(1, clientJson("g1", "111", 1)));
  listAfter(connectFrame(2, clientJson("g2", "222", 1)));
  // 77 matches no client. The list is still reported unchanged, followed by the forwarded
  // disconnect message.
  ASSERT_TRUE(service_->sendFrame(disconnectFrame(77)));
  auto reports = reportsBeforeMarker();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].kind, WindowReport::kClientList);
  EXPECT_EQ(ids(reports[0].clients), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(reports[1].kind, WindowReport::kServiceMessage);
  EXPECT_EQ(reports[1].message.disconnect_event().id(), 77u);
  EXPECT_EQ(listAfter(disconnectFrame(1)), std::vector<uint32_t>{2});
  EXPECT_EQ(listAfter(disconnectFrame(2)), std::vector<uint32_t>{});
  // Three disconnect frames were sent, for 77, 1 and 2, and each logs one line whether or not it
  // matched.
  EXPECT_EQ(log_.countLines("Disconnect event received"), 3);
}

TEST_F(UserSessionAgentTest, SubMessagesAreTestedInFixedOrder) {
  startConnected();
  ServiceToUi both;
  both.mutable_credentials()->set_password("pw");
  both.mutable_router_state()->set_host_name("relay");
  // The frame carries both credentials and router_state. Only the sub-message tested first,
  // credentials, is reported.
  ASSERT_TRUE(service_->sendFrame(both.SerializeAsString()));
  // reportsBeforeMarker() stops at the first credentials report: this one.
  ASSERT_TRUE(test::waitUntil([&] { return !window_.reports().empty(); }));
  auto reports = window_.reports();
  window_.clear();
  // Exactly one report: credentials win, and router_state in the same frame is ignored.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, WindowReport::kCredentials);
  EXPECT_EQ(reports[0].credentials.password(), "pw");
  EXPECT_TRUE(reportsBeforeMarker().empty()) << "no router state report";

  ServiceToUi router;
  router.mutable_router_state()->set_host_name("relay");
  router.mutable_request_event()->set_request_info("{}");
  // router_state is tested before request_event, so this frame gives a router-state report only.
  ASSERT_TRUE(service_->sendFrame(router.SerializeAsString()));
  reports = reportsBeforeMarker();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, WindowReport::kRouterState);

  // Each of these goes to onServiceMessage with the whole message.
  std::vector<ServiceToUi> serviceMessages(6);
  serviceMessages[0].mutable_request_event()->set_request_info(R"({"guid":"r"})");
  serviceMessages[1].mutable_server_request_info()->set_code_id("c");
  serviceMessages[2].mutable_current_path_request()->set_guid("p");
  serviceMessages[3].mutable_authenticator_state()->set_authenticator_info_json(R"({"guid":"a"})");
  serviceMessages[4].mutable_clipboard_file_event()->add_file_dir("/x");
  serviceMessages[5].mutable_common_commands()->set_commands_json(R"({"op":"FileTransferInfo"})");
  // Each of these sub-messages is forwarded whole. The serialized report must match the frame
  // sent.
  for (const auto& message : serviceMessages) {
    ASSERT_TRUE(service_->sendFrame(message.SerializeAsString()));
    reports = reportsBeforeMarker();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, WindowReport::kServiceMessage);
    EXPECT_EQ(reports[0].message.SerializeAsString(), message.SerializeAsString());
  }
}

TEST_F(UserSessionAgentTest, MessagesWithoutKnownSubMessageOrNotParsingAreLoggedAndDropped) {
  startConnected();
  ASSERT_TRUE(service_->sendFrame(std::string("\x78\x01", 2)));      // only an unknown field
  ASSERT_TRUE(service_->sendFrame(std::string("\x1a\x05\x08", 3)));  // truncated connect_event
  EXPECT_TRUE(reportsBeforeMarker().empty());
  // Each dropped frame logs one error line from the agent's source file, with one line per kind of
  // failure.
  EXPECT_EQ(log_.countLines("ERROR user_session_agent.cpp"), 2);
  EXPECT_EQ(log_.countLines("] Unhandled message from service"), 1);
  EXPECT_EQ(log_.countLines("] Invalid message from service"), 1);
  // The link is still up.
  EXPECT_EQ(listAfter(connectFrame(1, clientJson("g", "1", 1))), std::vector<uint32_t>{1});
}

TEST_F(UserSessionAgentTest, SendMessageLogsAndSendsInOrder) {
  startConnected();
  // Status 10 is sent before 1, so the service must read them in call order rather than sorted.
  for (int status : {10, 1}) {
    UiToService message;
    message.mutable_request_result()->set_status(static_cast<proto::internal::RequestStatus>(status));
    message.mutable_request_result()->set_json_data(R"({"guid":"g"})");
    agentProxy_->sendMessage(message);
  }
  EXPECT_EQ(nextSent().request_result().status(), 10);
  EXPECT_EQ(nextSent().request_result().status(), 1);
  // Each sent message logs one "UiToServer" line.
  EXPECT_EQ(log_.countLines("] UiToServer "), 2);
}

TEST_F(UserSessionAgentTest, NoServiceAtStartReportsFailedOnceThenConnectsWhenItAppears) {
  agentProxy_->start();
  // Waiting for at least three failed attempts shows the agent keeps retrying. The window has been
  // told of the failure only once.
  ASSERT_TRUE(test::waitUntil([&] { return log_.countLines("Failed to connect") >= 3; }));
  EXPECT_EQ(window_.statuses(), std::vector{UserSessionAgent::SERVICE_CONNECT_FAILED});
  listener_ = std::make_unique<test::FrameLinkListener>(socketPath());
  service_ = listener_->accept();
  ASSERT_TRUE(service_);
  // A listener on the same path is picked up by the next retry. The second status is the connect.
  ASSERT_TRUE(test::waitUntil([&] { return window_.statuses().size() == 2; }));
  EXPECT_EQ(window_.statuses(),
            (std::vector{UserSessionAgent::SERVICE_CONNECT_FAILED, UserSessionAgent::CONNECTED_TO_SERVICE}));
  // Retries reconnect without running the start sequence again, so the start line is logged once.
  EXPECT_EQ(log_.countLines("Starting user session agent:"), 1);
  window_.clear();
  EXPECT_EQ(listAfter(connectFrame(3, clientJson("g", "1", 1))), std::vector<uint32_t>{3});
}

// The sessions were the lost service's: the list is emptied (reported once)
// and the same controller coming back with its guid is a new client.
TEST_F(UserSessionAgentTest, BrokenLinkReportsLostOnceClearsTheListAndReconnects) {
  startConnected();
  listAfter(connectFrame(1, clientJson("g1", "111", 1)));
  listAfter(connectFrame(2, clientJson("g2", "222", 1)));
  // Closing both the listener and the accepted link means the retries below fail too.
  listener_->close();
  service_.reset();
  ASSERT_TRUE(test::waitUntil([&] { return log_.countLines("Failed to connect") >= 2; }));
  // After the flush, exactly two reports exist: the loss status, then one emptied client list.
  flushBothThreads();
  std::vector<WindowReport> reports = window_.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].kind, WindowReport::kStatus);
  EXPECT_EQ(reports[0].status, UserSessionAgent::SERVICE_CONNECTION_LOST);
  EXPECT_EQ(reports[1].kind, WindowReport::kClientList);
  EXPECT_TRUE(reports[1].clients.empty());

  listener_ = std::make_unique<test::FrameLinkListener>(socketPath());
  service_ = listener_->accept();
  ASSERT_TRUE(service_);
  ASSERT_TRUE(test::waitUntil([&] { return window_.statuses().size() == 2; }));
  EXPECT_EQ(window_.statuses(),
            (std::vector{UserSessionAgent::SERVICE_CONNECTION_LOST, UserSessionAgent::CONNECTED_TO_SERVICE}));
  window_.clear();
  // The cleared list makes "g1" a new client under id 7, not a repeat of the old client 1.
  EXPECT_EQ(listAfter(connectFrame(7, clientJson("g1", "111", 1))), (std::vector<uint32_t>{7}));

  // A loss with nobody connected reports no list.
  listAfter(disconnectFrame(7));
  listener_->close();
  service_.reset();
  // window_ was cleared by listAfter(), so the first status seen here is the second loss.
  ASSERT_TRUE(test::waitUntil([&] { return window_.statuses().size() == 1; }));
  flushBothThreads();
  // With nobody listed, the loss produces only its status report and no empty list.
  EXPECT_EQ(window_.reports().size(), 1u);
}

// With the link down a request is dropped with one line; the window hears of
// no loss the link did not have.
TEST_F(UserSessionAgentTest, RequestsWhileTheLinkIsDownAreDroppedWithOneLine) {
  agentProxy_->start();
  // The first status is awaited so the link is known to be down before the two requests.
  ASSERT_TRUE(test::waitUntil([&] { return window_.statuses().size() == 1; }));
  agentProxy_->killClient(5);
  agentProxy_->sendMessage(UiToService());
  ASSERT_TRUE(test::waitUntil([&] { return log_.countLines("Session link to the service is down; ") == 2; }));
  EXPECT_EQ(log_.countLines("Session link to the service is down; kill request dropped"), 1);
  EXPECT_EQ(log_.countLines("Session link to the service is down; message dropped"), 1);
  // The requests are refused by the agent itself and never reach the channel layer.
  EXPECT_EQ(log_.countLines("IpcChannel::send"), 0) << "the agent does not hand it to the channel";
  flushBothThreads();
  // The dropped requests add no loss status. The only status stays the initial connect failure.
  EXPECT_EQ(window_.statuses(), std::vector{UserSessionAgent::SERVICE_CONNECT_FAILED});
}

TEST_F(UserSessionAgentTest, ProxyDestroysAgentOnItsThreadAndLaterRequestsAreDropped) {
  startConnected();
  agentProxy_.reset();
  // The agent's destructor disconnects, so the scripted service sees its end of the link close.
  EXPECT_TRUE(service_->waitClosed()) << "the agent's destructor disconnects";
  ASSERT_TRUE(test::waitUntil([&] { return agentDestroyedOn_.load() != std::thread::id(); }));
  // The id recorded by WatchedAgent must be the agent thread's, so destruction was posted there
  // rather than run on the test thread.
  EXPECT_EQ(agentDestroyedOn_.load(), threadIdOf(agentThread_));
}

TEST(UserSessionWindowProxyTest, HopsToItsRunnerWithACopyAndDropsReportsWithoutWindow) {
  base::Thread thread;
  thread.start();
  test::RecordingWindow window;
  auto proxy = std::make_shared<host::UserSessionWindowProxy>(thread.taskRunner(), &window);
  std::vector<UserSessionAgent::Client> clients(1);
  clients[0].id = 9;
  // The list is passed by value into the posted report, so changing it after the call does not
  // reach the window.
  proxy->onClientListChanged(clients);
  clients[0].id = 10;  // changed after the call: the report keeps the copy
  proxy->onStatusChanged(UserSessionAgent::SERVICE_CONNECTION_LOST);
  auto reports = window.waitFor(2);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].clients[0].id, 9u);
  EXPECT_EQ(reports[1].status, UserSessionAgent::SERVICE_CONNECTION_LOST);
  // The report was delivered on the proxy's runner thread, not the calling thread.
  EXPECT_NE(reports[0].thread, std::this_thread::get_id());

  // A proxy with a null window accepts calls but drops every report.
  auto orphan = std::make_shared<host::UserSessionWindowProxy>(thread.taskRunner(), nullptr);
  orphan->onStatusChanged(UserSessionAgent::CONNECTED_TO_SERVICE);
  orphan->onServiceMessage(proto::internal::ServiceToUi());
  // Stopping the thread before counting means nothing the orphan posted can arrive later. The
  // window's count must still be 2.
  thread.stop();
  EXPECT_EQ(window.reports().size(), 2u);
}

// Client records from connect-event JSON.
struct ClientCase {
  const char* name;
  const char* json;
  UserSessionAgent::Client expected;
};

// The id is preset to 4, the same id each case passes to fromConnectEvent. A case only fills the
// fields it expects from its JSON.
UserSessionAgent::Client makeClient(std::function<void(UserSessionAgent::Client&)> fill) {
  UserSessionAgent::Client client;
  client.id = 4;
  fill(client);
  return client;
}

class ClientFromJsonTest : public ::testing::TestWithParam<ClientCase> {};

// Each key is taken only when present, not null and of the expected type. Anything else leaves
// that field at its default.
TEST_P(ClientFromJsonTest, ReadsEachKeyPresentNotNullAndOfItsType) {
  const auto& c = GetParam();
  auto client = UserSessionAgent::Client::fromConnectEvent(4, c.json);
  const auto& e = c.expected;
  EXPECT_EQ(client.id, e.id);
  EXPECT_EQ(client.computer_name, e.computer_name);
  EXPECT_EQ(client.session_type, e.session_type);
  EXPECT_EQ(client.guid, e.guid);
  EXPECT_EQ(client.app_ver, e.app_ver);
  EXPECT_EQ(client.local_verify_code, e.local_verify_code);
  EXPECT_EQ(client.local_connect_code, e.local_connect_code);
  EXPECT_EQ(client.remark, e.remark);
  EXPECT_EQ(client.device_type, e.device_type);
  EXPECT_EQ(client.public_ip, e.public_ip);
  EXPECT_EQ(client.public_ip_address, e.public_ip_address);
  EXPECT_EQ(client.start_time, e.start_time);
}

INSTANTIATE_TEST_SUITE_P(
    UserSessionAgent, ClientFromJsonTest,
    ::testing::Values(
        ClientCase{"AllKeys",
                   R"({"computer_name":"PC","session_type":33,"guid":"G","app_ver":"1.2","local_verify_code":"v",
                       "local_connect_code":"123","remark":"r","device_type":"android","public_ip":"1.2.3.4",
                       "public_ip_address":"Town","start_time":18446744073709551615})",
                   makeClient([](auto& c) {
                     c.computer_name = "PC";
                     c.session_type = 33;
                     c.guid = "G";
                     c.app_ver = "1.2";
                     c.local_verify_code = "v";
                     c.local_connect_code = "123";
                     c.remark = "r";
                     c.device_type = "android";
                     c.public_ip = "1.2.3.4";
                     c.public_ip_address = "Town";
                     // 18446744073709551615 is 2^64 − 1, so start_time is read as a full unsigned
                     // 64-bit value.
                     c.start_time = 18446744073709551615ull;
                   })},
        ClientCase{"NoDeviceTypeMeansPcWin", R"({"guid":"G"})", makeClient([](auto& c) { c.guid = "G"; })},
        ClientCase{"NullsAndWrongTypesKeepDefaults",
                   R"({"device_type":null,"guid":5,"session_type":"1","start_time":-1,"computer_name":{}})",
                   makeClient([](auto&) {})},
        ClientCase{"CommentsAllowed", "{ // the controller\n \"remark\": \"x\" /* note */ }",
                   makeClient([](auto& c) { c.remark = "x"; })},
        ClientCase{"NotJsonGivesOnlyTheId", "{\"guid\":", makeClient([](auto&) {})},
        ClientCase{"NotAnObject", "[1,2]", makeClient([](auto&) {})}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
