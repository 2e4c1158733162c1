#include "ui/messages.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include "ui/backend.h"
#include "ui/window.h"
#include "ui/window_registry.h"
#include "ui/window_state.h"

namespace ui {

namespace {

LRESULT deliver(HWND hwnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  WindowImplBase* window = registeredWindow(hwnd);
  if (!window) return 0;
  DispatchScope scope(window->state());
  return window->handleMessage(msg, wParam, lParam);  // may delete the window
}

// The answer a waiting sender gets. A send that is dropped unrun (the
// application ended) answers 0, so no sender waits forever.
class Reply {
 public:
  ~Reply() {
    if (!given_) promise_.set_value(0);
  }
  void give(LRESULT r) {
    given_ = true;
    promise_.set_value(r);
  }
  std::future<LRESULT> future() { return promise_.get_future(); }

 private:
  std::promise<LRESULT> promise_;
  bool given_ = false;
};

// Runs |task| on the UI thread: now when called there, else queued.
template <class F>
void onUiThread(F&& task) {
  if (backend::isUiThread()) {
    task();
  } else {
    backend::postToUiThread(std::forward<F>(task));
  }
}

std::uint32_t tickCount() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace

bool isWindow(HWND hwnd) { return isRegisteredWindow(hwnd); }

WindowImplBase* windowFromHandle(HWND hwnd) { return registeredWindow(hwnd); }

HWND findWindow(std::string_view className, std::string_view title) { return findRegisteredWindow(className, title); }

bool postMessage(HWND hwnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  if (hwnd == 0) {
    if (msg != WM_QUIT) return false;
    return backend::postToUiThread([code = static_cast<int>(wParam)] { backend::quitLoops(code); });
  }
  if (!isWindow(hwnd)) return false;
  return backend::postToUiThread([=] { deliver(hwnd, msg, wParam, lParam); });
}

bool postOwnedMessage(HWND hwnd, std::uint32_t msg, WPARAM wParam, std::unique_ptr<base::MessageObject> object) {
  if (hwnd == 0 || !isWindow(hwnd)) return false;
  // The queued task owns the object (a task must be copyable, hence shared):
  // it goes with the task, after the handler ran or when the task is dropped.
  std::shared_ptr<base::MessageObject> owned(std::move(object));
  return backend::postToUiThread(
      [hwnd, msg, wParam, owned] { deliver(hwnd, msg, wParam, owned ? owned->lParam() : 0); });
}

void postQuitMessage(int exitCode) { postMessage(0, WM_QUIT, static_cast<WPARAM>(exitCode), 0); }

LRESULT sendMessage(HWND hwnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  if (backend::isUiThread()) return deliver(hwnd, msg, wParam, lParam);
  if (!isWindow(hwnd)) return 0;
  auto reply = std::make_shared<Reply>();
  std::future<LRESULT> answer = reply->future();
  backend::postToUiThread([=] { reply->give(deliver(hwnd, msg, wParam, lParam)); });
  reply.reset();  // only the queued task holds it now
  return answer.get();
}

void windowTimerFired(HWND hwnd, std::uintptr_t id) {
  WindowImplBase* window = registeredWindow(hwnd);
  if (!window) return;
  WindowState* s = window->state();
  auto it = s->timers.find(id);
  if (it == s->timers.end()) return;
  TimerProc proc = it->second;
  DispatchScope scope(s);
  if (proc) {
    proc(hwnd, WM_TIMER, id, tickCount());
  } else {
    window->handleMessage(WM_TIMER, id, 0);
  }
}

bool setTimer(HWND hwnd, std::uintptr_t id, std::uint32_t elapseMs, TimerProc proc) {
  if (!isWindow(hwnd)) return false;
  onUiThread([hwnd, id, elapseMs, proc] {
    WindowImplBase* window = registeredWindow(hwnd);
    if (!window || !window->state()->native) return;
    window->state()->timers[id] = proc;
    // Windows raises anything shorter to USER_TIMER_MINIMUM (10 ms).
    window->state()->native->setTimer(id, std::clamp<std::uint32_t>(elapseMs, 10, 0x7FFFFFFF));
  });
  return true;
}

bool killTimer(HWND hwnd, std::uintptr_t id) {
  if (!isWindow(hwnd)) return false;
  onUiThread([hwnd, id] {
    WindowImplBase* window = registeredWindow(hwnd);
    if (!window || !window->state()->native) return;
    window->state()->timers.erase(id);
    window->state()->native->killTimer(id);
  });
  return true;
}

bool showWindow(HWND hwnd, int cmd) {
  if (!isWindow(hwnd)) return false;
  onUiThread([hwnd, cmd] {
    if (WindowImplBase* window = registeredWindow(hwnd)) {
      DispatchScope scope(window->state());
      window->showWindow(cmd);
    }
  });
  return true;
}

}  // namespace ui
