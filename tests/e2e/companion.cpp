/*
 * Runs the program's UI role in this process and drives it through a scenario for end-to-end
 * tests. The constructor builds settings, an MQTT client and a signalling client over it. run()
 * hands runUiRole hooks that start the host service, build the main window from those parts, and,
 * as the message loop, run the scenario and then end the desktop session. The hidden Watcher polls
 * by timer for windows by title, running queued actions and ending waits inside the application's
 * own loop. The remaining functions read windows and controls by title, and two scenario steps
 * answer boxes.
 */
#include "tests/e2e/companion.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "app/host_service_control.h"
#include "app/main_window/signalling_client.h"
#include "app/signalling/mqtt.h"
#include "app/ui_startup.h"
#include "base/ipc/ipc_channel.h"
#include "base/threading/thread_manager.h"
#include "cloud/device.h"
#include "cloud/system_info.h"
#include "cloud/usage.h"
#include "cloud/version_check.h"
#include "dialogs/message_box_connect.h"
#include "settings/settings.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/messages.h"
#include "ui/testing.h"

namespace e2e {

namespace {

// Two timer ids on the same hidden window, so the action poll and the wait poll start and stop
// independently.
constexpr std::uintptr_t kWatchTimer = 1;
constexpr std::uintptr_t kWaitTimer = 2;

}  // namespace

// A hidden window whose timer looks for the windows that actions wait for.
// Its timer fires inside any modal run too, which is what lets a scenario
// answer a modal box: the scenario's own code is blocked under that run.
class Companion::Watcher : public ui::WindowImplBase {
 public:
  explicit Watcher(int periodMs) : periodMs_(static_cast<std::uint32_t>(periodMs)) { create(0, "e2e-watcher", 0, 0); }

  void add(std::string title, std::function<void(ui::WindowImplBase*)> act) {
    pending_.push_back({std::move(title), std::move(act)});
    // Arming again with the same id on each add keeps one poll running for all pending actions.
    ui::setTimer(hwnd(), kWatchTimer, periodMs_, &Watcher::tick);
  }
  int pending() const { return static_cast<int>(pending_.size()); }

  // Runs |application|'s loop until |condition| holds (checked every
  // |checkEveryMs|) or the time is up.
  bool waitInLoop(ui::Application& application, const std::function<bool()>& condition, int timeoutMs,
                  int checkEveryMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    waitCondition_ = condition;
    waitDeadline_ = deadline;
    // The timer posts a quit once the condition holds or the deadline passes, which ends
    // application.run below.
    ui::setTimer(hwnd(), kWaitTimer, static_cast<std::uint32_t>(checkEveryMs), &Watcher::waitTick);
    // A quit left over from an earlier end may end a run at once: run again.
    while (!condition() && std::chrono::steady_clock::now() < deadline) application.run();
    // Without the timer and condition, a later run of the loop is no longer ended by this wait.
    ui::killTimer(hwnd(), kWaitTimer);
    waitCondition_ = nullptr;
    // Judged again here, so a timeout whose condition came true at the last moment still counts as
    // success.
    return condition();
  }

 protected:
  std::string windowClassName() const override { return "e2e-watcher"; }
  std::string skinFile() const override { return "copy.xml"; }

 private:
  struct Action {
    std::string title;
    std::function<void(ui::WindowImplBase*)> act;
  };

  static void tick(ui::HWND hwnd, std::uint32_t, std::uintptr_t, std::uint32_t) {
    auto* self = static_cast<Watcher*>(ui::windowFromHandle(hwnd));
    if (self) self->check();
  }
  static void waitTick(ui::HWND hwnd, std::uint32_t, std::uintptr_t, std::uint32_t) {
    auto* self = static_cast<Watcher*>(ui::windowFromHandle(hwnd));
    if (self && self->waitCondition_ &&
        (self->waitCondition_() || std::chrono::steady_clock::now() >= self->waitDeadline_)) {
      // Posts a quit only while a wait is in progress; waitCondition_ is null otherwise.
      ui::postQuitMessage(0);
    }
  }

  // Runs at most one action per tick: the first pending one whose window exists and is visible.
  void check() {
    for (size_t i = 0; i < pending_.size(); ++i) {
      ui::HWND target = ui::findWindow("", pending_[i].title);
      ui::WindowImplBase* window = target ? ui::windowFromHandle(target) : nullptr;
      if (!window || !window->isVisible()) continue;
      // Removed from the queue before it runs, since the action may run a modal loop in which this
      // timer fires again; the same action then cannot start twice. Returning afterwards avoids
      // using an index that the action may have changed through add.
      Action action = std::move(pending_[i]);
      pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
      if (pending_.empty()) ui::killTimer(hwnd(), kWatchTimer);
      action.act(window);  // may run a modal loop of its own; looks again next tick
      return;
    }
  }

  const std::uint32_t periodMs_;
  std::vector<Action> pending_;
  std::function<bool()> waitCondition_;
  std::chrono::steady_clock::time_point waitDeadline_;
};

Companion::Companion(CompanionOptions options) : options_(std::move(options)) {
  settings_ = std::make_unique<settings::Settings>(options_.programDir);
  mqtt_ = std::make_unique<app::CMqtt>(settings_.get(), base::ThreadManager::instance().callbackWorkerTaskRunner(),
                                       options_.brokerPort);
  // Built over *mqtt_, which must therefore outlive it.
  signalling_ = app::makeSignallingClient(*mqtt_);
}

Companion::~Companion() {
  // The watcher goes first, then the signalling client before the MQTT client it was built over.
  watcher_.reset();
  signalling_.reset();
  mqtt_.reset();
  base::IpcChannel::setProgramDirectoryForTesting({});
}

int Companion::run(const std::function<void()>& scenario) {
  const std::filesystem::path dir = options_.programDir;
  // The host links look for the service's sockets below D.
  base::IpcChannel::setProgramDirectoryForTesting(dir);
  // Set by the main window's quitMessageLoop hook in place of quitting the loop, then read by the
  // loop hook below.
  loopEnded_ = false;

  app::UiStartupHooks hooks = app::defaultUiStartupHooks();
  // The service's output is collected and printed only when it fails to start.
  hooks.installAndStartHostService = [dir] {
    std::ostringstream lines;
    const bool started = app::installAndStartHostService(dir, lines);
    if (!started) std::cerr << "e2e: the host service did not start:\n" << lines.str();
    return started;
  };
  hooks.makeMainWindow = [this] {
    settings::Settings* settings = settings_.get();
    app::MainFrameDependencies deps;
    deps.settings = settings;
    deps.signalling = signalling_.get();
    deps.ipcRunner = base::ThreadManager::instance().ipcWorkerTaskRunner();
    deps.callbackRunner = base::ThreadManager::instance().callbackWorkerTaskRunner();
    deps.programDirectory = options_.programDir;
    deps.registerDevice = [settings](cloud::Device& device) { return cloud::getConnectCode(device, *settings); };
    deps.reportUsage = [settings](int menuId) { cloud::reportUsage(menuId, *settings); };
    deps.checkVersion = [settings] { return cloud::checkClientVersion(*settings); };
    deps.readInstallGuid = [] { return cloud::readRegistryGuid(cloud::kInstallationRegistryKey); };
    deps.stopServiceForSessionEnd = app::stopHostServiceForSessionEnd;
    deps.quitMessageLoop = [this] { loopEnded_ = true; };
    deps.timing = options_.timing;
    return std::make_unique<app::CMainFrame>(std::move(deps));
  };
  hooks.runMessageLoop = [this, &scenario] {
    // Made only here, so whenWindowAppears calls made before the loop starts are dropped.
    watcher_ = std::make_unique<Watcher>(options_.watchPeriodMs);
    scenario();
    // The end of the desktop session, as SIGTERM brings it: the window stops
    // the host service and ends the loop.
    if (!loopEnded_) ui::Application::endDesktopSession();
    if (!processUntil([this] { return loopEnded_; }, 60000)) {
      std::cerr << "e2e: the main window did not end the message loop\n";
    }
    watcher_.reset();
  };
  return app::runUiRole(hooks);
}

bool Companion::processUntil(const std::function<bool()>& condition, int timeoutMs) {
  return ui::testing::processUntil(condition, timeoutMs);
}

void Companion::processFor(int ms) { ui::testing::processEventsFor(ms); }

bool Companion::waitInLoop(const std::function<bool()>& condition, int timeoutMs, int checkEveryMs) {
  // Without an application or watcher, this falls back to pumping events until the condition
  // holds.
  if (!options_.application || !watcher_) return processUntil(condition, timeoutMs);
  return watcher_->waitInLoop(*options_.application, condition, timeoutMs, checkEveryMs);
}

ui::WindowImplBase* Companion::window(std::string_view title) const {
  ui::HWND hwnd = ui::findWindow("", title);
  return hwnd ? ui::windowFromHandle(hwnd) : nullptr;
}

bool Companion::shown(std::string_view title) const {
  ui::WindowImplBase* w = window(title);
  return w && w->isVisible();
}

ui::Control* Companion::control(std::string_view name, std::string_view title) const {
  ui::WindowImplBase* w = window(title);
  return w ? w->findControl(name) : nullptr;
}

std::string Companion::text(std::string_view name, std::string_view title) const {
  ui::Control* c = control(name, title);
  return c ? c->text() : std::string();
}

bool Companion::visible(std::string_view name, std::string_view title) const {
  ui::Control* c = control(name, title);
  return c && c->isVisible();
}

void Companion::whenWindowAppears(std::string title, std::function<void(ui::WindowImplBase*)> act) {
  // Dropped when no watcher exists, which is outside run's loop.
  if (watcher_) watcher_->add(std::move(title), std::move(act));
}

int Companion::pendingActions() const { return watcher_ ? watcher_->pending() : 0; }

bool acceptApproval(ui::WindowImplBase* box, int timeoutMs) {
  // Anything other than a connect-approval box yields false.
  auto* approval = dynamic_cast<dialogs::CMessageBoxConnect*>(box);
  if (!approval) return false;
  ui::WindowGuard alive(approval);
  // Waits for the box to become armed before clicking OK; false if it times out or the box is
  // destroyed first.
  if (!ui::testing::processUntil([&] { return !alive || approval->armed(); }, timeoutMs) || !alive) return false;
  ui::testing::click(approval->findControl("btn_ok"));
  return true;
}

bool endSessionFromThePanel(Companion& companion, int timeoutMs) {
  ui::Control* button = companion.control("btn_close", kSessionPanelTitle);
  if (!button) return false;
  // Shared with the box's action, which may outlive this call on failure.
  auto confirmed = std::make_shared<bool>(false);
  companion.whenWindowAppears(kDisconnectConfirmTitle, [confirmed](ui::WindowImplBase* box) {
    *confirmed = true;
    ui::testing::click(box->findControl("btn_ok"));
  });
  // The action is queued before the click, since the click may bring the box up and run it
  // modally.
  ui::testing::click(button);
  return companion.processUntil([&] { return *confirmed; }, timeoutMs);
}

}  // namespace e2e
