// zr-demo: plays one whole control session by itself against a running
// stack (the one `scripts/run --demo` starts: mosquitto, zr-cloud and a
// program folder D with its cloud settings) and saves a picture of the
// screen at each step:
//   1-code-shown.png        the main window with its code and password
//   2-approval-box.png      a controller asks; the approval box counts down
//   3-session-panel.png     accepted: the session panel shows the controller
//   4-received-files.png    the controller sends two files
//   5-confirm-disconnect.png  the user ends the session from the panel
//   6-after-disconnect.png  secure again, with a new password
// The companion's UI role runs in this process (tests/e2e/companion.h) so
// the demo can press its buttons; the host service it starts, the cloud,
// the broker and zr-controller are the real processes.
//
//   zr-demo --program-dir D --broker-port 1883 --out FOLDER
//
// Exit code 0 when every step happened, 1 otherwise (the step is named).
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "base/logging.h"
#include "tests/e2e/companion.h"
#include "tests/e2e/peers.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/desktop.h"
#include "ui/testing.h"

namespace {

namespace fs = std::filesystem;

constexpr int kStartMs = 60000;
constexpr int kStepMs = 20000;
// The screen the pictures show: room enough that the confirmation box in
// the middle and the windows at the corner (the received files are topmost)
// do not cover each other.
constexpr ui::Rect kScreen{0, 0, 1280, 800};

class Demo {
 public:
  Demo(e2e::Companion& companion, fs::path out) : c_(companion), out_(std::move(out)) {}

  bool ok() const { return ok_; }

  void play() {
    ok_ = waitFor("the code and password are shown", kStartMs,
                  [&] {
                    return c_.status() == e2e::kSecureText && c_.visible("ed_deviceCode") && c_.visible("et_checkCode");
                  }) &&
          reveal() && picture("1-code-shown.png") && prepare() && request() && panel() && files() && disconnect();
  }

 private:
  // The user shows the password (the eye beside it).
  bool reveal() {
    ui::Control* eye = c_.control("btn_show");
    auto* field = dynamic_cast<ui::Edit*>(c_.control("et_checkCode"));
    if (!eye || !field) return fail("the main window lacks its password row");
    if (field->showsMasked()) ui::testing::click(eye);
    return waitFor("the password shows in clear", kStepMs, [&] { return !field->showsMasked(); });
  }

  // The user ticks "ask me before a controller connects" and picks a new
  // password after each session.
  bool prepare() {
    ui::Control* ask = c_.control("opt_check1");
    auto* policy = dynamic_cast<ui::Combo*>(c_.control("cb_updataSet"));
    if (!ask || !policy) return fail("the main window lacks its options");
    if (!static_cast<ui::Option*>(ask)->isSelected()) ui::testing::click(ask);
    if (!ui::testing::pickItem(policy, 2)) return fail("the password policy could not be chosen");
    password_ = c_.text("et_checkCode");
    return true;
  }

  // A controller asks for the PC with the code and password shown.
  bool request() {
    bool pictured = false;
    c_.whenWindowAppears(e2e::kApprovalBoxTitle, [&](ui::WindowImplBase* box) {
      pictured = picture("2-approval-box.png");
      e2e::acceptApproval(box);
    });
    say("a controller asks to reach this PC (zr-controller 100, 200)");
    e2e::ControllerRun run =
        e2e::playController(c_, {"--source-code", "518204637", "--send",      "100",    "--session",    "demo-1",
                                 "--relayIp",     "127.0.0.1", "--relayPort", "7000",   "--relayToken", "demo-token",
                                 "--send",        "200",       "--session",   "demo-1", "--userN",      "Alice-Laptop",
                                 "--userS",       "s",         "--userV",     password_});
    if (run.exitCode != 0 || run.replies.size() != 2) return fail("the controller got no replies:\n" + run.output);
    say("the controller got " + std::to_string(run.replies[1]["msgId"].asInt()) + " with err " +
        std::to_string(run.replies[1]["err"].asInt()));
    return waitFor("the approval box is answered", kStepMs, [&] { return pictured; });
  }

  bool panel() {
    return waitFor("the session panel shows the controller", kStepMs,
                   [&] { return c_.shown(e2e::kSessionPanelTitle) && c_.status() == e2e::kControlledText; }) &&
           waitFor("its clock runs", kStepMs,
                   [&] {
                     const std::string clock = c_.text("lb_Time", e2e::kSessionPanelTitle);
                     // The layout's "00:00:00" until the first tick.
                     return !clock.empty() && clock != "00:00:00" && clock != "00：00：00";
                   }) &&
           picture("3-session-panel.png");
  }

  bool files() {
    for (const char* path : {"/home/alice/Documents/quarterly-report.pdf", "/home/alice/Pictures/whiteboard.png"}) {
      if (!e2e::hostCommand(c_.programDir(), std::string("file ") + path)) return fail("the host service refused");
    }
    return waitFor("the received files are listed", kStepMs,
                   [&] {
                     auto* list = dynamic_cast<ui::List*>(c_.control("file_recv_list", e2e::kReceivedFilesTitle));
                     return c_.shown(e2e::kReceivedFilesTitle) && list && list->count() >= 4;
                   }) &&
           picture("4-received-files.png");
  }

  bool disconnect() {
    ui::Control* button = c_.control("btn_close", e2e::kSessionPanelTitle);
    if (!button) return fail("the session panel has no disconnect button");
    bool confirmed = false;
    c_.whenWindowAppears(e2e::kDisconnectConfirmTitle, [&](ui::WindowImplBase* box) {
      if (picture("5-confirm-disconnect.png")) confirmed = true;
      ui::testing::click(box->findControl("btn_ok"));
    });
    say("the user ends the session from the panel");
    ui::testing::click(button);
    return waitFor("the session ends and a new password shows", kStepMs,
                   [&] {
                     return confirmed && !c_.window(e2e::kSessionPanelTitle) && c_.status() == e2e::kSecureText &&
                            c_.text("et_checkCode") != password_;
                   }) &&
           picture("6-after-disconnect.png");
  }

  bool waitFor(const std::string& what, int timeoutMs, const std::function<bool()>& condition) {
    if (c_.processUntil(condition, timeoutMs)) {
      say(what);
      return true;
    }
    return fail(what + ": did not happen (status line: \"" + c_.status() + "\")");
  }
  bool picture(const std::string& name) {
    // Let the windows finish painting what just changed.
    c_.processFor(200);
    const fs::path file = out_ / name;
    if (!ui::testing::savePicture(ui::testing::grabScreen(kScreen), file)) return fail("cannot write " + file.string());
    say("  picture " + file.string());
    return true;
  }
  static void say(const std::string& text) { std::cout << "demo: " << text << std::endl; }
  bool fail(const std::string& text) {
    std::cerr << "demo: " << text << std::endl;
    return false;
  }

  e2e::Companion& c_;
  fs::path out_;
  std::string password_;
  bool ok_ = false;
};

int usage() {
  std::cerr << "usage: zr-demo --program-dir D --broker-port N --out FOLDER\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path programDir, out;
  int brokerPort = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--program-dir") {
      programDir = value;
    } else if (name == "--broker-port") {
      brokerPort = std::atoi(value.c_str());
    } else if (name == "--out") {
      out = value;
    } else {
      return usage();
    }
  }
  if (argc % 2 != 1 || programDir.empty() || out.empty() || brokerPort <= 0 || brokerPort > 65535) return usage();
  std::error_code error;
  fs::create_directories(out, error);
  if (error) {
    std::cerr << "demo: cannot make " << out << ": " << error.message() << "\n";
    return 1;
  }
  // The in-process companion's log, beside the program's own.
  base::initLogging({base::LOG_TO_FILE, programDir / "log"});

  ui::Application application;
  ui::setWorkAreaForTesting(kScreen);
  e2e::CompanionOptions options;
  options.programDir = programDir;
  options.brokerPort = brokerPort;
  e2e::Companion companion(options);
  Demo demo(companion, out);
  const int exitCode = companion.run([&] { demo.play(); });
  std::cout << "demo: the companion ended with exit code " << exitCode << std::endl;
  return demo.ok() && exitCode == 1 ? 0 : 1;
}
