/*
 * Runs a session through viewer::ConnectPipeline on an asio io_context on the calling thread, with
 * SessionPrinter as its listener. The printer turns each pipeline callback into one JSON line on
 * standard output. It also records the exit code of the first outcome that ends the run.
 * runSession builds the pipeline's target from Options, using the same broker defaults as request
 * mode, and arms an optional hold timer. It then runs handlers one at a time until the printer is
 * finished or no work is left, and finally destroys the pipeline and drains the remaining
 * handlers.
 */
#include "standins/controller/session.h"

#include <unistd.h>

#include <asio.hpp>
#include <chrono>
#include <iostream>
#include <memory>

#include "base/json.h"
#include "standins/controller/session_events.h"
#include "viewer/core/connect_pipeline.h"

namespace controller {

namespace {

// These are the exit codes described in controller.h. Code 2, for a bad --router value, is
// returned directly by runSession.
constexpr int kExitOpened = 0;
constexpr int kExitTimedOut = 1;
constexpr int kExitUnreachable = 3;
constexpr int kExitRefused = 4;

using Step = viewer::ConnectPipeline::Step;

void emit(const Json::Value& event) { std::cout << base::writeCompactJson(event) << std::endl; }

void emitError(const std::string& stage, const std::string& what) {
  Json::Value event;
  event["event"] = "error";
  event["stage"] = stage;
  event["what"] = what;
  emit(event);
}

// The zeroed buffer and the size minus one keep the name terminated even when it is truncated. An
// error or an empty name falls back to a fixed name.
std::string thisComputerName() {
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return "zr-controller";
  return name;
}

// Prints each step of the pipeline as an event line and decides the exit
// code. Main thread (the io_context runs there); owned by runSession, which
// outlives the pipeline.
class SessionPrinter : public viewer::ConnectPipeline::Listener {
 public:
  void onStage(viewer::Stage) override {}
  void onOffer(const std::string& relay) override {
    Json::Value event;
    event["event"] = "offer";
    event["relay"] = relay;
    emit(event);
  }
  void onSignalReply(int msgId, int err, const std::string& errMsg) override {
    Json::Value event;
    event["event"] = "signal";
    event["msgId"] = msgId;
    event["err"] = err;
    if (!errMsg.empty()) event["errMsg"] = errMsg;
    emit(event);
  }
  void onAuthenticated() override {
    Json::Value event;
    event["event"] = "authenticated";
    emit(event);
  }
  // A final state ends the run, with 4 when it was refused and 0 otherwise. opened_ stays true
  // once any state has reported the session open.
  void onHostStateRead(const viewer::HostState& state) override {
    const HostStateEvent read = eventOf(state);
    opened_ = opened_ || read.opened;
    emit(read.event);
    if (read.final) finish(read.refused ? kExitRefused : kExitOpened);
  }
  // Router, broker and relay failures print an error event and exit 3, and signalling failures
  // also end inside the switch. Handshake and host-state failures fall through to the refusal
  // reporting below.
  void onFailed(const viewer::Failure& failure, Step step) override {
    switch (step) {
      case Step::kRouter:
        emitError("router", failure.detail);
        return finish(kExitUnreachable);
      case Step::kBroker:
        emitError("broker", failure.detail);
        return finish(kExitUnreachable);
      case Step::kSignalling:
        if (failure.kind == viewer::FailureKind::kPcOffline) {
          // The reply that did not come.
          Json::Value event;
          event["event"] = "signal";
          // A detail that mentions 201 means the wait for 201 timed out; any other detail is
          // treated as the missing 101.
          event["msgId"] = failure.detail.find("201") != std::string::npos ? 201 : 101;
          event["err"] = "no reply";
          emit(event);
          return finish(kExitTimedOut);
        }
        // The PC's error reply, printed as it came.
        return finish(failure.kind == viewer::FailureKind::kBrokerUnreachable ? kExitUnreachable : kExitRefused);
      case Step::kRelay:
        emitError("relay", failure.detail);
        return finish(kExitUnreachable);
      case Step::kHandshake:
      case Step::kHostState:
        break;
    }
    // The state that ended it is printed already.
    if (finished_) return;
    Json::Value event;
    switch (failure.kind) {
      case viewer::FailureKind::kWrongPassword:
        event["event"] = "refused";
        event["reason"] = "wrongPassword";
        if (failure.attemptsLeft >= 0) event["attemptsLeft"] = failure.attemptsLeft;
        break;
      case viewer::FailureKind::kLockedOut:
        event["event"] = "refused";
        event["reason"] = "locked";
        break;
      case viewer::FailureKind::kProtocolError:
        event["event"] = "refused";
        event["reason"] = failure.detail;
        break;
      default:
        // The link closed before the host let the controller in.
        event["event"] = "closed";
        event["reason"] = failure.detail;
        emit(event);
        return finish(kExitTimedOut);
    }
    // Added to any refusal that carries a wait time, such as a lockout.
    if (failure.retryAfterSeconds >= 0) event["retryAfterSeconds"] = failure.retryAfterSeconds;
    emit(event);
    finish(kExitRefused);
  }
  void onAdmitted() override {}
  void onPayload(peer::PayloadKind, std::string_view, std::size_t) override {}
  void onHostState(const viewer::HostState&) override {}
  // A link lost after the session opened counts as success (0); one lost before that counts as a
  // timeout (1).
  void onLinkLost(const std::string& reason) override {
    if (finished_) return;
    Json::Value event;
    event["event"] = "closed";
    event["reason"] = reason;
    emit(event);
    finish(opened_ ? kExitOpened : kExitTimedOut);
  }

  // The hold time is over: leave the session.
  void holdElapsed() {
    if (finished_) return;
    Json::Value event;
    event["event"] = "closed";
    event["reason"] = "hold time over";
    emit(event);
    finish(opened_ ? kExitOpened : kExitTimedOut);
  }

  bool finished() const { return finished_; }
  int exitCode() const { return exitCode_; }

 private:
  // Only the first outcome counts. Later callbacks, such as onLinkLost after a refusal, cannot
  // change the exit code.
  void finish(int exitCode) {
    if (finished_) return;
    finished_ = true;
    exitCode_ = exitCode;
  }

  bool opened_ = false;
  bool finished_ = false;
  // Stays 1 if no work is left before any outcome has been recorded.
  int exitCode_ = kExitTimedOut;
};

}  // namespace

int runSession(const Options& options) {
  // An unparsable value exits with 2, the code for a bad command line, before anything is
  // contacted.
  const std::optional<asio::ip::tcp::endpoint> router = viewer::parseHostPort(options.router);
  if (!router) {
    std::cerr << "zr-controller: --router takes IP:PORT, not \"" << options.router << "\"" << std::endl;
    return 2;
  }
  viewer::ConnectTarget target;
  target.router = *router;
  target.brokerHost = options.brokerHost.empty() ? "127.0.0.1" : options.brokerHost;
  target.brokerPort = options.brokerPort > 0 ? options.brokerPort : 1883;
  target.brokerUser = options.user;
  target.brokerPassword = options.password;
  target.clientId = options.clientId;
  target.pcClientId = options.pcClientId;
  target.parentTopic = options.parentTopic;
  target.sourceCode = options.sourceCode;
  target.code = options.code;
  target.password = options.sessionPassword;
  // Without --user-name, the PC's user is shown this machine's host name.
  target.userName = options.userName.empty() ? thisComputerName() : options.userName;
  target.session = options.session;
  target.stepTimeout = std::chrono::milliseconds(options.timeoutMs);

  asio::io_context io;
  SessionPrinter printer;
  auto pipeline = std::make_unique<viewer::ConnectPipeline>(io, std::move(target), &printer);
  asio::steady_timer hold(io);
  if (options.holdMs > 0) {
    hold.expires_after(std::chrono::milliseconds(options.holdMs));
    // A cancelled wait arrives with an error set, so hold.cancel() below prints nothing.
    hold.async_wait([&](std::error_code error) {
      if (!error) printer.holdElapsed();
    });
  }
  pipeline->start();
  // run_one returns 0 when no work is left, which ends the loop even when no outcome has been
  // recorded.
  while (!printer.finished() && io.run_one()) {
  }
  hold.cancel();
  // The pipeline was built with io and &printer, so it is destroyed here while both still exist.
  pipeline.reset();
  // Let the closed link's pending handlers run down before the printer goes.
  io.restart();
  io.poll();
  return printer.exitCode();
}

}  // namespace controller
