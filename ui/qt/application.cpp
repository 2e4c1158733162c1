#include "ui/application.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSessionManager>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>
#include <atomic>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/logging.h"
#include "ui/messages.h"
#include "ui/published_window.h"
#include "ui/qt/internal.h"

namespace ui {

namespace {

// --- the UI thread's dispatcher ---

constexpr QEvent::Type kMessageEvent = static_cast<QEvent::Type>(QEvent::User + 71);

struct SendSlot {
  std::promise<LRESULT> promise;
};

class MessageEvent : public QEvent {
 public:
  MessageEvent(HWND h, std::uint32_t m, WPARAM w, LPARAM l, std::shared_ptr<SendSlot> slot = nullptr)
      : QEvent(kMessageEvent), hwnd(h), msg(m), wParam(w), lParam(l), reply(std::move(slot)) {}
  ~MessageEvent() override {
    // Dropped undelivered (the loop ended): the sender must not wait forever.
    if (reply) reply->promise.set_value(0);
  }
  HWND hwnd;
  std::uint32_t msg;
  WPARAM wParam;
  LPARAM lParam;
  std::shared_ptr<SendSlot> reply;
};

std::optional<int>& pendingQuit() {
  static std::optional<int> q;
  return q;
}

LRESULT deliver(HWND h, std::uint32_t msg, WPARAM w, LPARAM l) {
  WindowImplBase* win = windowFromHandle(h);
  if (!win) return 0;
  return win->handleMessage(msg, w, l);
}

class Dispatcher : public QObject {
 protected:
  void customEvent(QEvent* e) override {
    if (e->type() != kMessageEvent) return;
    auto* m = static_cast<MessageEvent*>(e);
    if (m->hwnd == 0 && m->msg == WM_QUIT) {
      // With no loop running, the quit waits for the next run() (as WM_QUIT
      // waits in the queue on Windows); Qt would end every later nested
      // loop at once instead.
      if (loopDepth() > 0) {
        QCoreApplication::exit(static_cast<int>(m->wParam));
      } else {
        pendingQuit() = static_cast<int>(m->wParam);
      }
      return;
    }
    LRESULT r = deliver(m->hwnd, m->msg, m->wParam, m->lParam);
    if (m->reply) {
      m->reply->promise.set_value(r);
      m->reply.reset();
    }
  }
};

std::mutex g_mutex;  // guards g_dispatcher and g_uiThread
Dispatcher* g_dispatcher = nullptr;
std::thread::id g_uiThread;
QApplication* g_qapp = nullptr;

// --- the window registry ---

struct Entry {
  WindowImplBase* window;
  std::string className;
  std::string title;
};

std::mutex g_registryMutex;
std::map<HWND, Entry>& registry() {
  static auto* r = new std::map<HWND, Entry>;
  return *r;
}
HWND g_nextHandle = 0x10000;

// --- SIGTERM as the end of the session ---

int g_signalPipe[2] = {-1, -1};

void onSigterm(int) {
  char c = 1;
  if (g_signalPipe[1] >= 0) {
    ssize_t n = ::write(g_signalPipe[1], &c, 1);
    (void)n;
  }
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

HWND registerWindow(WindowImplBase* w, const std::string& className, const std::string& title) {
  std::lock_guard lock(g_registryMutex);
  HWND h = ++g_nextHandle;
  registry()[h] = Entry{w, className, title};
  return h;
}

void updateWindowTitle(HWND h, const std::string& title) {
  std::lock_guard lock(g_registryMutex);
  auto it = registry().find(h);
  if (it != registry().end()) it->second.title = title;
}

void unregisterWindow(HWND h) {
  std::lock_guard lock(g_registryMutex);
  registry().erase(h);
}

std::vector<HWND> topLevelWindows() {
  std::lock_guard lock(g_registryMutex);
  std::vector<HWND> out;
  for (auto& [h, e] : registry()) out.push_back(h);
  return out;
}

QObject* dispatcher() { return g_dispatcher; }

int& loopDepth() {
  static int depth = 0;
  return depth;
}

// --- messages.h ---

bool isWindow(HWND hwnd) {
  std::lock_guard lock(g_registryMutex);
  return hwnd != 0 && registry().count(hwnd) != 0;
}

WindowImplBase* windowFromHandle(HWND hwnd) {
  std::lock_guard lock(g_registryMutex);
  auto it = registry().find(hwnd);
  return it == registry().end() ? nullptr : it->second.window;
}

HWND findWindow(std::string_view className, std::string_view title) {
  std::lock_guard lock(g_registryMutex);
  for (auto& [h, e] : registry()) {
    if (!className.empty() && e.className != className) continue;
    if (!title.empty() && e.title != title) continue;
    return h;
  }
  return 0;
}

bool postMessage(HWND hwnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  if (hwnd != 0 && !isWindow(hwnd)) return false;
  std::lock_guard lock(g_mutex);
  if (!g_dispatcher) return false;
  QCoreApplication::postEvent(g_dispatcher, new MessageEvent(hwnd, msg, wParam, lParam));
  return true;
}

void postQuitMessage(int exitCode) { postMessage(0, WM_QUIT, static_cast<WPARAM>(exitCode), 0); }

LRESULT sendMessage(HWND hwnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  if (Application::isUiThread()) return deliver(hwnd, msg, wParam, lParam);
  if (!isWindow(hwnd)) return 0;
  auto slot = std::make_shared<SendSlot>();
  auto future = slot->promise.get_future();
  {
    std::lock_guard lock(g_mutex);
    if (!g_dispatcher) return 0;
    QCoreApplication::postEvent(g_dispatcher, new MessageEvent(hwnd, msg, wParam, lParam, slot));
  }
  return future.get();
}

namespace {

// Runs |f| on the UI thread: now when called there, else queued.
template <class F>
void onUiThread(F&& f) {
  if (Application::isUiThread()) {
    f();
    return;
  }
  std::lock_guard lock(g_mutex);
  if (g_dispatcher) QMetaObject::invokeMethod(g_dispatcher, std::forward<F>(f), Qt::QueuedConnection);
}

void fireTimer(HWND hwnd, std::uintptr_t id) {
  WindowImplBase* w = windowFromHandle(hwnd);
  if (!w) return;
  auto& timers = w->state()->timers;
  auto it = timers.find(id);
  if (it == timers.end()) return;
  TimerProc proc = it->second.proc;
  auto ms = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
  if (proc) {
    proc(hwnd, WM_TIMER, id, ms);
  } else {
    w->handleMessage(WM_TIMER, id, 0);
  }
}

}  // namespace

bool setTimer(HWND hwnd, std::uintptr_t id, std::uint32_t elapseMs, TimerProc proc) {
  if (!isWindow(hwnd)) return false;
  onUiThread([hwnd, id, elapseMs, proc] {
    WindowImplBase* w = windowFromHandle(hwnd);
    if (!w) return;
    TimerEntry& e = w->state()->timers[id];
    if (!e.timer) {
      e.timer = std::make_unique<QTimer>();
      QObject::connect(e.timer.get(), &QTimer::timeout, e.timer.get(), [hwnd, id] { fireTimer(hwnd, id); });
    }
    e.proc = proc;
    e.timer->start(static_cast<int>(std::min<std::uint32_t>(std::max<std::uint32_t>(elapseMs, 10), 0x7FFFFFFF)));
  });
  return true;
}

bool killTimer(HWND hwnd, std::uintptr_t id) {
  if (!isWindow(hwnd)) return false;
  onUiThread([hwnd, id] {
    WindowImplBase* w = windowFromHandle(hwnd);
    if (!w) return;
    auto& timers = w->state()->timers;
    auto it = timers.find(id);
    if (it == timers.end()) return;
    // The timer may be the one firing now: stop it and let Qt free it later.
    it->second.timer->stop();
    it->second.timer.release()->deleteLater();
    timers.erase(it);
  });
  return true;
}

bool showWindow(HWND hwnd, int cmd) {
  if (!isWindow(hwnd)) return false;
  onUiThread([hwnd, cmd] {
    if (WindowImplBase* w = windowFromHandle(hwnd)) w->showWindow(cmd);
  });
  return true;
}

// --- Application ---

struct ApplicationState {
  std::unique_ptr<QApplication> app;
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<QSocketNotifier> sigtermNotifier;
  struct sigaction oldAction {};
  bool ownsApp = false;
};

Application::Application() : state_(std::make_unique<ApplicationState>()) { init(g_argc, g_argv); }

Application::Application(int& argc, char** argv) : state_(std::make_unique<ApplicationState>()) { init(argc, argv); }

void Application::init(int& argc, char** argv) {
  CHECK(!exists()) << "one ui::Application at a time";
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    // Qt wants a private runtime folder; use the one a second start of the
    // program also finds the published window in.
    std::filesystem::path dir = publishDirectory();
    if (!dir.empty()) ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 0);
  }
  if (QApplication::instance()) {
    g_qapp = qobject_cast<QApplication*>(QApplication::instance());
  } else {
    state_->app = std::make_unique<QApplication>(argc, argv);
    g_qapp = state_->app.get();
  }
  QGuiApplication::setQuitOnLastWindowClosed(false);
  state_->dispatcher = std::make_unique<Dispatcher>();
  {
    std::lock_guard lock(g_mutex);
    g_dispatcher = state_->dispatcher.get();
    g_uiThread = std::this_thread::get_id();
  }
  QObject::connect(g_qapp, &QGuiApplication::commitDataRequest, state_->dispatcher.get(),
                   [](QSessionManager&) { endSession(); });
  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    state_->sigtermNotifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(state_->sigtermNotifier.get(), &QSocketNotifier::activated, state_->dispatcher.get(), [] {
      char buf[16];
      while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
      }
      endSession();
    });
    struct sigaction sa {};
    sa.sa_handler = onSigterm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, &state_->oldAction);
  }
  // A change of the screens' layout is WM_DISPLAYCHANGE for every window.
  auto displayChanged = [] {
    for (HWND h : topLevelWindows()) sendMessage(h, WM_DISPLAYCHANGE, 0, 0);
  };
  auto watchScreen = [this, displayChanged](QScreen* screen) {
    QObject::connect(screen, &QScreen::availableGeometryChanged, state_->dispatcher.get(), displayChanged);
  };
  for (QScreen* screen : QGuiApplication::screens()) watchScreen(screen);
  QObject::connect(g_qapp, &QGuiApplication::screenAdded, state_->dispatcher.get(),
                   [watchScreen, displayChanged](QScreen* s) {
                     watchScreen(s);
                     displayChanged();
                   });
  QObject::connect(g_qapp, &QGuiApplication::primaryScreenChanged, state_->dispatcher.get(), displayChanged);
  QFont f = makeFont(FontInfo{"", 12, false, false, false});
  QApplication::setFont(f);
}

Application::~Application() {
  if (state_->sigtermNotifier) {
    ::sigaction(SIGTERM, &state_->oldAction, nullptr);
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
  // Pending posts are dropped with the dispatcher; waiting senders get 0.
  state_->dispatcher.reset();
  if (state_->app) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state_->app.reset();
  }
  g_qapp = nullptr;
}

int Application::run() {
  if (auto q = std::exchange(pendingQuit(), std::nullopt)) return *q;
  LoopScope scope;
  return QApplication::exec();
}

void Application::processPendingEvents() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool Application::isUiThread() {
  std::lock_guard lock(g_mutex);
  return g_dispatcher && std::this_thread::get_id() == g_uiThread;
}

bool Application::exists() {
  std::lock_guard lock(g_mutex);
  return g_dispatcher != nullptr;
}

}  // namespace ui
