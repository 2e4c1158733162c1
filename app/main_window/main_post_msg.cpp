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

void setMainWindowSink(std::shared_ptr<MainWindowSink> sink) {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  g_sink = std::move(sink);
}

std::shared_ptr<MainWindowSink> mainWindowSink() {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  return g_sink;
}

void MainPostMsg(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (std::shared_ptr<MainWindowSink> sink = mainWindowSink()) {
    sink->postWindowMessage(message, wParam, lParam);
  } else {
    LOG(WARNING) << "MainPostMsg" << message << ": no main window";
  }
}

}  // namespace app
