// Renders the connect window with an error and the session window with a
// picture, checks what they show, and when ZR_VIEWER_SCREENSHOT_DIR names a
// folder writes them there as PNG files (docs/screenshots/viewer-*.png come
// from this).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QTranslator>

#include "tests/viewer/app/viewer_harness.h"
#include "viewer/app/remote_view.h"
#include "viewer/app/translations.h"

namespace {

// A desktop as a PC might show it: wallpaper, a window, a panel.
std::shared_ptr<const viewer::Picture> desktopPicture(int width, int height) {
  // The image is painted in Format_RGB32, which stores each pixel as a 0xffRRGGBB word; on a
  // little-endian machine its bytes lie in B, G, R, X order.
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient wallpaper(0, 0, width, height);
  wallpaper.setColorAt(0, QColor(0x1d, 0x4e, 0x6b));
  wallpaper.setColorAt(1, QColor(0x3c, 0x8d, 0x7a));
  painter.fillRect(image.rect(), wallpaper);
  // A 40 px panel runs along the bottom. The button at x 8–97, y height-32 to height-9 is the
  // pixel the session screenshot probes.
  painter.fillRect(QRect(0, height - 40, width, 40), QColor(0x22, 0x25, 0x2b));
  painter.fillRect(QRect(8, height - 32, 90, 24), QColor(0x3a, 0x7b, 0xd5));
  const QRect window(width / 6, height / 8, width * 2 / 3, height * 2 / 3);
  // The shadow is offset 6 px and partly transparent, and is painted before the window so the
  // window covers most of it.
  painter.fillRect(window.adjusted(6, 6, 6, 6), QColor(0, 0, 0, 60));
  painter.fillRect(window, QColor(0xf7, 0xf7, 0xf5));
  painter.fillRect(QRect(window.topLeft(), QSize(window.width(), 34)), QColor(0xe2, 0xe4, 0xe8));
  painter.setPen(QColor(0x30, 0x30, 0x30));
  QFont font = painter.font();
  font.setPixelSize(16);
  painter.setFont(font);
  painter.drawText(window.adjusted(14, 8, 0, 0), QStringLiteral("Text Editor — notes.txt"));
  font.setPixelSize(18);
  painter.setFont(font);
  const char* lines[] = {"Printer on the second floor:", "  - driver installed", "  - test page printed",
                         "Next: set up the scanner"};
  // Text lines are 30 px apart, starting 70 px below the window's top.
  int y = window.top() + 70;
  for (const char* line : lines) {
    painter.drawText(window.left() + 24, y, QString::fromUtf8(line));
    y += 30;
  }
  // The painter is ended before the bits are copied, so all drawing is in the buffer.
  painter.end();

  auto picture = std::make_shared<viewer::Picture>();
  picture->width = width;
  picture->height = height;
  // The stride comes from bytesPerLine, so any row padding in the image stays consistent with the
  // copied bytes.
  picture->stride = static_cast<int>(image.bytesPerLine());
  const uchar* bits = image.constBits();
  picture->bgrx.assign(bits, bits + image.sizeInBytes());
  return picture;
}

void save(const QImage& image, const char* name) {
  const QString folder = qEnvironmentVariable("ZR_VIEWER_SCREENSHOT_DIR");
  // Without the variable, nothing is written, so the tests still run their checks.
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  EXPECT_TRUE(image.save(folder + u'/' + QString::fromUtf8(name))) << name;
}

// Whether some pixel inside |area| of |image| is the error text's red.
bool showsErrorText(const QImage& image, QRect area) {
  // The bounds are inclusive because QRect's bottom() and right() are the last row and column.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The thresholds accept any strongly red pixel, so anti-aliased edges of the text count too.
      if (c.red() > 140 && c.green() < 90 && c.blue() < 90) return true;
    }
  }
  return false;
}

QImage connectWindowWithError(test::ViewerHarness& harness) {
  viewer::ui::ConnectWindow& window = harness.connectWindow();
  // A fixed size keeps the saved screenshots the same from run to run.
  window.resize(460, 340);
  harness.requestConnect(QStringLiteral("123 456 789"), QStringLiteral("wrong"));
  // The harness's own failure path drives the red message; 2 attempts left picks the counted
  // wording.
  harness.sessions.observer()->onFailed({viewer::FailureKind::kWrongPassword, 2, -1, ""});
  test::settle();
  const QImage image = window.grab().toImage();
  // The label's geometry, relative to its parent, is the area searched for red pixels.
  const QRect message = window.messageLabel()->geometry();
  EXPECT_TRUE(showsErrorText(image, message)) << "no red error text where the message is";
  return image;
}

TEST(ScreenshotsTest, ConnectWindowWithAnError) {
  test::ViewerHarness harness;
  save(connectWindowWithError(harness), "viewer-connect.png");
}

TEST(ScreenshotsTest, ConnectWindowWithAnErrorInChinese) {
  std::unique_ptr<QTranslator> translator = viewer::ui::loadTranslator(QLocale(QStringLiteral("zh_CN")));
  ASSERT_NE(translator, nullptr);
  // The translator is installed before the harness exists, so its windows are built with Chinese
  // texts.
  QCoreApplication::installTranslator(translator.get());
  {
    test::ViewerHarness harness;
    const QImage image = connectWindowWithError(harness);
    EXPECT_EQ(harness.connectWindow().messageLabel()->text().toStdString(), "密码错误。还可以尝试 2 次。");
    save(image, "viewer-connect-zh_CN.png");
  }
  // It is removed only after the inner block has destroyed the harness, so no window outlives the
  // translator's installation.
  QCoreApplication::removeTranslator(translator.get());
}

TEST(ScreenshotsTest, ConnectWindowWhileConnecting) {
  test::ViewerHarness harness;
  viewer::ui::ConnectWindow& window = harness.connectWindow();
  window.resize(460, 340);
  harness.requestConnect(QStringLiteral("123456789"), QStringLiteral("pw"));
  harness.sessions.observer()->onStage(viewer::Stage::kWaitingForConsent);
  test::settle();
  const QImage image = window.grab().toImage();
  // The stage line's text is drawn where the label is.
  const QRect stage = window.stageLabel()->geometry();
  // The label's top-left pixel is taken as background; any pixel that differs means text was
  // drawn.
  const QImage stageArea = image.copy(stage);
  const QColor background = stageArea.pixelColor(0, 0);
  bool drawn = false;
  for (int y = 0; y < stageArea.height() && !drawn; ++y) {
    for (int x = 0; x < stageArea.width() && !drawn; ++x) drawn = stageArea.pixelColor(x, y) != background;
  }
  EXPECT_TRUE(drawn) << "the stage line is blank";
  EXPECT_TRUE(window.cancelButton()->isVisible());
  save(image, "viewer-connecting.png");
}

TEST(ScreenshotsTest, SessionWindowWithAPicture) {
  test::ViewerHarness harness;
  viewer::ui::SessionWindow* window = harness.open();
  ASSERT_NE(window, nullptr);
  window->resize(1100, 760);
  viewer::SessionObserver* core = harness.sessions.observer();
  // Two screens are reported and screen 1 is current; the second one has zero size.
  core->onScreens({{1, "DP-1", 0, 0, 1280, 800}, {2, "HDMI-1", 0, 0, 0, 0}}, 1);
  const std::shared_ptr<const viewer::Picture> picture = desktopPicture(1280, 800);
  core->onPicture(picture);
  core->onStats({29.7, 23, 845000});
  const QString file = QString::fromStdString(harness.dir.writeFile("files/setup-notes.pdf", "x").string());
  // The same file is sent twice, and the second copy's name comes back with " (1)" in onFileDone.
  window->sendFiles({file, file});
  core->onFileProgress(7, 640000, 1500000);
  core->onFileDone(8, "setup-notes (1).pdf");
  test::settle();

  const QImage image = window->grab().toImage();
  // A picture pixel seen through the window: the panel's start button.
  viewer::ui::RemoteView* view = window->remoteView();
  const QRectF shown = view->pictureRect();
  const double scale = shown.width() / 1280;
  // Picture pixel (50, 780) lies inside the panel button, which spans x 8–97 and y 768–791 in a
  // 1280x800 picture.
  const QPoint inView(static_cast<int>(shown.left() + 50 * scale), static_cast<int>(shown.top() + (800 - 20) * scale));
  const QPoint inWindow = view->mapTo(window, inView);
  // The expected value is the button's fill colour from desktopPicture, with alpha masked off.
  EXPECT_EQ(image.pixel(inWindow) & 0xffffff, 0x3a7bd5u);
  save(image, "viewer-session.png");
}

}  // namespace
