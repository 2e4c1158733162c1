/*
 * Routes window posts from any thread to the main window through one process-wide sink, kept as a
 * shared pointer under a mutex. setMainWindowSink installs or clears it. MainPostMsg and
 * MainPostObject copy it under the lock and post through that copy, or log and drop the post when
 * none is set. CurrentMainWindowSink forwards to those functions, so it reaches whichever sink is
 * current at each post.
 */
#include "app/main_window/main_post_msg.h"

#include <mutex>

#include "base/logging.h"

namespace app {

namespace {

std::mutex g_sinkMutex;
std::shared_ptr<MainWindowSink> g_sink;  // guarded by g_sinkMutex

}  // namespace

void MainWindowSink::postWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  LOG(INFO) << "MainPostMsg" << message;
  poster_.postWindowMessage(message, wParam, lParam);
}

bool MainWindowSink::postWindowObject(uint32_t message, uintptr_t wParam, std::unique_ptr<base::MessageObject> object) {
  LOG(INFO) << "MainPostMsg" << message;
  if (poster_.postWindowObject(message, wParam, std::move(object))) return true;
  LOG(WARNING) << "MainPostMsg" << message << ": the main window is gone; what it carried is freed";
  return false;
}

void setMainWindowSink(std::shared_ptr<MainWindowSink> sink) {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  g_sink = std::move(sink);
}

std::shared_ptr<MainWindowSink> mainWindowSink() {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  // Returns a copy, so a caller keeps the sink alive for its whole post even if another thread
  // clears or replaces it meanwhile.
  return g_sink;
}

void MainPostMsg(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // The lock is already released here, so a slow post never holds up setMainWindowSink or other
  // posting threads.
  if (std::shared_ptr<MainWindowSink> sink = mainWindowSink()) {
    sink->postWindowMessage(message, wParam, lParam);
  } else {
    LOG(WARNING) << "MainPostMsg" << message << ": no main window";
  }
}

bool MainPostObject(uint32_t message, uintptr_t wParam, std::unique_ptr<base::MessageObject> object) {
  if (std::shared_ptr<MainWindowSink> sink = mainWindowSink()) {
    return sink->postWindowObject(message, wParam, std::move(object));
  }
  LOG(WARNING) << "MainPostMsg" << message << ": no main window; what it carried is freed";
  return false;
}

void CurrentMainWindowSink::postWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  MainPostMsg(message, wParam, lParam);
}

bool CurrentMainWindowSink::postWindowObject(uint32_t message, uintptr_t wParam,
                                             std::unique_ptr<base::MessageObject> object) {
  return MainPostObject(message, wParam, std::move(object));
}

}  // namespace app
