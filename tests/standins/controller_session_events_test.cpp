// zr-controller's reading of the host's session states: each known state
// text becomes the event the controller prints and says whether the session
// is open or over; anything else (the session's own data, garbage, oversize)
// is not taken for a state.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "standins/controller/session_events.h"

namespace controller {
namespace {

struct Case {
  const char* name;
  std::string payload;
  const char* event;  // the printed event, compact; nullptr: not a state
  bool opened;
  bool final;
  bool refused;
};

class HostStateTest : public ::testing::TestWithParam<Case> {};

TEST_P(HostStateTest, BecomesItsEventOrNone) {
  const Case& k = GetParam();
  const std::optional<HostStateEvent> read = readHostState(k.payload);
  if (!k.event) {
    EXPECT_FALSE(read.has_value()) << base::writeCompactJson(read->event);
    return;
  }
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(base::writeCompactJson(read->event), k.event);
  EXPECT_EQ(read->opened, k.opened);
  EXPECT_EQ(read->final, k.final);
  EXPECT_EQ(read->refused, k.refused);
}

INSTANTIATE_TEST_SUITE_P(
    States, HostStateTest,
    ::testing::Values(
        Case{"WaitConsent", R"({"state":"waitConsent"})", R"({"event":"waitConsent"})", false, false, false},
        Case{"Admitted", R"({"state":"admitted"})", R"({"event":"session","state":"open"})", true, false, false},
        Case{"RefusedByUser", R"({"state":"refused","reason":"REFUSE"})",
             R"({"event":"refused","reason":"refusedByUser"})", false, true, true},
        Case{"UserDidNotAnswer", R"({"state":"refused","reason":"WAIT_AGREE_TIMEOUT"})",
             R"({"event":"timeout","reason":"WAIT_AGREE_TIMEOUT"})", false, true, true},
        Case{"Killed", R"({"state":"ended","reason":"killed"})", R"({"event":"closed","reason":"killed"})", false, true,
             false},
        Case{"EndedWithoutReason", R"({"state":"ended"})", R"({"event":"closed","reason":"ended by the host"})", false,
             true, false},
        Case{"UnknownState", R"({"state":"dancing"})", nullptr, false, false, false},
        Case{"StateNotText", R"({"state":1})", nullptr, false, false, false},
        Case{"NoState", R"({"reason":"killed"})", nullptr, false, false, false},
        Case{"SessionData", std::string("\x00\x01\x02\xff", 4), nullptr, false, false, false},
        Case{"NotAnObject", R"(["admitted"])", nullptr, false, false, false},
        Case{"Oversize", R"({"state":"admitted","pad":")" + std::string(kMaxHostStateText, 'x') + R"("})", nullptr,
             false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace controller
