// ApprovalQueue: one approval box at a time, decisions answered at once.
#include "app/main_window/approval_queue.h"

#include <utility>

#include "base/files/string_util.h"
#include "base/logging.h"
#include "dialogs/message_box_connect.h"

namespace app {

namespace {

using dialogs::CMessageBoxConnect;

void logResult(const ConnectRequest& request, int boxResult) {
  logDecision(request, CMessageBoxConnect::resultName(boxResult));
}

}  // namespace

ApprovalQueue::ApprovalQueue(Dependencies dependencies) : deps_(std::move(dependencies)) {}

ApprovalQueue::~ApprovalQueue() {
  for (const std::unique_ptr<ConnectRequest>& request : waiting_) {
    logDecision(*request, "not shown: the window is gone");
  }
}

void ApprovalQueue::add(std::unique_ptr<ConnectRequest> request) {
  if (!request) return;
  if (replacePending(request)) return;
  waiting_.push_back(std::move(request));
  if (running_) {
    LOG(INFO) << "A control request waits for the approval box on screen (" << waiting_.size() << " waiting)";
    return;
  }
  runAll();
}

void ApprovalQueue::runAll() {
  const std::weak_ptr<char> alive = life_;
  running_ = true;
  while (!waiting_.empty()) {
    std::unique_ptr<ConnectRequest> request = std::move(waiting_.front());
    waiting_.pop_front();
    if (deps_.programEnding()) {
      logDecision(*request, "not shown: the program ends");
      continue;
    }
    // A request with the same guid arriving meanwhile is moved into
    // *request (replacePending).
    shown_ = request.get();
    const int result = runBox(*request);
    if (alive.expired()) {
      // The window (and this object) went while the box was open.
      if (result == CMessageBoxConnect::kNoAnswer) logDecision(*request, "not answered: the window is gone");
      return;
    }
    shown_ = nullptr;
    if (result == CMessageBoxConnect::kNotShown) {
      // The user never saw it: refuse rather than let it time out.
      answer(*request, CMessageBoxConnect::kRefused, "not shown: the box could not be created; refused");
    } else if (result == CMessageBoxConnect::kNoAnswer) {
      logDecision(*request, deps_.programEnding() ? "not answered: the program ends"
                            : deps_.windowGone()  ? "not answered: the window is gone"
                                                  : CMessageBoxConnect::resultName(result));
    }
    // Decisions were answered by the box as they were made.
  }
  running_ = false;
}

int ApprovalQueue::runBox(ConnectRequest& request) {
  const std::weak_ptr<char> alive = life_;
  // |request| may be replaced while the box runs; the decision is always for
  // what the box shows then.
  std::unique_ptr<ApprovalBox> box = deps_.makeBox(request, [this, alive, &request](int result) {
    if (!alive.expired()) answer(request, result);
  });
  if (!box) {
    LOG(ERROR) << "The approval box could not be created";
    return CMessageBoxConnect::kNotShown;
  }
  box->show(request);
  box_ = box.get();
  placeBox();
  const int result = box->runModal();
  if (!alive.expired()) box_ = nullptr;
  return result;
}

void ApprovalQueue::answer(const ConnectRequest& request, int boxResult, std::string_view logged) {
  logDecision(request, logged.empty() ? CMessageBoxConnect::resultName(boxResult) : logged);
  if (!deps_.sendAnswer(boxResult, request.requestJson)) {
    LOG(WARNING) << "The window is closing; the approval answer is not sent";
  }
}

bool ApprovalQueue::replacePending(std::unique_ptr<ConnectRequest>& request) {
  const std::optional<std::string> guid = guidOf(request->requestJson);
  if (!guid || guid->empty()) return false;
  ConnectRequest* same = nullptr;
  // The box on screen, unless it has been decided already (it is closing):
  // what the user clicked stays the request the click answered.
  if (box_ && shown_ && box_->result() == CMessageBoxConnect::kNoAnswer && guidOf(shown_->requestJson) == guid) {
    same = shown_;
  }
  for (auto it = waiting_.begin(); !same && it != waiting_.end(); ++it) {
    if (guidOf((*it)->requestJson) == guid) same = it->get();
  }
  if (!same) return false;
  logDecision(*same, "replaced by a new request from \"" + base::printableForLog(request->displayName) + "\"");
  *same = std::move(*request);
  if (same == shown_ && box_) box_->show(*same);
  return true;
}

void ApprovalQueue::placeBox() {
  if (box_) box_->moveToCorner(deps_.boxBottom());
}

void ApprovalQueue::withdraw(const std::string& guid) {
  // Still waiting: never shown.
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (guidOf((*it)->requestJson) == guid) {
      logResult(**it, CMessageBoxConnect::kNoAnswer);
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
  // On screen: the box closes without an answer.
  if (box_ && shown_ && guidOf(shown_->requestJson) == guid) box_->close();
}

}  // namespace app
