// A person helping another with the viewer, over the whole real path: the
// helper's viewer windows (ViewerApp over the real core) and the PC's
// companion UI role both run in this process, on the one QApplication; the
// PC's real host service, started by the companion from its program folder,
// shows a private Xvfb screen as the PC's desktop; zr-cloud, mosquitto with
// the point-to-point plug-in, zr-router and zr-relay run as processes on
// loopback. The helper types the code and the password the companion shows,
// the PC's user answers in the approval box, and each thing the helper then
// does is checked where it lands: the picture in the viewer's window against
// the colours painted on the X screen, clicks and keys on the X server,
// clipboard text on both sides, a file in the PC's download folder and in
// the companion's received-files window, and the end from the companion's
// session panel in the viewer's connect window.
//
// One at a time (RUN_SERIAL), like the other end-to-end tests.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <fstream>
#include <memory>
#include <random>
#include <regex>

#include "app/host_service_control.h"
#include "platform/process_list.h"
#include "settings/settings.h"
#include "tests/e2e/companion.h"
#include "tests/e2e/helper_viewer.h"
#include "tests/e2e/peers.h"
#include "tests/e2e/relay_servers.h"
#include "tests/e2e/stack.h"
#include "tests/e2e/viewer_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/file_digest.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_painter.h"
#include "tests/support/xvfb_server.h"
#include "tests/viewer/core/x_input_recorder.h"
#include "ui/controls.h"
#include "ui/testing.h"
#include "viewer/app/connect_window.h"
#include "viewer/app/remote_view.h"
#include "viewer/app/session_window.h"
#include "viewer/app/transfers_panel.h"
#include "viewer/app/viewer_app.h"
#include "viewer/app/viewer_config.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The PC's desktop as painted: a background and blocks of their own colours,
// large enough that video coding and the window's scaling leave their
// middles as painted.
constexpr uint32_t kBackground = 0x3060a0;
struct Block {
  int x, y, width, height;
  uint32_t rgb;
};
constexpr Block kBlocks[] = {
    {40, 40, 160, 120, 0xf0d020},
    {440, 40, 160, 120, 0xd03030},
    {40, 320, 160, 120, 0x30c060},
    {440, 320, 160, 120, 0xf0f0f0},
};

std::string hexColour(QRgb rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "%06x", rgb & 0xffffffu);
  return text;
}

// A file of |size| bytes that repeat nowhere, so a piece lost, doubled or
// out of order changes its digest.
void writeRandomFile(const fs::path& path, std::size_t size) {
  std::mt19937_64 generator(20261214);
  std::ofstream out(path, std::ios::binary);
  std::vector<uint64_t> block(1 << 15);
  for (std::size_t written = 0; written < size;) {
    for (uint64_t& word : block) word = generator();
    const std::size_t n = std::min(size - written, block.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    written += n;
  }
}

// The PC and the helper's viewer (viewer_fixture.h), the desktop painted
// with a background and four blocks.
class ViewerEndToEndTest : public ViewerFixture {
 protected:
  void paintDesktop() override {
    painter_->fill(0, 0, kWidth, kHeight, kBackground);
    for (const Block& b : kBlocks) painter_->fill(b.x, b.y, b.width, b.height, b.rgb);
    painter_->sync();
  }

  void typeAndConnect(const std::string& theCode, const std::string& thePassword) {
    EXPECT_TRUE(helper_->typeAndConnect(theCode, thePassword)) << connectMessage();
  }

  // What the connect window says once the attempt is over (or "" when it
  // never is).
  std::string messageAfterTheAttempt() {
    const bool over = c().processUntil([&] { return !connectWindow().isConnecting(); }, 3 * kStepMs);
    EXPECT_TRUE(over) << "still connecting at: " << connectWindow().stageLabel()->text().toStdString();
    return over ? connectMessage() : std::string();
  }

  std::vector<std::string> receivedRows() const { return receivedFileRows(*companion_); }
};

// The product's moment, step by step: in with the code and the password the
// PC shows and the user's yes; the PC's screen in the viewer's window; the
// helper's click and typing on the PC; clipboard text both ways; a file in
// the PC's download folder and in the received-files window; and the PC's
// user ending it from the session panel.
TEST_F(ViewerEndToEndTest, AHelperSeesAndDrivesThePcSharesTextAndAFileUntilThePcsUserEndsIt) {
  // Input on the PC's X server lands in this window over its whole screen
  // (input only: the painted desktop stays what the screen shows).
  test::XInputRecorder recorder(xvfb_.display());
  ASSERT_TRUE(recorder.open(kWidth, kHeight));
  const int exitCode = c().run([&] {
    waitUntilReady();
    if (HasFatalFailure()) return;
    startViewer();

    // 1. The code as the companion shows it, grouped, and its password.
    const std::string shownCode = code();
    ASSERT_TRUE(std::regex_match(shownCode, std::regex("[0-9]{3} [0-9]{3} [0-9]{3}"))) << shownCode;
    auto shownName = std::make_shared<std::string>();
    auto accepted = std::make_shared<bool>(false);
    c().whenWindowAppears(kApprovalBoxTitle, [shownName, accepted](ui::WindowImplBase* box) {
      ui::Control* name = box->findControl("lb_devicename");
      *shownName = name ? name->text() : "(no lb_devicename)";
      *accepted = acceptApproval(box);
    });
    typeAndConnect(shownCode, password());
    ASSERT_TRUE(
        c().processUntil([&] { return viewer().sessionWindow() || !connectWindow().isConnecting(); }, 3 * kStepMs))
        << "stage: " << connectWindow().stageLabel()->text().toStdString();
    QPointer<viewer::ui::SessionWindow> window = viewer().sessionWindow();
    ASSERT_TRUE(window) << connectWindow().messageLabel()->text().toStdString();
    EXPECT_TRUE(*accepted);
    EXPECT_EQ(*shownName, std::string("远程主机：") + kViewerName);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(connectWindow().isVisible());
    // The companion shows the helper in its panel; the viewer remembers the
    // code (digits only), never the password.
    ASSERT_TRUE(
        c().processUntil([&] { return c().shown(kSessionPanelTitle) && c().status() == kControlledText; }, kStepMs))
        << c().status();
    EXPECT_EQ(c().text("lb_PortData", kSessionPanelTitle).rfind(std::string(kViewerName) + "(", 0), 0u)
        << c().text("lb_PortData", kSessionPanelTitle);
    EXPECT_EQ(helper_->config().recentCodes(), (std::vector<std::string>{c().settings().getCode()}));
    EXPECT_EQ(viewerDir_.readFile("viewer/viewer.conf").find(password()), std::string::npos);

    // 2. The PC's screen in the session window, as painted.
    viewer::ui::RemoteView* view = window->remoteView();
    ASSERT_NE(view, nullptr);
    struct Probe {
      int x, y;
      uint32_t rgb;
    };
    std::vector<Probe> probes = {{10, 10, kBackground}, {320, 240, kBackground}, {630, 470, kBackground}};
    for (const Block& b : kBlocks) probes.push_back({b.x + b.width / 2, b.y + b.height / 2, b.rgb});
    auto showsEveryProbe = [&] {
      if (view->pictureSize() != QSize(kWidth, kHeight)) return false;
      for (const Probe& p : probes) {
        if (!nearColour(shownAt(*view, p.x, p.y), p.rgb)) return false;
      }
      return true;
    };
    if (!c().processUntil(showsEveryProbe, kStepMs)) {
      ADD_FAILURE() << "the window never showed the PC's screen; picture " << view->pictureSize().width() << "x"
                    << view->pictureSize().height();
      for (const Probe& p : probes) {
        const QRgb shown = shownAt(*view, p.x, p.y);
        if (!nearColour(shown, p.rgb)) {
          ADD_FAILURE() << "at (" << p.x << ", " << p.y << ") the window shows " << hexColour(shown) << ", the PC "
                        << hexColour(p.rgb);
        }
      }
      return;
    }
    // A change on the PC's screen reaches the window.
    painter_->fill(280, 200, 80, 80, 0x20c040);
    painter_->sync();
    EXPECT_TRUE(c().processUntil([&] { return nearColour(shownAt(*view, 320, 240), 0x20c040); }, kStepMs))
        << "the window still shows " << hexColour(shownAt(*view, 320, 240));

    // 3. A click and typed text on the real view reach the PC's X server at
    // the pixel under the pointer.
    window->activateWindow();
    view->setFocus();
    const QPointF clickAt = viewPointOf(*view, 123, 234);
    const std::optional<QPoint> clicked = view->toRemote(clickAt);
    ASSERT_TRUE(clicked);
    EXPECT_LE(std::abs(clicked->x() - 123), 1);
    EXPECT_LE(std::abs(clicked->y() - 234), 1);
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, clickAt.toPoint());
    const std::string text = "Hi, World!";
    QTest::keyClicks(view, QString::fromStdString(text));
    EXPECT_TRUE(c().processUntil(
        [&] {
          recorder.poll();
          return !recorder.presses().empty() && recorder.typed().size() >= text.size();
        },
        kStepMs))
        << recorder.presses().size() << " presses, typed \"" << recorder.typed() << "\"";
    if (!recorder.presses().empty()) {
      EXPECT_EQ(recorder.presses()[0].button, 1);
      EXPECT_EQ(recorder.presses()[0].x, clicked->x());
      EXPECT_EQ(recorder.presses()[0].y, clicked->y());
    }
    EXPECT_EQ(recorder.typed(), text);

    // 4. Clipboard text copied on the PC appears in the viewer's clipboard,
    // and text the helper copies then reaches the PC's clipboard (taking it
    // over from xclip, which then ends; else it is stopped by its pid).
    {
      const std::string fromPc = "copied on the PC: Grüße ✓";
      const fs::path clip = viewerDir_.writeFile("clip.txt", fromPc);
      test::ChildProcess owner(
          test::ChildProcess::Options{{"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-i", clip.string()},
                                      {{"DISPLAY", xvfb_.display()}},
                                      {},
                                      {}});
      EXPECT_TRUE(c().processUntil(
          [&] { return QGuiApplication::clipboard()->text() == QString::fromStdString(fromPc); }, kStepMs))
          << "the viewer's clipboard holds \"" << QGuiApplication::clipboard()->text().toStdString() << "\"";
      const std::string fromViewer = "copied by the helper: naïve café";
      QGuiApplication::clipboard()->setText(QString::fromStdString(fromViewer));
      std::string onPc;
      EXPECT_TRUE(c().processUntil(
          [&] {
            const test::CommandResult result = test::runCommand({"/usr/bin/xclip", "-o", "-selection", "clipboard"},
                                                                {{"DISPLAY", xvfb_.display()}}, 5s);
            onPc = result.output;
            return result.exitCode == 0 && onPc == fromViewer;
          },
          kStepMs))
          << "the PC's clipboard holds \"" << onPc << "\"";
    }

    // 5. A file dropped on the session window arrives whole in the PC's
    // download folder, and the companion lists it.
    const std::string fileName = "site-survey.bin";
    const fs::path sent = viewerDir_.path() / fileName;
    writeRandomFile(sent, 3 * 1024 * 1024 + 4321);
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(sent.string()))});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    EXPECT_TRUE(enter.isAccepted()) << "the window does not take local files";
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_EQ(window->transfers()->rowCount(), 1);
    const fs::path arrived = downloads_.path() / "ZentriRemoteLite" / fileName;
    QLabel* state = window->transfers()->findChild<QLabel*>(QStringLiteral("status"));
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(c().processUntil(
        [&] { return state->text() == QStringLiteral("Saved as %1").arg(QString::fromStdString(fileName)); },
        2 * kStepMs))
        << "the transfer row says \"" << state->text().toStdString() << "\"";
    EXPECT_EQ(test::sha256HexOfFile(arrived), test::sha256HexOfFile(sent));
    EXPECT_FALSE(fs::exists(arrived.string() + ".part"));
    const std::string started = std::string("正在接收主机\"") + kViewerName + "\"的文件\"" + fileName + "\"";
    const std::string received = std::string("已接收主机\"") + kViewerName + "\"的文件\"" + fileName + "\"";
    EXPECT_TRUE(c().processUntil([&] { return receivedRows().size() >= 4; }, kStepMs));
    EXPECT_TRUE(c().shown(kReceivedFilesTitle));
    EXPECT_EQ(receivedRows(), (std::vector<std::string>{started, arrived.string(), received, arrived.string()}));

    // 6. The PC's user ends the session from the panel: the session window
    // goes and the connect window says who ended it.
    ASSERT_TRUE(endSessionFromThePanel(c(), kStepMs)) << "no panel or no confirmation box";
    EXPECT_TRUE(c().processUntil([&] { return window.isNull(); }, kStepMs)) << "the session window stays";
    EXPECT_EQ(viewer().sessionWindow(), nullptr);
    EXPECT_FALSE(viewer().hasSession());
    EXPECT_TRUE(connectWindow().isVisible());
    EXPECT_EQ(connectWindow().messageLabel()->text().toStdString(), "The person at the PC ended the session.");
    // The companion is back to waiting, its received-files window gone with
    // the only client that sent files.
    EXPECT_TRUE(c().processUntil(
        [&] {
          return !c().window(kSessionPanelTitle) && c().status() == kSecureText && !c().shown(kReceivedFilesTitle);
        },
        kStepMs))
        << c().status();
    // The password shows in neither the host's log nor this process's.
    EXPECT_EQ(hostServiceLog(dir()).find(password()), std::string::npos);
    EXPECT_EQ(log_.text().find(password()), std::string::npos);
  });
  EXPECT_EQ(exitCode, 1);
}

// The helper does not get in: a wrong password is refused on the relay with
// the attempts left and without asking the PC's user; the right one the
// user refuses in the approval box is told as a refusal. Neither opens a
// session window or the companion's session panel.
TEST_F(ViewerEndToEndTest, AWrongPasswordAndTheUsersRefusalAreToldInTheConnectWindow) {
  const int exitCode = c().run([&] {
    waitUntilReady();
    if (HasFatalFailure()) return;
    startViewer();

    struct Case {
      const char* name;
      bool rightPassword;
      bool approvalBox;  // shown, and refused by the user
      const char* message;
    } cases[] = {
        {"wrong password", false, false, "Wrong password. 4 attempts left."},
        {"right password, refused by the user", true, true, "The person at the PC refused the connection."},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      auto boxShown = std::make_shared<bool>(false);
      if (k.approvalBox) {
        c().whenWindowAppears(kApprovalBoxTitle, [boxShown](ui::WindowImplBase* box) {
          *boxShown = true;
          ui::testing::click(box->findControl("btn_no"));
        });
      }
      typeAndConnect(code(), k.rightPassword ? password() : "o0o0o0");
      EXPECT_EQ(messageAfterTheAttempt(), k.message);
      EXPECT_EQ(*boxShown, k.approvalBox);
      // A box nobody answered would still be there.
      EXPECT_FALSE(c().window(kApprovalBoxTitle));
      EXPECT_EQ(viewer().sessionWindow(), nullptr);
      EXPECT_FALSE(viewer().hasSession());
      EXPECT_TRUE(connectWindow().isVisible());
      EXPECT_FALSE(c().window(kSessionPanelTitle));
      EXPECT_EQ(c().status(), kSecureText);
    }
    EXPECT_EQ(c().pendingActions(), 0);
    // Nothing opened: no code remembered.
    EXPECT_TRUE(helper_->config().recentCodes().empty());
  });
  EXPECT_EQ(exitCode, 1);
}

}  // namespace
}  // namespace e2e
