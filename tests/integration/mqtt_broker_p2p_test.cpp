// The broker as the signalling system needs it: mosquitto with our plug-in
// delivers "<parent>/p2p/<client id>" publications to that one client,
// subscribed or not, exactly once; everything else is ordinary MQTT.
#include <gtest/gtest.h>

#include "tests/support/mosquitto_server.h"

namespace {

using test::MosquittoServer;
using test::MqttTestClient;

class BrokerP2pTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(broker_.start()) << broker_.log(); }

  // ASSERT_* cannot be used in a function that returns a value, so a failed connect is only
  // recorded with EXPECT. The client is still returned, and the caller's later publish or next()
  // on it fails the test.
  std::unique_ptr<MqttTestClient> connected(const std::string& id) {
    auto client = std::make_unique<MqttTestClient>(id);
    EXPECT_TRUE(client->connect(broker_.port(), broker_.user(), broker_.password())) << id;
    return client;
  }

  MosquittoServer broker_;
};

TEST_F(BrokerP2pTest, DeliversToTheNamedClientWithoutSubscriptionAndToNobodyElse) {
  auto pc = connected("pc-1");
  auto bystander = connected("bystander");
  // The "#" filter matches every ordinary topic. Any copy of the p2p pair that leaked to the
  // bystander would therefore reach it ahead of the later broadcast.
  ASSERT_TRUE(bystander->subscribe("#"));
  auto controller = connected("controller");

  // Neither publication has a matching subscription. Both must still arrive at pc-1, in the order
  // they were published.
  ASSERT_TRUE(controller->publish("Topic_remote/p2p/pc-1", "hello"));
  ASSERT_TRUE(controller->publish("Topic_remote/p2p/pc-1", "end"));

  auto first = pc->next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->topic, "Topic_remote/p2p/pc-1");
  EXPECT_EQ(first->payload, "hello");
  auto second = pc->next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->payload, "end");

  // The bystander's wildcard sees ordinary traffic but none of the p2p pair.
  ASSERT_TRUE(controller->publish("Topic_remote", "broadcast"));
  // The controller sent the p2p pair before the broadcast on the same connection. A leaked copy
  // would therefore be the bystander's first message, not "broadcast".
  auto seen = bystander->next();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->topic, "Topic_remote");
  EXPECT_EQ(seen->payload, "broadcast");
}

TEST_F(BrokerP2pTest, ASubscribedTargetGetsOneCopyNotTwo) {
  auto pc = connected("pc-2");
  // "Topic_remote/#" also matches "Topic_remote/p2p/pc-2". This test therefore covers a target
  // that both is subscribed and receives the p2p delivery.
  ASSERT_TRUE(pc->subscribe("Topic_remote/#"));
  auto controller = connected("controller");

  ASSERT_TRUE(controller->publish("Topic_remote/p2p/pc-2", "once"));
  // "end" acts as a sentinel. If "once" were delivered twice, the second next() would return
  // "once" instead of "end".
  ASSERT_TRUE(controller->publish("Topic_remote/p2p/pc-2", "end"));

  auto first = pc->next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->payload, "once");
  auto second = pc->next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->payload, "end") << "the p2p publication was delivered twice";
}

TEST_F(BrokerP2pTest, OrdinaryTopicsStillGoToSubscribers) {
  auto pc = connected("pc-3");
  ASSERT_TRUE(pc->subscribe("Topic_remote"));
  auto controller = connected("controller");

  ASSERT_TRUE(controller->publish("Topic_remote", "all"));
  auto got = pc->next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->topic, "Topic_remote");
  EXPECT_EQ(got->payload, "all");
}

TEST_F(BrokerP2pTest, EmptyAndBinaryPayloadsArriveUnchanged) {
  auto pc = connected("pc-4");
  auto controller = connected("controller");
  // The explicit length of 3 keeps the embedded zero byte. Built from a plain literal, the string
  // would stop at it and hold only "a".
  const std::string binary("a\0b", 3);

  // The empty payload goes first, so a zero-length publication must still be delivered as its own
  // message rather than skipped.
  ASSERT_TRUE(controller->publish("Topic_remote/p2p/pc-4", ""));
  ASSERT_TRUE(controller->publish("Topic_remote/p2p/pc-4", binary));

  auto empty = pc->next();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->payload, "");
  auto bytes = pc->next();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->payload, binary);
}

TEST_F(BrokerP2pTest, PublicationForAnAbsentClientIsDroppedQuietly) {
  auto pc = connected("pc-5");
  auto controller = connected("controller");

  // The publication for the absent id goes first. If it stalled or broke delivery, "after" would
  // not be pc-5's first message.
  ASSERT_TRUE(controller->publish("Topic_remote/p2p/nobody", "lost"));
  ASSERT_TRUE(controller->publish("Topic_remote/p2p/pc-5", "after"));

  auto got = pc->next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->payload, "after");
}

TEST_F(BrokerP2pTest, RefusesUnknownCredentials) {
  MqttTestClient intruder("intruder");
  EXPECT_FALSE(intruder.connect(broker_.port(), broker_.user(), "wrong"));
  // The connect result is expected to be positive because MQTT reports a refused connection with a
  // non-zero return code.
  EXPECT_GT(intruder.lastConnectResult(), 0);
}

TEST_F(BrokerP2pTest, RestartsOnTheSamePort) {
  // The port is read before the restart. The test can then check that clients connecting through
  // port() afterwards still reach the same port.
  uint16_t port = broker_.port();
  ASSERT_TRUE(broker_.restart()) << broker_.log();
  EXPECT_EQ(broker_.port(), port);
  auto pc = connected("pc-6");
  auto controller = connected("controller");
  ASSERT_TRUE(controller->publish("Topic_remote/p2p/pc-6", "back"));
  auto got = pc->next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->payload, "back");
}

}  // namespace
