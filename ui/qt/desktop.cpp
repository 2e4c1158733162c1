#include "ui/desktop.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QScreen>
#include <QUrl>

#include "ui/messages.h"
#include "ui/qt/qt_helpers.h"
#include "ui/window.h"
#include "ui/window_state.h"

namespace ui {

namespace {

Rect g_testArea;
UrlOpener& urlOpener() {
  static auto* f = new UrlOpener;
  return *f;
}

}  // namespace

Rect workArea() {
  if (!g_testArea.empty()) return g_testArea;
  QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return Rect{0, 0, 1024, 768};
  QRect g = s->availableGeometry();
  return Rect{g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
}

void setWorkAreaForTesting(Rect area) { g_testArea = area; }

void flashWindow(HWND hwnd, bool start) {
  WindowImplBase* w = windowFromHandle(hwnd);
  if (!w || !w->state()->native) return;
  // The desktop stops asking for attention by itself once the window is
  // activated, which is what FLASHW_STOP is used for.
  if (start) w->state()->native->alert();
}

bool setClipboardText(std::string_view text) {
  QClipboard* c = QGuiApplication::clipboard();
  if (!c) return false;
  c->setText(qs(text));
  return true;
}

std::string clipboardText() {
  QClipboard* c = QGuiApplication::clipboard();
  return c ? us(c->text()) : std::string();
}

bool openUrl(std::string_view url) {
  std::string u(url);
  if (urlOpener()) return urlOpener()(u);
  QUrl q(qs(u), QUrl::StrictMode);
  // Only web pages: a page address must never start a program or open a file.
  if (!q.isValid() || (q.scheme() != "https" && q.scheme() != "http")) return false;
  return QDesktopServices::openUrl(q);
}

void setUrlOpenerForTesting(UrlOpener opener) { urlOpener() = std::move(opener); }

}  // namespace ui
