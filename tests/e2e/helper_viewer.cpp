/*
 * Builds the helper's viewer in this process from the PC's settings, then drives it as a user
 * would and samples what it paints. The constructor writes a viewer settings store and a
 * viewer.conf, reads them back through ViewerConfig, and hands ViewerApp a factory that makes each
 * ViewerSession from those same values. The connect helpers type keys and click through the
 * connect window. The free functions map PC pixels to view coordinates and compare the colours
 * shown.
 */
#include "tests/e2e/helper_viewer.h"

#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "dialogs/file_recv_details.h"
#include "settings/settings.h"
#include "tests/e2e/companion.h"
#include "ui/controls.h"
#include "viewer/app/connect_window.h"
#include "viewer/app/remote_view.h"
#include "viewer/app/viewer_app.h"
#include "viewer/app/viewer_config.h"
#include "viewer/core/viewer_session.h"
#include "viewer/core/viewer_settings_store.h"

namespace e2e {

HelperViewer::HelperViewer(const settings::Settings& pc, const std::filesystem::path& folder,
                           const std::string& deviceName, const std::string& routerAddress) {
  std::filesystem::create_directories(folder);
  {
    // The store lives only in this block, so it is released before ViewerConfig below opens the
    // same folder.
    std::unique_ptr<settings::Settings> store = viewer::openViewerSettings(folder);
    store->setCloudEndpoint(pc.getCloudEndpoint());
    store->setCloudLogEndpoint(pc.getCloudLogEndpoint());
    // The key and CA paths are resolved against the PC's program folder, so the viewer, which
    // reads a different folder, still gets paths that point at the PC's files.
    store->setCloudPublicKeyFile(pc.resolveProgramPath(pc.getCloudPublicKeyFile()).string());
    store->setCloudResponseKey(pc.getCloudResponseKey());
    store->setCloudReportKey(pc.getCloudReportKey());
    store->setCloudCaFile(pc.resolveProgramPath(pc.getCloudCaFile()).string());
  }
  std::ofstream(folder / "viewer.conf") << "[Viewer]\nDeviceName=" << deviceName << "\nRouter=" << routerAddress
                                        << "\n";
  config_ = std::make_unique<viewer::ui::ViewerConfig>(folder);
  viewer::ViewerSettings settings;
  settings.settingsDir = folder;
  settings.deviceName = config_->deviceName().toStdString();
  settings.routerOverride = config_->router().toStdString();
  // The factory captures the settings by value, so every session the app makes sees the folder,
  // device name and router read here.
  app_ = std::make_unique<viewer::ui::ViewerApp>(*config_, [settings](viewer::SessionObserver& observer) {
    return std::make_unique<viewer::ViewerSession>(settings, &observer);
  });
  app_->show();
}

// The viewer first: its core's thread ends before its settings go.
HelperViewer::~HelperViewer() {
  app_.reset();
  config_.reset();
}

viewer::ui::ConnectWindow& HelperViewer::connectWindow() { return *app_->connectWindow(); }

bool HelperViewer::typeAndConnect(const std::string& code, const std::string& password) {
  typeCodeAndPassword(code, password);
  return clickConnect();
}

void HelperViewer::typeCodeAndPassword(const std::string& code, const std::string& password) {
  viewer::ui::ConnectWindow& window = connectWindow();
  window.codeEdit()->clear();
  QTest::keyClicks(window.codeEdit(), QString::fromStdString(code));
  window.passwordEdit()->clear();
  QTest::keyClicks(window.passwordEdit(), QString::fromStdString(password));
}

bool HelperViewer::clickConnect() {
  QTest::mouseClick(connectWindow().connectButton(), Qt::LeftButton);
  // The click is delivered before this returns, so this reads the window's state right after it.
  return connectWindow().isConnecting();
}

QPointF viewPointOf(const viewer::ui::RemoteView& view, int x, int y) {
  const QRectF rect = view.pictureRect();
  const QSize size = view.pictureSize();
  // The centre of a pixel is mapped. For example, a picture rect starting at x=10 and 200 wide,
  // showing a 100-pixel-wide picture, puts pixel 3 at 10 + 3.5 * 2 = 17.
  return {rect.x() + (x + 0.5) * rect.width() / size.width(), rect.y() + (y + 0.5) * rect.height() / size.height()};
}

QRgb shownAt(viewer::ui::RemoteView& view, int x, int y) {
  const QPoint at = viewPointOf(view, x, y).toPoint();
  // Only a 3x3 area around the point is rendered; its centre (1,1) is the sampled pixel. A null
  // grab returns 0, which cannot be told apart from opaque-less black.
  const QImage image = view.grab(QRect(at.x() - 1, at.y() - 1, 3, 3)).toImage();
  return image.isNull() ? 0 : image.pixel(1, 1);
}

bool nearColour(QRgb shown, uint32_t rgb, int tolerance) {
  // The expected colour is split into bytes: 0x336699 gives 0x33, 0x66 and 0x99. With tolerance
  // 24, a shown red of 0x40 differs from 0x33 by 13 and passes.
  return std::abs(qRed(shown) - int((rgb >> 16) & 0xff)) <= tolerance &&
         std::abs(qGreen(shown) - int((rgb >> 8) & 0xff)) <= tolerance &&
         std::abs(qBlue(shown) - int(rgb & 0xff)) <= tolerance;
}

std::vector<std::string> receivedFileRows(const Companion& companion) {
  auto* window = dynamic_cast<dialogs::CFileRecvDetails*>(companion.window(kReceivedFilesTitle));
  std::vector<std::string> rows;
  // When the window or its list is missing, no rows are returned.
  if (!window || !window->list()) return rows;
  for (int i = 0; i < window->list()->count(); ++i) rows.push_back(window->list()->itemAt(i)->text());
  return rows;
}

}  // namespace e2e
