#include "ui/screen_info.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <QThread>
#include <chrono>
#include <future>
#include <memory>

namespace ui {

namespace {

// On the GUI thread only.
std::string screenSizeText() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  QSize size = screen->geometry().size();
  if (size.isEmpty()) return {};
  return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

}  // namespace

std::string primaryScreenSizeText() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !qobject_cast<QGuiApplication*>(app)) return {};
  if (QThread::currentThread() == app->thread()) return screenSizeText();

  // Shared with the posted call, which may run after this thread gave up.
  auto answer = std::make_shared<std::promise<std::string>>();
  std::future<std::string> result = answer->get_future();
  bool posted = QMetaObject::invokeMethod(
      app, [answer] { answer->set_value(screenSizeText()); }, Qt::QueuedConnection);
  if (!posted || result.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return {};
  try {
    return result.get();
  } catch (const std::future_error&) {  // the call was dropped with the application
    return {};
  }
}

}  // namespace ui
