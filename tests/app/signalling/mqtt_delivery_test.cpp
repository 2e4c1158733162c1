// What CMqtt hands its message callback of what the broker delivers: only
// p2p payloads, cut at the first zero byte, and nothing over the size cap.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/signalling/mqtt.h"
#include "base/threading/thread.h"
#include "settings/settings.h"
#include "tests/support/log_capture.h"

namespace {

// Each case feeds one topic and payload straight to deliverForTesting. It then checks three
// things: what reached the callback, whether the size-drop line was logged once, and whether a
// "payload " line was logged.
TEST(MqttDelivery, PassesOnlyP2pPayloadsWithinTheCap) {
  base::Thread callbackThread;
  callbackThread.start();
  settings::Settings settings{std::filesystem::path()};
  app::CMqtt mqtt(&settings, callbackThread.taskRunner());
  std::vector<std::string> delivered;
  // The assertions read delivered as soon as deliverForTesting returns, without waiting on
  // callbackThread.
  mqtt.setMessageCallback([&](std::string text) { delivered.push_back(std::move(text)); });

  const std::string p2p = "Topic_remote/p2p/pc-1";
  // atCap is exactly kMaxPayloadBytes long and must pass. atCap + "x" is one byte over and must be
  // dropped on any topic, p2p or not.
  const std::string atCap(app::CMqtt::kMaxPayloadBytes, 'x');
  struct {
    const char* name;
    std::string topic;
    std::string payload;
    // nullopt means nothing may reach the callback. droppedForSize asks for exactly one drop line.
    std::optional<std::string> handedOn;
    bool droppedForSize;
  } cases[] = {
      {"p2p payload", p2p, "{\"a\":1}", std::string("{\"a\":1}"), false},
      {"cut at a zero byte", p2p, std::string("ab\0cd", 5), std::string("ab"), false},
      {"not a p2p topic", "Topic_remote", "{}", std::nullopt, false},
      {"empty payload", p2p, "", std::nullopt, false},
      {"exactly the cap", p2p, atCap, atCap, false},
      {"one byte over the cap", p2p, atCap + "x", std::nullopt, true},
      {"over the cap on another topic", "other", atCap + "x", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    delivered.clear();
    mqtt.deliverForTesting(c.topic, c.payload);
    if (c.handedOn) {
      ASSERT_EQ(delivered.size(), 1u);
      EXPECT_EQ(delivered[0], *c.handedOn);
    } else {
      EXPECT_TRUE(delivered.empty());
    }
    // The expected line carries the full payload size, e.g. kMaxPayloadBytes + 1 for both over-cap
    // cases.
    EXPECT_EQ(log.countLines("MQTT message of " + std::to_string(c.payload.size()) + " bytes dropped"),
              c.droppedForSize ? 1 : 0);
    EXPECT_EQ(log.countLines("payload "), c.handedOn ? 1 : 0) << "an oversized payload is not even logged";
  }
  callbackThread.stop();
}

}  // namespace
