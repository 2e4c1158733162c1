// The approval queue without a window: scripted boxes whose "modal run" does
// what a user and the service do while a box is on screen, and a record of
// the answers at the moment they leave.
#include "app/main_window/approval_queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dialogs/message_box_connect.h"

namespace {

using app::ApprovalBox;
using app::ApprovalQueue;
using app::ConnectRequest;
using dialogs::CMessageBoxConnect;

// Builds a request whose JSON carries a guid only when one is given: request("g1", "pc") gives
// {"guid":"g1","computer_name":"pc"} and request("", "same") gives {"computer_name":"same"}.
// Building it twice from the same arguments gives the same text, which is how tests get the JSON
// they expect to see answered.
std::unique_ptr<ConnectRequest> request(const std::string& guid, const std::string& name) {
  auto r = std::make_unique<ConnectRequest>();
  r->displayName = name;
  r->requestJson = guid.empty() ? R"({"computer_name":")" + name + R"("})"
                                : R"({"guid":")" + guid + R"(","computer_name":")" + name + R"("})";
  return r;
}

// One box: what it showed, where, and whether it was closed from outside.
// Its modal run plays the script the test gave for it.
class ScriptedBox : public ApprovalBox {
 public:
  // The box keeps the queue's decision handler, so decide() can report an answer to the queue
  // while the modal run is still going.
  ScriptedBox(ApprovalQueue::DecisionHandler decide, std::function<void(ScriptedBox&)> script)
      : decide_(std::move(decide)), script_(std::move(script)) {}

  void show(const ConnectRequest& request) override { shown.push_back(request.displayName); }
  void moveToCorner(int bottom) override { bottoms.push_back(bottom); }
  // The script runs synchronously inside the modal run, and its return value is whatever decide()
  // set. With no script, or a script that never decides, the run returns kNoAnswer, like a box
  // closed unanswered.
  int runModal() override {
    if (script_) script_(*this);
    return result_;
  }
  int result() const override { return result_; }
  void close() override { closed = true; }

  // A click (or the countdown): final, told at once, as the dialog does.
  void decide(int result) {
    // Only the first decision counts: once result_ has left kNoAnswer, later calls neither change
    // it nor reach the handler.
    if (result_ != CMessageBoxConnect::kNoAnswer) return;
    result_ = result;
    decide_(result);
  }

  // Each request the box displayed, in order, so a same-guid replacement in an open box appears as
  // a second entry.
  std::vector<std::string> shown;
  // Each bottom the box was moved to, in order.
  std::vector<int> bottoms;
  bool closed = false;

 private:
  ApprovalQueue::DecisionHandler decide_;
  std::function<void(ScriptedBox&)> script_;
  int result_ = CMessageBoxConnect::kNoAnswer;
};

// One reply the queue sent: the box result and the request JSON it carried. The defaulted == lets
// whole vectors of replies be compared.
struct Answer {
  int result;
  std::string json;
  bool operator==(const Answer&) const = default;
};

class ApprovalQueueTest : public ::testing::Test {
 protected:
  // The queue's dependencies are wired to this fixture's fields: the box factory, the current
  // bottom, the sender, the ending flag, and a last callback that always returns false.
  ApprovalQueueTest() {
    queue_ = std::make_unique<ApprovalQueue>(ApprovalQueue::Dependencies{
        [this](const ConnectRequest&, ApprovalQueue::DecisionHandler onDecision) -> std::unique_ptr<ApprovalBox> {
          // Every request for a box is counted, failed ones included, so a test can tell a
          // replacement in the open box (the count stays 1) from a new box.
          ++boxesAsked_;
          // With canMakeBoxes_ off the factory returns null, and the queue then answers kRefused
          // by itself.
          if (!canMakeBoxes_) return nullptr;
          std::function<void(ScriptedBox&)> script;
          // Scripts go to boxes in the order thenBox queued them. A box made after the deque is
          // empty gets no script and returns kNoAnswer at once.
          if (!scripts_.empty()) {
            script = std::move(scripts_.front());
            scripts_.pop_front();
          }
          auto box = std::make_unique<ScriptedBox>(std::move(onDecision), std::move(script));
          return box;
        },
        [this] { return bottom_; },
        [this](int result, std::string json) {
          // Every answer is recorded and reported as sent.
          answers_.push_back({result, std::move(json)});
          return true;
        },
        [this] { return ending_; }, [] { return false; }});
  }

  // The script of the next box made.
  void thenBox(std::function<void(ScriptedBox&)> script) { scripts_.push_back(std::move(script)); }

  // A pointer the test can reset, so a script can destroy the queue during its own modal run.
  std::unique_ptr<ApprovalQueue> queue_;
  std::deque<std::function<void(ScriptedBox&)>> scripts_;
  std::vector<Answer> answers_;
  int boxesAsked_ = 0;
  bool canMakeBoxes_ = true;
  bool ending_ = false;
  // The bottom the first moveToCorner receives unless a test changes it.
  int bottom_ = 700;
};

// The accept is recorded inside the script, before runModal returns. The second decide is ignored
// by ScriptedBox, so exactly one answer is sent.
TEST_F(ApprovalQueueTest, TheClickAnswersAtOnceAndOnlyOnce) {
  const std::string json = request("g1", "pc")->requestJson;
  thenBox([&](ScriptedBox& box) {
    box.decide(CMessageBoxConnect::kAccepted);
    // Sent while the box is still up, before any later modal run ends.
    EXPECT_EQ(answers_, (std::vector<Answer>{{CMessageBoxConnect::kAccepted, json}}));
    box.decide(CMessageBoxConnect::kRefused);  // a second click changes nothing
  });
  queue_->add(request("g1", "pc"));
  EXPECT_EQ(answers_, (std::vector<Answer>{{CMessageBoxConnect::kAccepted, json}}));
  EXPECT_FALSE(queue_->running());
}

// The open, undecided box takes the new same-guid request: one box is made, it shows "first" then
// "second", nothing waits, and the accept carries the JSON of "second".
TEST_F(ApprovalQueueTest, ASameGuidRequestReplacesTheUndecidedBoxAndTheClickAnswersWhatItShows) {
  const std::string second = request("g1", "second")->requestJson;
  thenBox([&](ScriptedBox& box) {
    queue_->add(request("g1", "second"));
    EXPECT_EQ(box.shown, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(queue_->waiting(), 0);
    box.decide(CMessageBoxConnect::kAccepted);
  });
  queue_->add(request("g1", "first"));
  EXPECT_EQ(boxesAsked_, 1);
  EXPECT_EQ(answers_, (std::vector<Answer>{{CMessageBoxConnect::kAccepted, second}}));
}

// Once decided, the box no longer takes a replacement. The same-guid request waits and gets its
// own box, so each answer keeps the JSON that was on screen when it was given.
TEST_F(ApprovalQueueTest, ASameGuidRequestAfterTheClickNeverChangesWhatTheClickAnswered) {
  const std::string first = request("g1", "first")->requestJson;
  const std::string second = request("g1", "second")->requestJson;
  thenBox([&](ScriptedBox& box) {
    box.decide(CMessageBoxConnect::kRefused);
    queue_->add(request("g1", "second"));  // the box is closing: it waits
    EXPECT_EQ(box.shown, (std::vector<std::string>{"first"}));
    EXPECT_EQ(queue_->waiting(), 1);
  });
  thenBox([&](ScriptedBox& box) {
    EXPECT_EQ(box.shown, (std::vector<std::string>{"second"}));
    box.decide(CMessageBoxConnect::kAccepted);
  });
  queue_->add(request("g1", "first"));
  EXPECT_EQ(answers_,
            (std::vector<Answer>{{CMessageBoxConnect::kRefused, first}, {CMessageBoxConnect::kAccepted, second}}));
}

// "two again" replaces "two" in its place, ahead of "three". So two requests wait, and the later
// boxes show "two again" and then "three".
TEST_F(ApprovalQueueTest, LaterRequestsWaitAndASameGuidOneReplacesTheWaitingOne) {
  thenBox([&](ScriptedBox& box) {
    queue_->add(request("g2", "two"));
    queue_->add(request("g3", "three"));
    queue_->add(request("g2", "two again"));
    EXPECT_EQ(queue_->waiting(), 2);
    EXPECT_EQ(box.shown, (std::vector<std::string>{"one"}));
    box.decide(CMessageBoxConnect::kTimedOut);
  });
  std::vector<std::string> shownLater;
  // One script for each of the two waiting requests.
  for (int i = 0; i < 2; ++i) {
    thenBox([&](ScriptedBox& box) {
      shownLater.insert(shownLater.end(), box.shown.begin(), box.shown.end());
      box.decide(CMessageBoxConnect::kRefused);
    });
  }
  queue_->add(request("g1", "one"));
  EXPECT_EQ(shownLater, (std::vector<std::string>{"two again", "three"}));
  ASSERT_EQ(answers_.size(), 3u);
  EXPECT_EQ(answers_[0].result, CMessageBoxConnect::kTimedOut);
  EXPECT_EQ(queue_->waiting(), 0);
}

// Two guid-less requests with equal text are both kept: the second waits and later gets a second
// box.
TEST_F(ApprovalQueueTest, RequestsWithoutGuidNeverReplaceEachOther) {
  thenBox([&](ScriptedBox& box) {
    queue_->add(request("", "same"));
    EXPECT_EQ(queue_->waiting(), 1);
    EXPECT_EQ(box.shown.size(), 1u);
    box.decide(CMessageBoxConnect::kRefused);
  });
  queue_->add(request("", "same"));
  EXPECT_EQ(boxesAsked_, 2);
}

// Withdrawing the waiting guid removes it, so no second box is made. The shown box stays open and
// its answer is the only one.
TEST_F(ApprovalQueueTest, AWithdrawalOfAWaitingRequestDropsItAndLeavesTheShownBoxOpen) {
  thenBox([&](ScriptedBox& box) {
    queue_->add(request("g2", "two"));
    queue_->withdraw("g2");
    EXPECT_EQ(queue_->waiting(), 0);
    EXPECT_FALSE(box.closed);
    box.decide(CMessageBoxConnect::kAccepted);
  });
  queue_->add(request("g1", "one"));
  EXPECT_EQ(boxesAsked_, 1);
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].json, request("g1", "one")->requestJson);
}

// Withdrawing a guid that is not shown leaves the box open. Withdrawing the shown one closes it
// without an answer, and the queue then stops running.
TEST_F(ApprovalQueueTest, AWithdrawalOfTheShownRequestClosesItUnanswered) {
  thenBox([&](ScriptedBox& box) {
    queue_->withdraw("other");
    EXPECT_FALSE(box.closed);
    queue_->withdraw("g1");
    EXPECT_TRUE(box.closed);
  });
  queue_->add(request("g1", "one"));
  EXPECT_TRUE(answers_.empty());
  EXPECT_FALSE(queue_->running());
}

// A null box counts as a refusal sent for that request. The next request is still handled
// normally.
TEST_F(ApprovalQueueTest, ABoxThatCannotBeMadeRefusesAndTheNextRequestStillGetsItsTurn) {
  canMakeBoxes_ = false;
  queue_->add(request("g1", "one"));
  EXPECT_EQ(answers_, (std::vector<Answer>{{CMessageBoxConnect::kRefused, request("g1", "one")->requestJson}}));
  canMakeBoxes_ = true;
  thenBox([](ScriptedBox& box) { box.decide(CMessageBoxConnect::kAccepted); });
  queue_->add(request("g2", "two"));
  EXPECT_EQ(answers_.size(), 2u);
}

// The script never decides, so the box ends unanswered. The request waiting behind it is dropped,
// not shown, because ending_ is true by then.
TEST_F(ApprovalQueueTest, WaitingRequestsAreNotShownOnceTheProgramEnds) {
  thenBox([&](ScriptedBox&) {
    queue_->add(request("g2", "two"));
    ending_ = true;  // the box closes unanswered as the program goes
  });
  queue_->add(request("g1", "one"));
  EXPECT_EQ(boxesAsked_, 1);
  EXPECT_EQ(queue_->waiting(), 0);
  EXPECT_TRUE(answers_.empty());
}

// The box is placed at 700 when it is made. placeBox during the run moves it to the new bottom of
// 400, giving {700, 400}.
TEST_F(ApprovalQueueTest, TheBoxSitsAtTheBottomItIsGivenAndMovesWhenAsked) {
  thenBox([&](ScriptedBox& box) {
    bottom_ = 400;  // a session panel appeared
    queue_->placeBox();
    EXPECT_EQ(box.bottoms, (std::vector<int>{700, 400}));
    box.decide(CMessageBoxConnect::kRefused);
  });
  queue_->add(request("g1", "one"));
  // After the run has ended no box exists, so placeBox must do nothing.
  queue_->placeBox();  // no box: nothing to move
}

TEST_F(ApprovalQueueTest, TheQueueMayGoWhileItsBoxIsOpen) {
  thenBox([&](ScriptedBox&) {
    queue_->add(request("g2", "two"));
    queue_.reset();  // the window is destroyed from inside the modal run
  });
  // A raw pointer is kept because queue_ is reset inside this very call. The queue must then end
  // the run without touching the waiting request or sending any answer.
  auto* queue = queue_.get();
  queue->add(request("g1", "one"));
  EXPECT_FALSE(queue_);
  EXPECT_TRUE(answers_.empty());
}

// Only kAccepted, kRefused and kTimedOut map to a status, and only when the JSON has a guid.
// Unknown results, JSON without a guid and text that is not JSON give no answer.
TEST(ApprovalAnswers, OnlyTheAcceptButtonConsentsAndOnlyForARequestWithAGuid) {
  const std::string withGuid = R"({"guid":"g1"})";
  struct Case {
    int boxResult;
    std::string json;
    std::optional<proto::internal::RequestStatus> status;
  } cases[] = {
      {CMessageBoxConnect::kAccepted, withGuid, proto::internal::CONSENT},
      {CMessageBoxConnect::kRefused, withGuid, proto::internal::REFUSE},
      {CMessageBoxConnect::kTimedOut, withGuid, proto::internal::WAIT_AGREE_TIMEOUT},
      {CMessageBoxConnect::kNoAnswer, withGuid, std::nullopt},
      {CMessageBoxConnect::kNotShown, withGuid, std::nullopt},
      {12345, withGuid, std::nullopt},
      {CMessageBoxConnect::kAccepted, R"({"computer_name":"pc"})", std::nullopt},
      {CMessageBoxConnect::kAccepted, "not json", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.boxResult) + " " + c.json);
    const std::optional<proto::internal::UiToService> answer = app::approvalAnswerFor(c.boxResult, c.json);
    ASSERT_EQ(answer.has_value(), c.status.has_value());
    if (!answer) continue;
    // The answer echoes the request text unchanged in json_data.
    EXPECT_EQ(answer->request_result().status(), *c.status);
    EXPECT_EQ(answer->request_result().json_data(), c.json);
  }
  // The acknowledgement follows the same guid rule: a status for JSON with a guid, nothing for
  // "{}".
  EXPECT_EQ(app::acknowledgementFor(withGuid)->request_result().status(), proto::internal::WAIT_DEVICE_AGREE);
  EXPECT_FALSE(app::acknowledgementFor("{}"));
}

TEST(ApprovalAnswers, ARequestShowsItsDeviceAndKeepsItsTextForTheAnswer) {
  const std::string info =
      R"({"guid":"g1","device_type":"android","computer_name":"phone","local_connect_code":"123456789",)"
      R"("public_ip":"127.0.0.1","public_ip_address":"here"})";
  const ConnectRequest r = app::connectRequestFrom(info);
  EXPECT_NE(r.displayName.find("phone"), std::string::npos);
  // The nine-digit local code appears in the display name in groups of three.
  EXPECT_NE(r.displayName.find("123 456 789"), std::string::npos) << r.displayName;
  EXPECT_EQ(r.requestJson, info);
  EXPECT_EQ(r.computerName, "phone");
  EXPECT_EQ(app::guidOf(r.requestJson), "g1");
  // Text that does not parse is still kept whole as the request JSON.
  EXPECT_EQ(app::connectRequestFrom("{broken").requestJson, "{broken");
}

}  // namespace
