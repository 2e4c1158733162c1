// CMqtt against a real mosquitto (with the p2p plug-in and a password file)
// and a stand-in of the cloud's connect-info request: connecting,
// subscribing, which messages reach the message callback, publishing, the
// broker going away and coming back, and refused credentials.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "app/signalling/mqtt.h"
#include "base/json.h"
#include "base/threading/task_runner.h"
#include "settings/settings.h"
#include "tests/support/mosquitto_server.h"
#include "tests/support/mqtt_cloud_stub.h"
#include "tests/support/pc_signalling_stack.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

// The client id handed out in parameters(). The p2p topic that reaches the client under test ends
// with it, and subscriptionsLogged() looks for it in the broker log.
constexpr char kPcId[] = "pc-under-test";
// Stored in the settings in SetUp and passed to start(). The connect-info request is made with
// this code.
constexpr char kStoredCode[] = "123456789";

class MqttClientTest : public ::testing::Test {
 protected:
  MqttClientTest() : settings_(dir_.path()) {}

  void SetUp() override {
    // The order matters. The broker must be running and the cloud stub configured into settings_
    // before the stack is built from settings_ and the broker's port.
    ASSERT_TRUE(broker_.start()) << broker_.log();
    ASSERT_TRUE(cloud_.started());
    cloud_.configure(settings_);
    settings_.setCode(kStoredCode);
    // The stack is built but not started. Tests start it through startSignalling() or drive mqtt()
    // directly.
    pc_ =
        std::make_unique<test::PcSignallingStack>(&settings_, broker_.port(), test::PcSignallingStack::Handlers::kNone);
  }

  // The stack holds a pointer to settings_ and talks to broker_. Resetting it here tears it down
  // while both are still alive.
  void TearDown() override { pc_.reset(); }

  app::CMqtt& mqtt() { return pc_->mqtt(); }
  const test::TextLog& messages() const { return pc_->messages(); }
  const test::TextLog& statuses() const { return pc_->statuses(); }

  // Only the password varies. This lets one test hand out wrong credentials while every other
  // field matches the broker.
  Json::Value parameters(const std::string& password) {
    Json::Value data;
    data["cleanSession"] = true;
    data["endPoint"] = "127.0.0.1";
    data["port"] = 1;  // not the broker's: the client ignores it
    data["parentTopic"] = "Topic_remote";
    data["clientId"] = kPcId;
    data["username"] = broker_.user();
    data["password"] = password;
    data["keepAliveInterval"] = 30;
    return data;
  }

  // Fetches the parameters and starts run() on a signalling thread.
  void startSignalling(const std::string& password) {
    cloud_.answerConnectInfo(parameters(password));
    ASSERT_TRUE(pc_->start(kStoredCode));
  }

  void connectAndWait() {
    startSignalling(broker_.password());
    // The test waits for exactly one success. A second one would mean the client had already
    // reconnected.
    ASSERT_TRUE(test::waitUntil([&] { return statuses().count("Connect successful!") == 1; })) << broker_.log();
  }

  std::unique_ptr<test::MqttTestClient> controller(const std::string& id) {
    auto client = std::make_unique<test::MqttTestClient>(id);
    EXPECT_TRUE(client->connect(broker_.port(), broker_.user(), broker_.password()));
    return client;
  }

  // Counts occurrences of "<kPcId> 0 Topic_remote" in the broker log, one per logged subscription.
  // The search resumes one character after each hit, so two subscriptions logged give 2.
  size_t subscriptionsLogged() {
    std::string log = broker_.log();
    std::string line = std::string(kPcId) + " 0 Topic_remote";
    size_t count = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    return count;
  }

  test::TempDir dir_;
  settings::Settings settings_;
  test::MosquittoServer broker_;
  test::MqttCloudStub cloud_;
  std::unique_ptr<test::PcSignallingStack> pc_;
};

TEST_F(MqttClientTest, ConnectsSubscribesAndDeliversP2pMessages) {
  connectAndWait();
  // Exactly one subscription is expected, so the client must not subscribe twice for one
  // connection.
  EXPECT_TRUE(test::waitUntil([&] { return subscriptionsLogged() == 1; })) << broker_.log();

  auto peer = controller("controller-1");
  ASSERT_TRUE(peer->publish("Topic_remote/p2p/" + std::string(kPcId), R"({"message":"hi"})"));
  ASSERT_TRUE(test::waitUntil([&] { return messages().all().size() == 1; }));
  EXPECT_EQ(messages().all()[0], R"({"message":"hi"})");
}

TEST_F(MqttClientTest, FiltersTopicsEmptyPayloadsAndCutsAtAZeroByte) {
  connectAndWait();
  EXPECT_TRUE(test::waitUntil([&] { return subscriptionsLogged() == 1; })) << broker_.log();
  auto peer = controller("controller-2");
  const std::string p2p = "Topic_remote/p2p/" + std::string(kPcId);

  // The broadcast, the empty payload and the zero byte are each checked. A broadcast reaching the
  // handler, or an empty payload passed on, would add an entry ahead of "ab".
  ASSERT_TRUE(peer->publish("Topic_remote", "broadcast is not for the handler"));
  ASSERT_TRUE(peer->publish(p2p, ""));
  ASSERT_TRUE(peer->publish(p2p, std::string("ab\0cd", 5)));
  ASSERT_TRUE(peer->publish(p2p, "end"));

  // Waiting for at least two entries and then comparing the whole list means any extra or
  // reordered message fails the equality. "ab" shows the payload cut at its zero byte.
  ASSERT_TRUE(test::waitUntil([&] { return messages().all().size() >= 2; }));
  EXPECT_EQ(messages().all(), (std::vector<std::string>{"ab", "end"}));
}

TEST_F(MqttClientTest, PublishesEnvelopesInCallOrderOnTheCallbackThread) {
  connectAndWait();
  auto peer = controller("controller-3");

  // Hold the callback thread: a publish must wait for it, so the envelope
  // shows the connection code stored by the time it really runs.
  std::promise<void> release;
  // The shared_future is copied into the task so the blocked task owns its own handle. It waits
  // there until release is set.
  std::shared_future<void> released = release.get_future().share();
  pc_->callbackRunner()->postTask([released] { released.wait(); });
  // Both publishes are queued behind the blocking task. The code changed below is only seen if the
  // envelope is built when the callback thread runs them, not at the call.
  mqtt().publish("controller-3", "first");
  mqtt().publish("controller-3", "second");
  settings_.setCode("555000111");
  release.set_value();

  // The messages must arrive in call order. Each envelope has exactly the four keys checked, with
  // the code set while the callback thread was held.
  for (const char* expected : {"first", "second"}) {
    auto got = peer->next();
    ASSERT_TRUE(got) << expected;
    EXPECT_EQ(got->topic, "Topic_remote/p2p/controller-3");
    Json::Value envelope;
    ASSERT_TRUE(base::parseJson(got->payload, &envelope)) << got->payload;
    // Re-serializing the parsed envelope in styled form must reproduce the payload byte for byte.
    // This shows the client sends styled, not compact, JSON.
    EXPECT_EQ(got->payload, base::writeStyledJson(envelope)) << "styled form";
    EXPECT_EQ(envelope["clientId"].asString(), kPcId);
    EXPECT_EQ(envelope["msgType"].asInt(), 1100);
    EXPECT_EQ(envelope["sourceCode"].asString(), "555000111");
    EXPECT_EQ(envelope["message"].asString(), expected);
    EXPECT_EQ(envelope.size(), 4u);
  }
}

TEST_F(MqttClientTest, ReconnectsAndResubscribesAfterTheBrokerRestarts) {
  connectAndWait();
  ASSERT_TRUE(test::waitUntil([&] { return subscriptionsLogged() == 1; })) << broker_.log();

  broker_.stop();
  // The failure status is awaited before restarting, so the client has seen the loss before the
  // broker returns.
  ASSERT_TRUE(test::waitUntil([&] { return statuses().count("Connect failed!") == 1; }));
  ASSERT_TRUE(broker_.start()) << broker_.log();
  // The reconnect may take several attempts, so this wait gets a longer 15-second limit than the
  // others.
  ASSERT_TRUE(test::waitUntil([&] { return statuses().count("Connect successful!") == 2; }, std::chrono::seconds(15)))
      << broker_.log();
  EXPECT_EQ(statuses().all(),
            (std::vector<std::string>{"Connect successful!", "Connect failed!", "Connect successful!"}));
  // The broker's log file runs on across the restart: a second line is the
  // new broker's.
  EXPECT_TRUE(test::waitUntil([&] { return subscriptionsLogged() == 2; })) << "the new broker saw no subscription";

  auto peer = controller("controller-4");
  ASSERT_TRUE(peer->publish("Topic_remote/p2p/" + std::string(kPcId), "after restart"));
  ASSERT_TRUE(test::waitUntil([&] { return messages().all().size() == 1; }));
  EXPECT_EQ(messages().all()[0], "after restart");
}

TEST_F(MqttClientTest, RefusedCredentialsNeverReportSuccess) {
  // stderr is captured to check both that the failure is logged and that the wrong password never
  // appears in it.
  testing::internal::CaptureStderr();
  startSignalling("not-the-password");
  bool failed = test::waitUntil([&] { return statuses().count("Connect failed!") >= 1; });
  // The stack is stopped before reading the captured text, so its thread has stopped writing to
  // stderr.
  pc_->stop();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(failed);
  EXPECT_TRUE(pc_->runResult()) << "run returns true once its loop has ended";
  // A refused CONNACK must never be reported as success, even transiently.
  EXPECT_EQ(statuses().count("Connect successful!"), 0u);
  EXPECT_NE(err.find("Connect failed\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("not-the-password"), std::string::npos) << err;
}

TEST_F(MqttClientTest, RunFailsAtOnceWhenTheBrokerIsDown) {
  // The broker is down, but the cloud stub still answers. Fetching connect info therefore
  // succeeds, and only the broker connection in run() fails.
  broker_.stop();
  cloud_.answerConnectInfo(parameters(broker_.password()));
  ASSERT_TRUE(mqtt().getMQTTConnectInfo(kStoredCode));
  testing::internal::CaptureStderr();
  // run() is called on the test thread here. It returns false straight away instead of entering
  // its loop, and no status reaches the callback.
  EXPECT_FALSE(mqtt().run());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to connect.\n"), std::string::npos);
  EXPECT_TRUE(statuses().all().empty());
}

TEST_F(MqttClientTest, PublishWithoutAConnectionIsLost) {
  testing::internal::CaptureStderr();
  mqtt().publish("anyone", "lost");
  std::promise<void> done;
  // The publish was queued on the callback runner. Waiting for a task posted after it assumes
  // tasks run in posting order, so the publish has run before stderr is read.
  pc_->callbackRunner()->postTask([&] { done.set_value(); });
  done.get_future().wait();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to publish.\n"), std::string::npos);
}

}  // namespace
