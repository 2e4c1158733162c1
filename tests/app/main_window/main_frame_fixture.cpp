/*
 * Builds a test fixture that runs a real main window over a scripted signalling client and over
 * dependency callbacks that count or record their calls. ScriptedSignalling keeps the window's
 * callbacks and message sink under one mutex. Its getMQTTConnectInfo posts ready or restricted
 * messages to that sink, and run() reports success, then blocks on a condition variable until
 * stop(). The MainFrameTest constructor points the IPC channel, settings and work area at a
 * temporary folder and fills the dependencies, so tests change them before start().
 * whenWindowAppears parks one action in a global that a helper-window timer polls every 10 ms, so
 * the action fires even inside a modal loop.
 */
#include "tests/app/main_window/main_frame_fixture.h"

#include <ctime>
#include <thread>

#include "base/ipc/ipc_channel.h"
#include "base/main_window_messages.h"
#include "ui/controls.h"
#include "ui/desktop.h"
#include "ui/messages.h"

namespace test {

// --- ScriptedSignalling ---

void ScriptedSignalling::setCallbacks(TextCallback message, TextCallback status, base::WindowMessageSink* sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  message_ = std::move(message);
  status_ = std::move(status);
  sink_ = sink;
}

bool ScriptedSignalling::attached() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the status callback is checked; a window that set just the message callback counts as not
  // attached.
  return static_cast<bool>(status_);
}

bool ScriptedSignalling::getMQTTConnectInfo(const std::string&) {
  ++infoRequests_;
  base::WindowMessageSink* sink;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The sink is copied under the lock and used after its release, so posting to the window never
    // holds mutex_.
    sink = sink_;
  }
  // restricted wins over infoSucceeds: with both set, UM_SERVICE_RESTRICTED is posted and false
  // returned.
  if (restricted.load()) {
    if (sink) sink->postWindowMessage(base::UM_SERVICE_RESTRICTED, 0, 0);
    return false;
  }
  if (!infoSucceeds.load()) return false;
  if (sink) sink->postWindowMessage(base::UM_SIGNALLING_READY, 0, 0);
  return true;
}

bool ScriptedSignalling::run() {
  ++runs_;
  if (!brokerReachable.load()) return false;
  TextCallback status;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status = status_;
  }
  if (status) status("Connect successful!");
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate also covers a stop() made before the wait starts. Resetting the flag afterwards
  // makes the next run() block again. A stop() with no run() active leaves the flag set, so the
  // next run() returns at once.
  stopped_.wait(lock, [this] { return stopRequested_; });
  stopRequested_ = false;
  return true;
}

void ScriptedSignalling::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopRequested_ = true;
  stopped_.notify_all();
}

void ScriptedSignalling::publish(std::string, std::string) {}

void ScriptedSignalling::reportStatus(const std::string& text) {
  TextCallback status;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status = status_;
  }
  ASSERT_TRUE(status) << "the window has not attached its status callback";
  // Joining the thread means the callback runs off the caller's thread yet has finished before
  // reportStatus returns.
  std::thread([status, text] { status(text); }).join();
}

// --- the window's timers during modal runs ---

namespace {

struct PendingAction {
  std::string title;
  std::function<void(ui::HWND)> act;
};
PendingAction* g_pending = nullptr;
constexpr std::uintptr_t kWatchTimer = 4711;

void watchForWindow(ui::HWND hwnd, std::uint32_t, std::uintptr_t, std::uint32_t) {
  if (!g_pending) {
    ui::killTimer(hwnd, kWatchTimer);
    return;
  }
  ui::HWND target = ui::findWindow("", g_pending->title);
  if (!target) return;
  // Ownership is taken and the global cleared before acting, so act may call whenWindowAppears
  // again without its new action being deleted.
  std::unique_ptr<PendingAction> pending(g_pending);
  g_pending = nullptr;
  ui::killTimer(hwnd, kWatchTimer);
  pending->act(target);
}

}  // namespace

// --- MainFrameTest ---

MainFrameTest::MainFrameTest() : now_(static_cast<int64_t>(std::time(nullptr))) {
  base::IpcChannel::setProgramDirectoryForTesting(dir_.path());
  settings_ = std::make_unique<settings::Settings>(dir_.path());
  ui::setWorkAreaForTesting(ui::Rect{0, 0, 1920, 1040});
  ui::setUrlOpenerForTesting([](const std::string&) { return true; });
  helper_.create(0, "helper", 0, 0);

  deps_.settings = settings_.get();
  deps_.signalling = &signalling_;
  deps_.programDirectory = dir_.path();
  deps_.hostLinks = false;
  // Every call is counted, failing ones too; only a success fills in kCode.
  deps_.registerDevice = [this](cloud::Device& device) {
    ++registrations_;
    if (!registrationSucceeds_.load()) return false;
    device.connectionCode = kCode;
    return true;
  };
  deps_.reportUsage = [this](int menuId) {
    std::lock_guard<std::mutex> lock(reportsMutex_);
    reports_.push_back(menuId);
  };
  deps_.checkVersion = [this] {
    ++versionChecks_;
    return std::optional<cloud::VersionState>();
  };
  deps_.readInstallGuid = [this] { return installGuid_; };
  deps_.now = [this] { return now_.load(); };
  deps_.stopServiceForSessionEnd = [this] { ++serviceStops_; };
  deps_.quitMessageLoop = [this] { ++loopEnds_; };
  // Short timings let retries, reconnects and tips happen within the tests' timeouts.
  deps_.timing.startRetryMs = 50;
  deps_.timing.reconnectMs = 200;
  deps_.timing.dailyCheckMs = 50;
  deps_.timing.copyTipMs = 300;
}

MainFrameTest::~MainFrameTest() {
  frame_.reset();
  delete g_pending;
  g_pending = nullptr;
  // Windows the test left open (tips, boxes) go before the next test.
  for (const char* title : {"CopyMessageBox", "ToolTip", "MessageBox"}) {
    while (ui::HWND h = ui::findWindow("", title)) {
      if (ui::WindowImplBase* w = ui::windowFromHandle(h)) {
        w->destroy();
      } else {
        // A handle with no window object would be found again and again, so the search for that
        // title stops.
        break;
      }
    }
  }
  // Events from the destroyed windows are handled before the test hooks are reset.
  ui::Application::processPendingEvents();
  ui::setUrlOpenerForTesting(nullptr);
  ui::setWorkAreaForTesting(ui::Rect{});
  base::IpcChannel::setProgramDirectoryForTesting({});
}

app::CMainFrame& MainFrameTest::start() {
  frame_ = std::make_unique<app::CMainFrame>(deps_);
  ui::HWND h = frame_->create(0, app::kMainWindowTitle, 0x10CF0000, 0x00060000, ui::CW_USEDEFAULT, ui::CW_USEDEFAULT,
                              ui::CW_USEDEFAULT, ui::CW_USEDEFAULT);
  EXPECT_NE(h, 0u);
  frame_->centerWindow();
  return *frame_;
}

app::CMainFrame& MainFrameTest::startLoggedOn() {
  start();
  EXPECT_TRUE(processUntil([this] { return secure() && visible("et_checkCode"); })) << text("lb_secureTip");
  return *frame_;
}

bool MainFrameTest::processUntil(const std::function<bool()>& condition, int timeoutMs) {
  return ui::testing::processUntil(condition, timeoutMs);
}

void MainFrameTest::processFor(int ms) { ui::testing::processEventsFor(ms); }

void MainFrameTest::whenWindowAppears(const std::string& title, std::function<void(ui::HWND)> act) {
  // A new call replaces any action not yet run.
  delete g_pending;
  g_pending = new PendingAction{title, std::move(act)};
  ui::setTimer(helper_.hwnd(), kWatchTimer, 10, watchForWindow);
}

bool MainFrameTest::pendingWindowAction() const { return g_pending != nullptr; }

ui::Control* MainFrameTest::control(const char* name) const {
  ui::Control* c = frame_->findControl(name);
  EXPECT_NE(c, nullptr) << name;
  return c;
}

std::string MainFrameTest::text(const char* name) const {
  // Unlike control(), text() and visible() tolerate a frame that was never started or was
  // destroyed.
  ui::Control* c = frame_ ? frame_->findControl(name) : nullptr;
  return c ? c->text() : std::string();
}

bool MainFrameTest::visible(const char* name) const {
  ui::Control* c = frame_ ? frame_->findControl(name) : nullptr;
  return c && c->isVisible();
}

std::vector<int> MainFrameTest::reports() {
  std::lock_guard<std::mutex> lock(reportsMutex_);
  // A copy is returned because reportUsage appends under the same lock.
  return reports_;
}

}  // namespace test
