// The windows over the real core (ViewerSession on its own thread) and the
// stand-in cloud, for what needs no PC: the look-up's answer and a cloud that
// is not there reach the connect window. The whole way to a PC is the core's
// own tests' (tests/viewer/core).
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "tests/support/cloud_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "viewer/app/connect_window.h"
#include "viewer/app/viewer_app.h"
#include "viewer/app/viewer_config.h"
#include "viewer/core/viewer_session.h"
#include "viewer/core/viewer_settings_store.h"

namespace {

// Clicks Connect with |code| and waits until the core has answered; what
// the window then says.
std::string connectAndWait(viewer::ui::ViewerApp& app, const QString& code) {
  viewer::ui::ConnectWindow& window = *app.connectWindow();
  window.codeEdit()->setText(code);
  window.passwordEdit()->setText(QStringLiteral("pw"));
  QTest::mouseClick(window.connectButton(), Qt::LeftButton);
  EXPECT_TRUE(window.isConnecting());
  const bool answered = test::waitUntil(
      [&] {
        QCoreApplication::processEvents();
        return !window.isConnecting();
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(answered) << "the core never reported back";
  EXPECT_FALSE(app.hasSession());
  return window.messageLabel()->text().toStdString();
}

TEST(RealCoreTest, TheCloudsAnswersAndItsAbsenceAreReportedInTheConnectWindow) {
  test::TempDir dir;
  const std::filesystem::path folder = dir.path() / "viewer";
  test::CloudServer cloud;
  ASSERT_TRUE(cloud.start());
  {
    std::unique_ptr<settings::Settings> store = viewer::openViewerSettings(folder);
    store->setCloudEndpoint(cloud.endpoint());
    store->setCloudPublicKeyFile(cloud.publicKeyFile().string());
    store->setCloudResponseKey(cloud.responseKey());
    store->setCloudCaFile(cloud.caFile().string());
  }
  viewer::ui::ViewerConfig config(folder);
  viewer::ViewerSettings settings;
  settings.settingsDir = folder;
  settings.stepTimeout = std::chrono::seconds(10);
  viewer::ui::ViewerApp app(config, [&settings](viewer::SessionObserver& observer) {
    return std::make_unique<viewer::ViewerSession>(settings, &observer);
  });
  app.show();

  // The viewer registers itself and asks for a code no PC has.
  EXPECT_EQ(connectAndWait(app, QStringLiteral("123 456 789")), "No PC with this code is online.");

  // Without the cloud, the next attempt says so.
  cloud.stop();
  EXPECT_EQ(connectAndWait(app, QStringLiteral("987-654-321")),
            "The ZentriRemote service cannot be reached. Check the network connection.");
  // Neither attempt opened a session: nothing remembered.
  EXPECT_TRUE(config.recentCodes().empty());
}

}  // namespace
