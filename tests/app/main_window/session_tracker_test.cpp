// Which controlling devices start and end a session, from the successive
// client lists of the host service.
#include "app/main_window/session_tracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Client = host::UserSessionAgent::Client;

Client client(uint32_t id, const std::string& guid, const std::string& name) {
  Client c;
  c.id = id;
  c.guid = guid;
  c.computer_name = name;
  return c;
}

// "+name" for a start, "-name:seconds" for an end.
std::vector<std::string> describe(const std::vector<app::SessionTracker::Change>& changes) {
  std::vector<std::string> out;
  for (const auto& c : changes)
    out.push_back(c.started ? "+" + c.name : "-" + c.name + ":" + std::to_string(c.seconds));
  return out;
}

TEST(SessionTracker, StartsAndEndsFollowTheListsWithTheirDurations) {
  const Client a = client(1, "g-a", "Pixel");
  const Client a2 = client(2, "g-a", "Pixel");  // the same device's second session
  const Client b = client(3, "g-b", "DESKTOP-B");
  Client unnamed = client(4, "", "");
  unnamed.remark = "客服";
  struct Step {
    int64_t now;
    std::vector<Client> list;
    std::vector<std::string> expected;
  } steps[] = {
      {100, {a}, {"+Pixel"}},
      {110, {a, a2}, {}},
      {120, {a2}, {}},
      {130, {a2, b}, {"+DESKTOP-B"}},
      {130, {b, a2}, {}},  // the same list in another order
      {190, {b}, {"-Pixel:90"}},
      {200, {b, unnamed}, {"+客服"}},
      {3900, {}, {"-DESKTOP-B:3770", "-客服:3700"}},
      {4000, {}, {}},
      {4000, {a}, {"+Pixel"}},   // a device back again starts anew
      {3990, {}, {"-Pixel:0"}},  // a clock set back never gives a negative duration
  };
  app::SessionTracker tracker;
  int i = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(i++);
    EXPECT_EQ(describe(tracker.update(step.list, step.now)), step.expected);
  }
}

TEST(SessionTracker, ClientsWithoutAGuidAreTrackedByTheirId) {
  app::SessionTracker tracker;
  EXPECT_EQ(describe(tracker.update({client(7, "", "A"), client(8, "", "B")}, 10)),
            (std::vector<std::string>{"+A", "+B"}));
  EXPECT_EQ(describe(tracker.update({client(8, "", "B")}, 15)), std::vector<std::string>{"-A:5"});
}

}  // namespace
