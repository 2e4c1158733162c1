// The Qt application under ui::Application, and the UI thread's side of the
// backend: the task queue, WM_QUIT, nested loops, the end of the session
// (SIGTERM, SIGHUP, SIGINT, a lost display) and screen changes.
#include "ui/application.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QSessionManager>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/logging.h"
#include "ui/backend.h"
#include "ui/messages.h"
#include "ui/qt/qt_helpers.h"
#include "ui/runtime_dir.h"
#include "ui/window_registry.h"

namespace ui {

// Qt's event queue orders a posted task before its run, but Qt is not built
// with ThreadSanitizer, which cannot see the queue's lock: the hand-over is
// told to it, so the task's captures do not read as races in TSan builds.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define ZR_HANDED_OVER(address) __tsan_release(address)
#define ZR_TAKEN_OVER(address) __tsan_acquire(address)
#else
#define ZR_HANDED_OVER(address) static_cast<void>(address)
#define ZR_TAKEN_OVER(address) static_cast<void>(address)
#endif

namespace {

// --- the UI thread's queue ---

constexpr QEvent::Type kTaskEvent = static_cast<QEvent::Type>(QEvent::User + 71);

class TaskEvent : public QEvent {
 public:
  explicit TaskEvent(std::function<void()> task) : QEvent(kTaskEvent), task(std::move(task)) {}
  std::function<void()> task;  // dropped unrun with the event when the application ends
};

class Dispatcher : public QObject {
 protected:
  void customEvent(QEvent* e) override {
    ZR_TAKEN_OVER(e);
    if (e->type() != kTaskEvent) return;
    auto task = std::move(static_cast<TaskEvent*>(e)->task);
    task();
  }
};

std::mutex g_mutex;  // guards g_dispatcher and g_uiThread
Dispatcher* g_dispatcher = nullptr;
std::thread::id g_uiThread;

// Message loops running on the UI thread now (the main loop and modal runs).
int g_loopDepth = 0;
std::optional<int> g_pendingQuit;

struct LoopScope {
  LoopScope() { ++g_loopDepth; }
  ~LoopScope() { --g_loopDepth; }
};

class QtModalLoop : public backend::ModalLoop {
 public:
  void run() override {
    LoopScope scope;
    loop_.exec();
  }
  void quit() override { loop_.exit(0); }

 private:
  QEventLoop loop_;
};

// --- SIGTERM, SIGHUP, SIGINT and a lost display as the end of the session ---

// Every way the session can take the program away ends it the same way: the
// windows hear WM_QUERYENDSESSION (the main window stops the host service) and
// the loop ends. SIGHUP is the terminal or the session going, SIGINT a Ctrl+C.
constexpr int kSessionEndSignals[] = {SIGTERM, SIGHUP, SIGINT};

int g_signalPipe[2] = {-1, -1};

void onSessionEndSignal(int signal) {
  char c = static_cast<char>(signal);
  if (g_signalPipe[1] >= 0) {
    ssize_t n = ::write(g_signalPipe[1], &c, 1);
    (void)n;
  }
}

void endSession();

// Qt's window-system plugins report a lost connection with a warning and then
// exit the process at once; the warning is the last moment to end the session
// in order.
constexpr std::string_view kDisplayLostMessages[] = {"The X11 connection broke", "The Wayland connection broke"};
QtMessageHandler g_previousMessageHandler = nullptr;
bool g_endingForLostDisplay = false;

// Hands a message on to the handler that was there before ours.
void passOn(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (g_previousMessageHandler) {
    g_previousMessageHandler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
}

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  passOn(type, context, message);
  if (type != QtWarningMsg || g_endingForLostDisplay || !backend::isUiThread()) return;
  const std::string text = message.toStdString();
  for (std::string_view lost : kDisplayLostMessages) {
    if (text.rfind(lost, 0) != 0) continue;
    g_endingForLostDisplay = true;
    LOG(WARNING) << "the display is gone (" << text.substr(0, 200) << "): the desktop session ends";
    endSession();
    return;
  }
}

// While the QApplication is made: a window system that cannot be reached is
// a fatal message to Qt, which would abort; the program ends with a log line
// and exit code 1 instead (nothing else has started yet).
void onQtMessageWhileStarting(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    passOn(type, context, message);
    return;
  }
  // Qt's text runs over several lines; its first says what failed.
  const std::string text = message.toStdString();
  LOG(ERROR) << "the window system cannot be used (" << text.substr(0, std::min<size_t>(text.find('\n'), 300))
             << "); exiting";
  ::_exit(kExitNoDisplay);
}

void endSession() {
  LOG(INFO) << "Desktop session ends: WM_QUERYENDSESSION to every window";
  for (HWND h : topLevelWindows()) sendMessage(h, WM_QUERYENDSESSION, 0, 0);
  // The session ends whatever the windows answered; the loop ends so the
  // program can shut down in order.
  postQuitMessage(0);
}

int g_argc = 1;
char g_arg0[] = "ZentriRemoteLite";
char* g_argv[] = {g_arg0, nullptr};

}  // namespace

namespace backend {

bool applicationExists() {
  std::lock_guard lock(g_mutex);
  return g_dispatcher != nullptr;
}

bool isUiThread() {
  std::lock_guard lock(g_mutex);
  return g_dispatcher && std::this_thread::get_id() == g_uiThread;
}

bool postToUiThread(std::function<void()> task) {
  std::lock_guard lock(g_mutex);
  if (!g_dispatcher) return false;
  auto* event = new TaskEvent(std::move(task));
  ZR_HANDED_OVER(event);
  QCoreApplication::postEvent(g_dispatcher, event);
  return true;
}

void quitLoops(int code) {
  // With no loop running, the quit waits for the next run() (as WM_QUIT
  // waits in the queue on Windows); Qt would end every later nested loop at
  // once instead.
  if (g_loopDepth > 0) {
    QCoreApplication::exit(code);
  } else {
    g_pendingQuit = code;
  }
}

std::unique_ptr<ModalLoop> createModalLoop() { return std::make_unique<QtModalLoop>(); }

}  // namespace backend

// --- Application ---

struct ApplicationState {
  std::unique_ptr<QApplication> app;
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<QSocketNotifier> sigtermNotifier;  // the session-end signals' pipe
  struct sigaction oldActions[std::size(kSessionEndSignals)]{};
};

Application::Application() : state_(std::make_unique<ApplicationState>()) { init(g_argc, g_argv); }

Application::Application(int& argc, char** argv) : state_(std::make_unique<ApplicationState>()) { init(argc, argv); }

void Application::init(int& argc, char** argv) {
  CHECK(!exists()) << "one ui::Application at a time";
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    // Qt wants a private runtime folder; use the one a second start of the
    // program also finds the published window in.
    std::filesystem::path dir = runtimeDirectory();
    if (!dir.empty()) ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 0);
  }
  QApplication* qapp = qobject_cast<QApplication*>(QApplication::instance());
  if (!qapp) {
    g_previousMessageHandler = qInstallMessageHandler(onQtMessageWhileStarting);
    state_->app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(g_previousMessageHandler);
    qapp = state_->app.get();
  }
  g_endingForLostDisplay = false;
  g_previousMessageHandler = qInstallMessageHandler(onQtMessage);
  QGuiApplication::setQuitOnLastWindowClosed(false);
  state_->dispatcher = std::make_unique<Dispatcher>();
  {
    std::lock_guard lock(g_mutex);
    g_dispatcher = state_->dispatcher.get();
    g_uiThread = std::this_thread::get_id();
  }
  QObject::connect(qapp, &QGuiApplication::commitDataRequest, state_->dispatcher.get(),
                   [](QSessionManager&) { endSession(); });
  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    state_->sigtermNotifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(state_->sigtermNotifier.get(), &QSocketNotifier::activated, state_->dispatcher.get(), [] {
      char buf[16];
      int signal = 0;
      for (ssize_t n; (n = ::read(g_signalPipe[0], buf, sizeof buf)) > 0;) signal = buf[n - 1];
      LOG(INFO) << "signal " << signal << ": the end of the desktop session";
      endSession();
    });
    struct sigaction sa {};
    sa.sa_handler = onSessionEndSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSessionEndSignals); ++i) {
      ::sigaction(kSessionEndSignals[i], &sa, &state_->oldActions[i]);
    }
  }
  // A change of the screens' layout is WM_DISPLAYCHANGE for every window.
  auto displayChanged = [] {
    for (HWND h : topLevelWindows()) sendMessage(h, WM_DISPLAYCHANGE, 0, 0);
  };
  auto watchScreen = [this, displayChanged](QScreen* screen) {
    QObject::connect(screen, &QScreen::availableGeometryChanged, state_->dispatcher.get(), displayChanged);
  };
  for (QScreen* screen : QGuiApplication::screens()) watchScreen(screen);
  QObject::connect(qapp, &QGuiApplication::screenAdded, state_->dispatcher.get(),
                   [watchScreen, displayChanged](QScreen* s) {
                     watchScreen(s);
                     displayChanged();
                   });
  QObject::connect(qapp, &QGuiApplication::primaryScreenChanged, state_->dispatcher.get(), displayChanged);
  QApplication::setFont(makeFont(FontInfo{}));
}

Application::~Application() {
  qInstallMessageHandler(g_previousMessageHandler);
  g_previousMessageHandler = nullptr;
  if (state_->sigtermNotifier) {
    for (size_t i = 0; i < std::size(kSessionEndSignals); ++i) {
      ::sigaction(kSessionEndSignals[i], &state_->oldActions[i], nullptr);
    }
    state_->sigtermNotifier.reset();
    ::close(g_signalPipe[0]);
    ::close(g_signalPipe[1]);
    g_signalPipe[0] = g_signalPipe[1] = -1;
  }
  {
    std::lock_guard lock(g_mutex);
    g_dispatcher = nullptr;
    g_uiThread = std::thread::id();
  }
  // Pending tasks are dropped with the dispatcher; waiting senders get 0.
  state_->dispatcher.reset();
  g_pendingQuit.reset();
  if (state_->app) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state_->app.reset();
  }
}

int Application::run() {
  if (auto q = std::exchange(g_pendingQuit, std::nullopt)) return *q;
  LoopScope scope;
  return QApplication::exec();
}

void Application::processPendingEvents() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool Application::displayConfigured() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

bool Application::isUiThread() { return backend::isUiThread(); }

bool Application::exists() { return backend::applicationExists(); }

void Application::endDesktopSession() { endSession(); }

}  // namespace ui
