// The connection without a window: the status line's state machine (the
// "secure" look only while the broker is up), and the start-up loop and
// single logon attempts on real worker threads over a scripted signalling
// client, their reports recorded as the window would receive them.
#include "app/main_window/connection_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/main_window/signalling_client.h"
#include "base/main_window_messages.h"
#include "tests/support/recording_message_sink.h"
#include "tests/support/wait_until.h"

namespace {

using app::ConnectionLoop;
using Look = ConnectionLoop::Look;
using Status = ConnectionLoop::SignallingStatus;

// The window's side: what it was told, and whether the broker was up each
// time it was told to show the logged-on (secure) line.
class RecordingView : public ConnectionLoop::View {
 public:
  void showReconnecting() override { events.push_back("reconnecting"); }
  void showLoggedOn() override {
    events.push_back("loggedOn");
    // Flags any moment the view is told to show the secure line while the loop reports the broker
    // down.
    if (loop && !loop->brokerUp()) securedWithoutBroker = true;
  }
  void showOffline() override { events.push_back("offline"); }
  void armReconnect() override { events.push_back("reconnectTimer"); }

  const ConnectionLoop* loop = nullptr;
  std::vector<std::string> events;
  bool securedWithoutBroker = false;
};

// getMQTTConnectInfo as told; run() stays until stop() while the broker is
// reachable and fails at once otherwise.
class ScriptedSignalling : public app::SignallingClient, public app::MqttPublisher {
 public:
  // Atomics, because worker threads and the test thread both read and write them.
  std::atomic<bool> infoSucceeds{true};
  std::atomic<bool> brokerReachable{true};
  std::atomic<int> infoRequests{0};
  std::atomic<int> runs{0};

  void setCallbacks(TextCallback, TextCallback, base::WindowMessageSink*) override {}
  bool getMQTTConnectInfo(const std::string&) override {
    ++infoRequests;
    return infoSucceeds.load();
  }
  // When the broker is unreachable, run fails at once. Otherwise it blocks until stop() and clears
  // the request so the next run blocks again. Both ways it returns false.
  bool run() override {
    ++runs;
    if (!brokerReachable) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    stopped_.wait(lock, [this] { return stopRequested_; });
    stopRequested_ = false;
    return false;
  }
  void stop() override {
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequested_ = true;
    stopped_.notify_all();
  }
  app::MqttPublisher& publisher() override { return *this; }
  void publish(std::string, std::string) override {}

 private:
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopRequested_ = false;
};

class ConnectionLoopTest : public ::testing::Test {
 protected:
  // requestStop comes first so the threads see the end. stop() then unblocks a run that is
  // waiting, without which joining in threads_.stop() would hang.
  ~ConnectionLoopTest() override {
    // As the window ends: its threads learn it, the network loop ends, all join.
    threads_.requestStop();
    signalling_.stop();
    threads_.stop();
  }

  // The loop; without |withSignalling| nothing connects (the state machine alone).
  ConnectionLoop& make(bool withSignalling) {
    // Passing no signalling client gives a loop with only the state machine. The registration
    // callback counts each call and, when allowed, sets the code "123456789".
    loop_ = std::make_unique<ConnectionLoop>(ConnectionLoop::Dependencies{withSignalling ? &signalling_ : nullptr,
                                                                          [this](cloud::Device& device) {
                                                                            ++registrations_;
                                                                            if (!registrationSucceeds_) return false;
                                                                            device.connectionCode = "123456789";
                                                                            return true;
                                                                          },
                                                                          &threads_, &sink_, &view_, 1});
    // Lets showLoggedOn ask the loop whether the broker is up at that moment.
    view_.loop = loop_.get();
    return *loop_;
  }

  // How many posted messages had this id.
  int count(uint32_t message) const {
    int n = 0;
    for (const test::PostedMessage& posted : sink_.posted()) n += posted.message == message;
    return n;
  }

  test::RecordingMessageSink sink_;
  ScriptedSignalling signalling_;
  RecordingView view_;
  std::atomic<int> registrations_{0};
  std::atomic<bool> registrationSucceeds_{true};
  app::WorkerThreads threads_;
  std::unique_ptr<ConnectionLoop> loop_;  // after threads_: goes first, once they are joined
};

TEST_F(ConnectionLoopTest, StatusSequencesGiveTheirLookAndLogonState) {
  struct Case {
    const char* name;
    std::vector<Status> statuses;
    Look look;
    bool loggedOn;
    std::vector<std::string> events;
  } cases[] = {
      {"logon before the broker waits", {ConnectionLoop::kLogonSuccess}, Look::kStarting, true, {}},
      {"then the broker accepts",
       {ConnectionLoop::kLogonSuccess, ConnectionLoop::kConnectSuccessful},
       Look::kSecure,
       true,
       {"loggedOn"}},
      {"broker first, then logon",
       {ConnectionLoop::kConnectSuccessful, ConnectionLoop::kLogonSuccess},
       Look::kSecure,
       true,
       {"loggedOn"}},
      {"a failed connection logs off and arms the reconnect",
       {ConnectionLoop::kConnectFailed},
       Look::kOffline,
       false,
       {"offline", "reconnectTimer"}},
      {"connected again while logged off: a logon attempt",
       {ConnectionLoop::kConnectFailed, ConnectionLoop::kConnectSuccessful},
       Look::kReconnecting,
       false,
       {"offline", "reconnectTimer", "reconnecting"}},
      {"a waiting logon does not survive a failed connection",
       {ConnectionLoop::kLogonSuccess, ConnectionLoop::kConnectFailed, ConnectionLoop::kConnectSuccessful},
       Look::kReconnecting,
       false,
       {"offline", "reconnectTimer", "reconnecting"}},
      {"the broker gone: offline, still logged on",
       {ConnectionLoop::kLogonSuccess, ConnectionLoop::kConnectSuccessful, ConnectionLoop::kBrokerUnreachable},
       Look::kOffline,
       true,
       {"loggedOn", "offline"}},
      {"a new logon while the broker is gone is not secure",
       {ConnectionLoop::kLogonSuccess, ConnectionLoop::kConnectSuccessful, ConnectionLoop::kBrokerUnreachable,
        ConnectionLoop::kLogonSuccess},
       Look::kOffline,
       true,
       {"loggedOn", "offline"}},
      {"and secure again once the broker is back",
       {ConnectionLoop::kLogonSuccess, ConnectionLoop::kConnectSuccessful, ConnectionLoop::kBrokerUnreachable,
        ConnectionLoop::kLogonSuccess, ConnectionLoop::kConnectSuccessful},
       Look::kSecure,
       true,
       {"loggedOn", "offline", "loggedOn"}},
  };
  // Each case gets a fresh loop, and the shared view's events are cleared first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view_.events.clear();
    ConnectionLoop& loop = make(false);
    for (Status status : c.statuses) loop.apply(status);
    EXPECT_EQ(loop.look(), c.look);
    EXPECT_EQ(loop.loggedOn(), c.loggedOn);
    EXPECT_EQ(view_.events, c.events);
  }
}

// Every order of up to six reports: the line is secure only while the broker
// is up, and the window is never told to show it otherwise.
TEST_F(ConnectionLoopTest, SecureOnlyWhileTheBrokerIsUpWhateverTheOrder) {
  // 4^6 = 4096 sequences. Each sequence number is read as six base-4 digits, lowest first, and
  // each digit is cast to a status. For example, 6 gives 2, 1, 0, 0, 0, 0.
  constexpr int kLength = 6;
  int sequences = 1;
  for (int i = 0; i < kLength; ++i) sequences *= 4;
  for (int sequence = 0; sequence < sequences; ++sequence) {
    ConnectionLoop& loop = make(false);
    int rest = sequence;
    for (int i = 0; i < kLength; ++i, rest /= 4) {
      loop.apply(static_cast<Status>(rest % 4));
      ASSERT_TRUE(loop.look() != Look::kSecure || loop.brokerUp()) << "sequence " << sequence << " step " << i;
    }
  }
  // Checked once at the end: the flag stays set from any sequence, since the view is shared.
  EXPECT_FALSE(view_.securedWithoutBroker);
}

TEST_F(ConnectionLoopTest, TheStartUpLoopRegistersLogsOnAndStaysInTheNetworkLoop) {
  make(true).start();
  // When run() is first entered, registration and logon have both been reported.
  ASSERT_TRUE(test::waitUntil([&] { return signalling_.runs.load() == 1; }));
  const std::vector<test::PostedMessage> posted = sink_.posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].message, base::UM_DEVICE_REGISTERED);
  // Takes the Device the loop passed in lParam.
  std::unique_ptr<cloud::Device> device = base::takeMessageObject<cloud::Device>(posted[0].lParam);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->connectionCode, "123456789");
  EXPECT_EQ(posted[1].message, base::UM_LOGON_RESULT);
  // Ending the window ends the loop without a report of a broker gone.
  threads_.requestStop();
  signalling_.stop();
  threads_.stop();
  EXPECT_EQ(count(base::UM_SIGNALLING_STATUS), 0);
}

TEST_F(ConnectionLoopTest, AnUnreachableBrokerIsReportedAndTriedAgainRoundAfterRound) {
  signalling_.brokerReachable = false;
  make(true).start();
  // Each failed run posts kBrokerUnreachable, and the loop keeps trying: at least two rounds.
  ASSERT_TRUE(test::waitUntil([&] { return count(base::UM_SIGNALLING_STATUS) >= 2; }));
  for (const test::PostedMessage& posted : sink_.posted()) {
    if (posted.message == base::UM_SIGNALLING_STATUS) {
      EXPECT_EQ(posted.wParam, ConnectionLoop::kBrokerUnreachable);
    }
  }
  EXPECT_GE(signalling_.runs.load(), 2);
}

TEST_F(ConnectionLoopTest, WithoutARegistrationNothingIsAskedOfTheBroker) {
  registrationSucceeds_ = false;
  make(true).start();
  // Three registrations show the loop keeps retrying. No broker info is requested and nothing is
  // posted.
  ASSERT_TRUE(test::waitUntil([&] { return registrations_.load() >= 3; }));
  EXPECT_EQ(signalling_.infoRequests.load(), 0);
  EXPECT_TRUE(sink_.posted().empty());
}

TEST_F(ConnectionLoopTest, ALogonAttemptAsksForBrokerParametersOnlyWhenLoggedOff) {
  ConnectionLoop& loop = make(true);
  // Waits until the worker has finished and one registration has been posted.
  loop.logOnAgain();  // logged on (as at start): registers only
  ASSERT_TRUE(test::waitUntil([&] { return threads_.running() == 0 && count(base::UM_DEVICE_REGISTERED) == 1; }));
  EXPECT_EQ(signalling_.infoRequests.load(), 0);
  EXPECT_EQ(count(base::UM_LOGON_RESULT), 0);

  // A failed connection logs the loop off, so the next attempt also requests broker info and
  // reports a logon result.
  loop.apply(ConnectionLoop::kConnectFailed);
  loop.logOnAgain();
  ASSERT_TRUE(test::waitUntil([&] { return count(base::UM_LOGON_RESULT) == 1; }));
  EXPECT_EQ(signalling_.infoRequests.load(), 1);
  EXPECT_EQ(signalling_.runs.load(), 0);  // an attempt never connects
}

TEST_F(ConnectionLoopTest, EachChangeOfTheDeviceRecordIsKeptAndRegisteredAgain) {
  ConnectionLoop& loop = make(false);
  cloud::Device device;
  device.connectionCode = "987654321";
  device.guid = "install-guid";
  loop.deviceRegistered(device);
  loop.setClientId("client-1");
  loop.setVersionWithdrawn(true);
  // Each of the three changes triggers one registration. The device record keeps every field that
  // was set.
  ASSERT_TRUE(test::waitUntil([&] { return registrations_.load() == 3; }));
  const cloud::Device now = loop.device();
  EXPECT_EQ(now.connectionCode, "987654321");
  EXPECT_EQ(now.guid, "install-guid");
  EXPECT_EQ(now.mqttClientId, "client-1");
  EXPECT_TRUE(now.isClientVersionStopUse);
}

}  // namespace
