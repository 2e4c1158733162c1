/*
 * Drives a real ViewerApp as a user and a core would. The constructor builds the config under a
 * temporary folder and the app over FakeSessions' factory; requestConnect types into the connect
 * window and clicks Connect, and open then plays the core reporting the session open and waits for
 * the session window to become active. settle pumps the UI thread's queue so bridged observer
 * calls and deferred deletions land before a test checks, and makePicture builds BGRX pictures
 * with padded rows.
 */
#include "tests/viewer/app/viewer_harness.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace test {

ViewerHarness::ViewerHarness() {
  // Made before the app, which is handed *config.
  config = std::make_unique<viewer::ui::ViewerConfig>(dir.path() / "viewer");
  app = std::make_unique<viewer::ui::ViewerApp>(*config, sessions.factory());
  app->show();
  settle();
}

ViewerHarness::~ViewerHarness() {
  // The app goes first and is settled while sessions and config still exist, so its deferred
  // deletions run against live objects.
  app.reset();
  settle();
}

void ViewerHarness::requestConnect(const QString& code, const QString& password) {
  viewer::ui::ConnectWindow& window = connectWindow();
  // keyClicks appends to the text already there, so each field is cleared first.
  window.codeEdit()->clear();
  QTest::keyClicks(window.codeEdit(), code);
  window.passwordEdit()->clear();
  QTest::keyClicks(window.passwordEdit(), password);
  QTest::mouseClick(window.connectButton(), Qt::LeftButton);
  settle();
}

viewer::ui::SessionWindow* ViewerHarness::open(const QString& code) {
  requestConnect(code, QStringLiteral("secret-pw"));
  EXPECT_NE(sessions.observer(), nullptr) << "Connect made no session";
  // Without a session there is nothing to report open; the EXPECT above already records the
  // failure.
  if (!sessions.observer()) return nullptr;
  sessions.observer()->onOpened();
  settle();
  viewer::ui::SessionWindow* window = app->sessionWindow();
  EXPECT_NE(window, nullptr);
  if (window) {
    window->activateWindow();
    // Waits for activation so key and focus events a test sends reach this window.
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
  }
  return window;
}

void settle() {
  // Three rounds because delivering one event may post more, such as a bridged end that deletes a
  // window; a chain longer than three rounds is not drained.
  for (int round = 0; round < 3; ++round) {
    QCoreApplication::sendPostedEvents();
    // processEvents alone does not run deleteLater deletions outside an event loop; this pass
    // does.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

std::shared_ptr<const viewer::Picture> makePicture(int width, int height,
                                                   const std::function<uint32_t(int, int)>& color, int padding) {
  auto picture = std::make_shared<viewer::Picture>();
  picture->width = width;
  picture->height = height;
  // For example width 3 with the default padding 16 gives a stride of 28: 12 pixel bytes, then 16
  // spare.
  picture->stride = width * 4 + padding;
  // The spare bytes are filled with 0xee, so any reading of the padding shows a non-zero pattern.
  picture->bgrx.assign(static_cast<size_t>(picture->stride) * static_cast<size_t>(height), 0xee);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t rgb = color(x, y);
      uint8_t* pixel = picture->bgrx.data() + static_cast<size_t>(y) * picture->stride + static_cast<size_t>(x) * 4;
      // 0xRRGGBB is stored blue, green, red, then the unused byte.
      pixel[0] = rgb & 0xff;
      pixel[1] = (rgb >> 8) & 0xff;
      pixel[2] = (rgb >> 16) & 0xff;
      pixel[3] = 0;  // the unused byte, as a decoder may leave it
    }
  }
  return picture;
}

}  // namespace test
