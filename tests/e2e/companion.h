// The companion's UI role run in this process, as the program runs it, so a
// test, the demo or a benchmark can watch and drive its windows through the
// toolkit's test interface while the real peers run as processes: the host
// service that the role installs and starts from the program folder D
// through the service registry, zr-cloud (its address and keys in D's
// settings) and mosquitto.
//
// What differs from the program's own start, and why: D is given instead of
// being the executable's folder (the host links are told so); the broker
// port is given, since tests run their broker on a free port; the message
// loop is the caller's scenario; when the scenario returns, the desktop
// session ends as on SIGTERM, which stops the host service and ends the
// loop.
//
// Threads: made, run and destroyed on the main thread, which becomes the UI
// thread; a ui::Application must exist. One at a time per process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/main_window/main_frame.h"
#include "ui/window.h"

namespace ui {
class Application;
}

namespace app {
class CMqtt;
class SignallingClient;
}  // namespace app

namespace settings {
class Settings;
}

namespace e2e {

// The texts the status line shows in each connection state.
inline constexpr char kSecureText[] = "已开启安全加密模式";
inline constexpr char kOfflineText[] = "当前网络不可用，请检查";
inline constexpr char kControlledText[] = "正在被远程控制...";

// Window titles of the program's other windows.
inline constexpr char kApprovalBoxTitle[] = "ControlRequestMessageBoxConnect";
inline constexpr char kSessionPanelTitle[] = "DeviceControlData";
inline constexpr char kReceivedFilesTitle[] = "FileRecvDetailsWnd";
// The session panel's "end this session?" confirmation.
inline constexpr char kDisconnectConfirmTitle[] = "endMessageBox";

struct CompanionOptions {
  std::filesystem::path programDir;  // D
  int brokerPort = 1883;
  app::MainFrameTiming timing;  // the program's own unless changed
  // How often whenWindowAppears() looks (milliseconds).
  int watchPeriodMs = 10;
  // The process's application (borrowed), for waitInLoop(); null: the
  // waits run the events themselves.
  ui::Application* application = nullptr;
};

class Companion {
 public:
  explicit Companion(CompanionOptions options);
  ~Companion();
  Companion(const Companion&) = delete;
  Companion& operator=(const Companion&) = delete;

  // Runs the UI role; |scenario| runs inside its message loop once the main
  // window is shown. Returns the role's exit code (1 after a normal end).
  int run(const std::function<void()>& scenario);

  settings::Settings& settings() { return *settings_; }
  const std::filesystem::path& programDir() const { return options_.programDir; }

  // --- Inside the scenario (UI thread) ---
  // Runs the UI thread's events until |condition| holds; false on time-out.
  bool processUntil(const std::function<bool()>& condition, int timeoutMs);
  void processFor(int ms);
  // The same, but the thread sleeps in the toolkit's message loop between
  // checks every |checkEveryMs|, as the program does while idle: for
  // measurements, where a busy wait would take the CPU from the program's
  // other threads. Needs options.application.
  bool waitInLoop(const std::function<bool()>& condition, int timeoutMs, int checkEveryMs);
  // A top-level window by title, null when there is none; shown() also
  // wants it visible.
  ui::WindowImplBase* window(std::string_view title) const;
  bool shown(std::string_view title) const;
  ui::WindowImplBase* mainWindow() const { return window(app::kMainWindowTitle); }
  // Text and visibility of a named control of window |title| (the main
  // window by default); "" and false when there is no such control.
  std::string text(std::string_view control, std::string_view title = app::kMainWindowTitle) const;
  bool visible(std::string_view control, std::string_view title = app::kMainWindowTitle) const;
  ui::Control* control(std::string_view name, std::string_view title = app::kMainWindowTitle) const;
  // The status line's text (lb_secureTip).
  std::string status() const { return text("lb_secureTip"); }
  // Runs |act| once, as soon as a shown top-level window titled |title|
  // exists, also from inside the modal run of another window. Several may
  // wait at once; each acts once.
  void whenWindowAppears(std::string title, std::function<void(ui::WindowImplBase*)> act);
  // Actions still waiting for their window.
  int pendingActions() const;

 private:
  class Watcher;

  CompanionOptions options_;
  std::unique_ptr<settings::Settings> settings_;
  std::unique_ptr<app::CMqtt> mqtt_;
  std::unique_ptr<app::SignallingClient> signalling_;
  std::unique_ptr<Watcher> watcher_;
  bool loopEnded_ = false;
};

// The user accepts the approval box |box| as a person does: accept takes
// clicks only a moment after the box appears, so this waits (running the
// box's modal loop) until it does, then clicks it. False when the box was
// not armed within |timeoutMs| (the click is then not made).
bool acceptApproval(ui::WindowImplBase* box, int timeoutMs = 5000);

// The user ends the session from the session panel (its close button) and
// confirms in the box that asks. False when there is no panel or the box did
// not come within |timeoutMs|.
bool endSessionFromThePanel(Companion& companion, int timeoutMs);

}  // namespace e2e
