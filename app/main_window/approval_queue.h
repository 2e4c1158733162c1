// ApprovalQueue: the control requests the user is asked about, one box at a
// time. A request that arrives while a box is open waits and gets its own
// box, with a full countdown, once the open one is answered; a box never
// runs nested inside another. A request with the guid of the one on screen
// (still undecided) or of one waiting takes its place: the box then shows
// the new device afresh (full countdown, accept disarmed), so a click never
// approves a request whose text the user did not see, and a request that
// comes after the click waits for a box of its own. Each decision is logged
// and answered the moment the box reports it (a modal run nested inside the
// box's must not hold it back); a box that cannot be made refuses. A
// withdrawn request is dropped unseen when it waits and closes the box
// unanswered when it is on screen.
//
// Threads: UI thread only (the window's message handlers call it; answers
// leave through Dependencies::sendAnswer, which hands them to another
// thread). Owner: CMainFrame, as a member; the box lives on the stack of
// the run that shows it.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/main_window/approval_request.h"

namespace app {

// The approval box on screen as the queue drives it
// (dialogs::CMessageBoxConnect in the window). UI thread.
class ApprovalBox {
 public:
  virtual ~ApprovalBox() = default;
  // Shows |request|: its device, a full countdown, accept disarmed.
  virtual void show(const ConnectRequest& request) = 0;
  // Keeps the box's bottom edge at |bottom| (screen coordinates).
  virtual void moveToCorner(int bottom) = 0;
  // Runs the box until it closes; returns its result. The decision reaches
  // the handler given to makeBox the moment it is made.
  virtual int runModal() = 0;
  // The result so far: CMessageBoxConnect::kNoAnswer while undecided.
  virtual int result() const = 0;
  // Closes the box without an answer; returns at once.
  virtual void close() = 0;
};

class ApprovalQueue {
 public:
  using DecisionHandler = std::function<void(int boxResult)>;
  struct Dependencies {
    // Makes the box for |request| (not yet filled, not yet running);
    // |onDecision| gets a click or the timeout. Null: no box could be made.
    std::function<std::unique_ptr<ApprovalBox>(const ConnectRequest& request, DecisionHandler onDecision)> makeBox;
    // Where the box's bottom edge goes: above the session panel when one
    // is shown.
    std::function<int()> boxBottom;
    // Sends the answer for |boxResult| from another thread; false when it
    // cannot (the window is closing).
    std::function<bool(int boxResult, std::string requestJson)> sendAnswer;
    // The program is on its way out: waiting requests are not shown.
    std::function<bool()> programEnding;
    // The window is no longer on screen.
    std::function<bool()> windowGone;
  };

  explicit ApprovalQueue(Dependencies dependencies);
  // Requests still waiting: one log line each.
  ~ApprovalQueue();
  ApprovalQueue(const ApprovalQueue&) = delete;
  ApprovalQueue& operator=(const ApprovalQueue&) = delete;

  // A new request: replaces one with its guid, else waits; shows boxes in
  // turn unless a box runs already. May return only once every waiting
  // request is decided (the boxes run modally), and after this object is
  // gone when its owner is destroyed meanwhile.
  void add(std::unique_ptr<ConnectRequest> request);
  // The service withdrew the request with |guid|.
  void withdraw(const std::string& guid);
  // The box on screen (if any) goes to its corner again.
  void placeBox();

  int waiting() const { return static_cast<int>(waiting_.size()); }
  bool running() const { return running_; }

 private:
  void runAll();
  int runBox(ConnectRequest& request);
  bool replacePending(std::unique_ptr<ConnectRequest>& request);
  // Logs the decision (as |logged| when given) and sends it now.
  void answer(const ConnectRequest& request, int boxResult, std::string_view logged = {});

  Dependencies deps_;
  std::deque<std::unique_ptr<ConnectRequest>> waiting_;
  bool running_ = false;
  // While a box runs: the box and the request it shows (both on the stack
  // of the run; a replacing request is moved into that record).
  ApprovalBox* box_ = nullptr;
  ConnectRequest* shown_ = nullptr;
  // Expires with this object: a run on the stack learns that its queue went
  // while a box was open.
  std::shared_ptr<char> life_ = std::make_shared<char>();
};

}  // namespace app
