// zr-demo: plays one whole real session by itself and saves pictures of
// both screens at each step, the PC's (<n>-<step>-pc.png: what its X screen
// shows) and the helper's (<n>-<step>-helper.png: the viewer's window):
//   1-code        the PC shows its code and password; the helper types them
//   2-approval    the PC's user is asked in the approval box and accepts
//   3-desktop     the viewer's session window shows the PC's desktop
//   4-typing      text typed in the viewer shows in a notepad on the PC
//   5-file        a file sent from the viewer is listed on the PC
//   6-ended       the PC's user ended the session from the panel
//
// Everything is real and on loopback, as in the end-to-end viewer test
// (tests/e2e/viewer_test.cpp): a private Xvfb screen is the PC's desktop;
// the companion's UI role runs in this process (tests/e2e/companion.h) and
// starts the real host service, which shares that screen; mosquitto,
// zr-cloud (tests/e2e/stack.h), zr-router and zr-relay (relay_servers.h)
// run as processes; the helper's viewer windows run in this process too
// (helper_viewer.h).
//
// One process has one display, so this one runs on the PC's screen
// (QT_QPA_PLATFORM=xcb): the companion's windows and the notepad are on the
// PC's desktop as its user sees them, and the viewer's windows are kept
// beside that screen, out of its picture, and drawn with QWidget::grab().
// Each step is checked by pixel probes before its pictures count.
//
//   zr-demo --out FOLDER
//
// Exit code 0 when every step happened, 1 otherwise (the step is named).
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/host_service_control.h"
#include "base/logging.h"
#include "platform/process_list.h"
#include "tests/e2e/companion.h"
#include "tests/e2e/helper_viewer.h"
#include "tests/e2e/peers.h"
#include "tests/e2e/relay_servers.h"
#include "tests/e2e/stack.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_painter.h"
#include "tests/support/x_screen_image.h"
#include "tests/support/xvfb_server.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/testing.h"
#include "viewer/app/connect_window.h"
#include "viewer/app/remote_view.h"
#include "viewer/app/session_window.h"
#include "viewer/app/transfers_panel.h"
#include "viewer/app/viewer_app.h"

namespace {

namespace fs = std::filesystem;

constexpr int kStartMs = 90000;
constexpr int kStepMs = 30000;

// The PC's screen and its desktop colour.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;
constexpr uint32_t kDesktop = 0x2f5f8f;
// Where the viewer's windows are kept: right of the PC's screen, so they are
// in neither screen picture nor the picture the host service sends.
constexpr int kBesideTheScreen = kScreenWidth + 200;
// The notepad on the PC (zr-demo-notepad): its place, and its text area's
// colour (kPaper in tests/tools/demo_notepad.cpp).
// Left of the companion's main window, which the toolkit centres.
constexpr int kNoteX = 30, kNoteY = 170, kNoteWidth = 400, kNoteHeight = 300;
constexpr uint32_t kPaper = 0xfff4c0;
constexpr char kTyped[] = "Hello from the helper!";
constexpr char kHelperName[] = "Helper-Laptop";
constexpr char kSentFile[] = "meeting-notes.txt";

// Keeps the viewer's top-level windows beside the PC's screen: they move
// there before they are first mapped (the show event comes first). Main
// thread; owned by main().
class KeepBesideTheScreen : public QObject {
 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Show && object->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(object);
      if (widget->isWindow() && widget->x() < kScreenWidth &&
          (widget->inherits("viewer::ui::ConnectWindow") || widget->inherits("viewer::ui::SessionWindow"))) {
        widget->move(kBesideTheScreen, 0);
      }
    }
    return false;
  }
};

// Plays the session on the UI thread (inside the companion's loop), owned
// by main().
class Demo {
 public:
  struct Parts {
    e2e::Companion& companion;
    e2e::Stack& stack;
    e2e::RelayServers& servers;
    std::string display;  // the PC's
    fs::path work;        // the helper's folders, the notepad's output
    fs::path downloads;   // where the PC keeps received files
    fs::path out;
  };
  explicit Demo(Parts parts) : p_(std::move(parts)), c_(p_.companion) {}

  bool ok() const { return ok_; }

  void play() {
    ok_ = code() && approval() && desktop() && typing() && file() && ended();
    // The notepad and the viewer go before the companion ends the session.
    notepad_.reset();
    helper_.reset();
  }

 private:
  // 1. The PC's user shows the password and asks to be asked before anyone
  // connects; the helper types the code and the password into the viewer.
  bool code() {
    if (!waitFor("the PC shows its code and password", kStartMs,
                 [&] {
                   return c_.status() == e2e::kSecureText && c_.visible("ed_deviceCode") && c_.visible("et_checkCode");
                 }) ||
        !waitFor("the host service has signalling", kStepMs,
                 [&] { return e2e::hostServiceLog(p_.stack.programDir()).find("MqttState") != std::string::npos; })) {
      return false;
    }
    ui::Control* eye = c_.control("btn_show");
    auto* field = dynamic_cast<ui::Edit*>(c_.control("et_checkCode"));
    auto* ask = dynamic_cast<ui::Option*>(c_.control("opt_check1"));
    if (!eye || !field || !ask) return fail("the main window lacks its password row or its options");
    if (field->showsMasked()) ui::testing::click(eye);
    if (!ask->isSelected()) ui::testing::click(ask);
    if (!waitFor("the password shows in clear", kStepMs, [&] { return !field->showsMasked(); })) return false;
    code_ = c_.text("ed_deviceCode");
    password_ = c_.text("et_checkCode");

    helper_ =
        std::make_unique<e2e::HelperViewer>(c_.settings(), p_.work / "viewer", kHelperName, p_.servers.routerAddress());
    helper_->typeCodeAndPassword(code_, password_);
    viewer::ui::ConnectWindow& window = helper_->connectWindow();
    if (window.codeEdit()->text().remove(' ').toStdString() != c_.settings().getCode()) {
      return fail("the connect window holds the code \"" + window.codeEdit()->text().toStdString() + "\"");
    }
    return waitFor("the main window is on the PC's screen", kStepMs, [&] { return onScreen(app::kMainWindowTitle); }) &&
           pictures("1-code", window);
  }

  // 2. Connect; the PC's user sees the approval box and accepts.
  bool approval() {
    auto boxPictured = std::make_shared<bool>(false);
    auto accepted = std::make_shared<bool>(false);
    c_.whenWindowAppears(e2e::kApprovalBoxTitle, [this, boxPictured, accepted](ui::WindowImplBase*) {
      *boxPictured = waitFor("the approval box is on the PC's screen", kStepMs,
                             [&] { return onScreen(e2e::kApprovalBoxTitle); }) &&
                     pictures("2-approval", helper_->connectWindow());
      // Looked up again: the box may have gone while the pictures were made.
      ui::WindowImplBase* box = c_.window(e2e::kApprovalBoxTitle);
      *accepted = box && e2e::acceptApproval(box);
    });
    say("the helper clicks Connect");
    if (!helper_->clickConnect()) {
      return fail("the connect window does not connect: " +
                  helper_->connectWindow().messageLabel()->text().toStdString());
    }
    if (!waitFor("the session window opens", 3 * kStepMs,
                 [&] { return helper_->app().sessionWindow() || !helper_->connectWindow().isConnecting(); })) {
      return false;
    }
    if (!helper_->app().sessionWindow()) {
      return fail("no session: " + helper_->connectWindow().messageLabel()->text().toStdString());
    }
    if (!*boxPictured || !*accepted) return fail("the approval box was not pictured and accepted");
    return waitFor("the PC's session panel shows the helper", kStepMs,
                   [&] { return c_.shown(e2e::kSessionPanelTitle) && c_.status() == e2e::kControlledText; });
  }

  // 3. The session window shows the PC's desktop, its windows included.
  bool desktop() {
    window_ = helper_->app().sessionWindow();
    window_->resize(1040, 720);
    return waitFor("the session panel is on the PC's screen", kStepMs,
                   [&] { return onScreen(e2e::kSessionPanelTitle); }) &&
           waitFor("the viewer shows the PC's screen", kStepMs,
                   [&] { return showsThePcsScreen({c_.mainWindow()->windowRect()}); }) &&
           pictures("3-desktop", *window_);
  }

  // 4. A notepad opens on the PC; the helper clicks into it in the viewer
  // and types.
  bool typing() {
    notepadOutput_ = p_.work / "notepad.out";
    notepad_ = std::make_unique<test::ChildProcess>(
        test::ChildProcess::Options{{ZR_DEMO_NOTEPAD, std::to_string(kNoteX), std::to_string(kNoteY),
                                     std::to_string(kNoteWidth), std::to_string(kNoteHeight)},
                                    {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", p_.display}},
                                    {},
                                    notepadOutput_});
    const ui::Rect paper{kNoteX + 20, kNoteY + 120, kNoteX + kNoteWidth - 20, kNoteY + kNoteHeight - 20};
    // The first line of text, where the typing shows.
    const ui::Rect textLine{kNoteX + 4, kNoteY + 6, kNoteX + kNoteWidth - 4, kNoteY + 44};
    if (!waitFor("the notepad is on the PC's screen", kStepMs,
                 [&] { return notepadSays("shown") && covered(paper, kPaper); }) ||
        !waitFor("the viewer shows the notepad", kStepMs, [&] { return showsThePcsScreen({paper}); })) {
      return false;
    }
    viewer::ui::RemoteView* view = window_->remoteView();
    window_->activateWindow();
    view->setFocus();
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier,
                      e2e::viewPointOf(*view, kNoteX + 100, kNoteY + 60).toPoint());
    QTest::keyClicks(view, QString::fromUtf8(kTyped));
    return waitFor("the typed text is in the notepad", kStepMs,
                   [&] { return notepadSays(std::string("text: ") + kTyped); }) &&
           waitFor("the viewer shows the notepad with the text", kStepMs,
                   [&] { return showsThePcsScreen({paper}) && showsTextIn(view, textLine); }) &&
           pictures("4-typing", *window_);
  }

  // 5. The helper drops a file on the session window; the PC lists it.
  bool file() {
    const fs::path sent = p_.work / kSentFile;
    std::ofstream(sent) << "Notes of the meeting: the printer driver is updated; the backup runs nightly.\n";
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(sent.string()))});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_, &enter);
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_, &drop);
    if (!enter.isAccepted() || !drop.isAccepted()) return fail("the session window does not take the file");
    const std::string arrived = (p_.downloads / "ZentriRemoteLite" / kSentFile).string();
    const std::string received = std::string("已接收主机\"") + kHelperName + "\"的文件\"" + kSentFile + "\"";
    auto* state = window_->transfers()->findChild<QLabel*>(QStringLiteral("status"));
    return waitFor("the viewer says the file is saved", kStepMs,
                   [&] { return state && state->text() == QStringLiteral("Saved as %1").arg(kSentFile); }) &&
           waitFor("the received-files window lists it", kStepMs,
                   [&] {
                     const std::vector<std::string> rows = e2e::receivedFileRows(c_);
                     return c_.shown(e2e::kReceivedFilesTitle) && rows.size() >= 4 && rows[2] == received &&
                            rows[3] == arrived;
                   }) &&
           waitFor("the received-files window is on the PC's screen", kStepMs,
                   [&] { return onScreen(e2e::kReceivedFilesTitle); }) &&
           waitFor("the viewer shows it", kStepMs,
                   [&] { return showsThePcsScreen({c_.window(e2e::kReceivedFilesTitle)->windowRect()}); }) &&
           pictures("5-file", *window_);
  }

  // 6. The PC's user ends the session from the panel; the viewer says so.
  bool ended() {
    say("the PC's user ends the session from the panel");
    if (!e2e::endSessionFromThePanel(c_, kStepMs)) return fail("no panel or no confirmation box");
    const QString said = QStringLiteral("The person at the PC ended the session.");
    viewer::ui::ConnectWindow& window = helper_->connectWindow();
    return waitFor("the viewer says the PC's user ended it", kStepMs,
                   [&] { return window_.isNull() && window.isVisible() && window.messageLabel()->text() == said; }) &&
           waitFor("the PC is back to waiting", kStepMs,
                   [&] { return !c_.window(e2e::kSessionPanelTitle) && c_.status() == e2e::kSecureText; }) &&
           waitFor("the panel is gone from the PC's screen", kStepMs,
                   [&] { return screen() && !panelArea_.empty() && covered(panelArea_, kDesktop); }) &&
           pictures("6-ended", window);
  }

  // --- The PC's screen ------------------------------------------------------
  // Reads the PC's screen now; false when it cannot be read.
  bool screen() {
    std::string why;
    if (!test::readXScreen(p_.display, &pixels_, &why)) return fail(why);
    return true;
  }
  // Most of |area| shows |rgb| on the PC's screen (as last read).
  bool covered(const ui::Rect& area, uint32_t rgb) {
    if (!screen()) return false;
    int total = 0, same = 0;
    for (int y = std::max(0, area.top); y < std::min(pixels_.height, area.bottom); y += 2) {
      for (int x = std::max(0, area.left); x < std::min(pixels_.width, area.right); x += 2) {
        ++total;
        same += pixels_.at(x, y) == rgb;
      }
    }
    return total > 0 && same * 10 >= total * 9;
  }
  // The companion's window |title| is drawn on the PC's screen: its area
  // there no longer shows the desktop.
  bool onScreen(std::string_view title) {
    ui::WindowImplBase* window = c_.window(title);
    if (!window || !window->isVisible() || !screen()) return false;
    const ui::Rect area = window->windowRect();
    if (title == e2e::kSessionPanelTitle) panelArea_ = area;
    int total = 0, desktop = 0;
    for (int y = std::max(0, area.top); y < std::min(pixels_.height, area.bottom); y += 2) {
      for (int x = std::max(0, area.left); x < std::min(pixels_.width, area.right); x += 2) {
        ++total;
        desktop += pixels_.at(x, y) == kDesktop;
      }
    }
    return total > 0 && desktop * 10 < total;
  }

  // The session window's view matches the PC's screen: at every flat spot
  // (a 9x9 square of one colour, where video coding keeps the colour) on a
  // grid over the screen and inside each of |areas|, which must have some.
  bool showsThePcsScreen(const std::vector<ui::Rect>& areas) {
    viewer::ui::RemoteView* view = window_ ? window_->remoteView() : nullptr;
    if (!view || view->pictureSize() != QSize(kScreenWidth, kScreenHeight) || !screen()) return false;
    auto flat = [&](int x, int y) {
      if (x < 4 || y < 4 || x >= pixels_.width - 4 || y >= pixels_.height - 4) return false;
      for (int dy = -4; dy <= 4; ++dy) {
        for (int dx = -4; dx <= 4; ++dx) {
          if (pixels_.at(x + dx, y + dy) != pixels_.at(x, y)) return false;
        }
      }
      return true;
    };
    auto matches = [&](int x, int y) { return e2e::nearColour(e2e::shownAt(*view, x, y), pixels_.at(x, y)); };
    int spots = 0;
    for (int y = 20; y < kScreenHeight; y += 60) {
      for (int x = 20; x < kScreenWidth; x += 60) {
        if (!flat(x, y)) continue;
        if (!matches(x, y)) return false;
        ++spots;
      }
    }
    for (const ui::Rect& area : areas) {
      int inside = 0;
      for (int y = area.top + 6; y < area.bottom - 6; y += 12) {
        for (int x = area.left + 6; x < area.right - 6; x += 12) {
          if (!flat(x, y)) continue;
          if (!matches(x, y)) return false;
          ++inside;
        }
      }
      if (inside == 0) return false;
    }
    return spots >= 20;
  }

  // The PC's screen shows dark strokes on the paper in |line| (the typed
  // text), and so does |view| where the PC's are.
  bool showsTextIn(viewer::ui::RemoteView* view, const ui::Rect& line) {
    if (!screen()) return false;
    auto dark = [](uint32_t rgb) {
      return ((rgb >> 16) & 0xff) < 0x80 && ((rgb >> 8) & 0xff) < 0x80 && (rgb & 0xff) < 0x80;
    };
    int strokes = 0, shown = 0;
    for (int y = line.top; y < line.bottom; y += 3) {
      for (int x = line.left; x < line.right; x += 3) {
        if (!dark(pixels_.at(x, y))) continue;
        ++strokes;
        shown += !e2e::nearColour(e2e::shownAt(*view, x, y), kPaper, 40);
      }
    }
    return strokes >= 20 && shown * 4 >= strokes * 3;
  }

  bool notepadSays(const std::string& line) {
    std::ifstream in(notepadOutput_);
    for (std::string said; std::getline(in, said);) {
      if (said == line) return true;
    }
    return false;
  }

  // --- Pictures ---------------------------------------------------------------
  // <step>-pc.png from the PC's screen and <step>-helper.png from |helper|,
  // the viewer's window.
  bool pictures(const std::string& step, QWidget& helper) {
    // Let the windows finish painting what just changed.
    c_.processFor(300);
    if (!screen()) return false;
    const fs::path pc = p_.out / (step + "-pc.png");
    const fs::path theHelper = p_.out / (step + "-helper.png");
    if (!test::toImage(pixels_).save(QString::fromStdString(pc.string()), "PNG"))
      return fail("cannot write " + pc.string());
    if (!helper.grab().save(QString::fromStdString(theHelper.string()), "PNG")) {
      return fail("cannot write " + theHelper.string());
    }
    say("  pictures " + pc.string() + ", " + theHelper.string());
    return true;
  }

  bool waitFor(const std::string& what, int timeoutMs, const std::function<bool()>& condition) {
    if (c_.processUntil(condition, timeoutMs)) {
      say(what);
      return true;
    }
    return fail(what + ": did not happen (status line: \"" + c_.status() + "\")");
  }
  static void say(const std::string& text) { std::cout << "demo: " << text << std::endl; }
  static bool fail(const std::string& text) {
    std::cerr << "demo: " << text << std::endl;
    return false;
  }

  Parts p_;
  e2e::Companion& c_;
  std::unique_ptr<e2e::HelperViewer> helper_;
  QPointer<viewer::ui::SessionWindow> window_;
  std::unique_ptr<test::ChildProcess> notepad_;
  fs::path notepadOutput_;
  test::XScreenPixels pixels_;
  ui::Rect panelArea_;
  std::string code_, password_;
  bool ok_ = false;
};

int usage() {
  std::cerr << "usage: zr-demo --out FOLDER\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--out") return usage();
  const fs::path out = argv[2];
  std::error_code error;
  fs::create_directories(out, error);
  if (error) {
    std::cerr << "demo: cannot make " << out << ": " << error.message() << "\n";
    return 1;
  }

  // The companion takes any host service running on this machine for
  // another instance's (an end-to-end test's, scripts/run's).
  if (!test::waitUntil([] { return !platform::isProcessRunning(app::kHostServiceImageName); },
                       std::chrono::seconds(60))) {
    std::cerr << "demo: a ZentriRemoteLite_Host_Service runs on this machine; stop it first\n";
    return 1;
  }
  // The PC's desktop: an Xvfb screen of its own, one colour (the root
  // window's background, so what windows leave behind is that colour too).
  test::XvfbServer xvfb(test::XvfbServer::Options{kScreenWidth, kScreenHeight, 24});
  std::string why;
  if (!xvfb.start(&why)) {
    std::cerr << "demo: no Xvfb screen for the PC: " << why << "\n";
    return 1;
  }
  {
    std::unique_ptr<test::X11Painter> painter = test::X11Painter::open(xvfb.display());
    if (!painter) {
      std::cerr << "demo: cannot reach the PC's screen " << xvfb.display() << "\n";
      return 1;
    }
    const uint32_t background = kDesktop;
    xcb_change_window_attributes(painter->connection(), painter->root(), XCB_CW_BACK_PIXEL, &background);
    xcb_clear_area(painter->connection(), 0, painter->root(), 0, 0, 0, 0);
    painter->sync();
  }
  // This process's windows and the host service the companion starts (it
  // inherits this environment, as a service started in a user's X session
  // does) are on that screen; received files go to a folder of the demo's.
  test::TempDir work;
  const fs::path downloads = work.path() / "downloads";
  fs::create_directories(downloads);
  std::vector<std::unique_ptr<test::ScopedEnv>> environment;
  environment.push_back(std::make_unique<test::ScopedEnv>("DISPLAY", xvfb.display().c_str()));
  environment.push_back(std::make_unique<test::ScopedEnv>("QT_QPA_PLATFORM", "xcb"));
  environment.push_back(std::make_unique<test::ScopedEnv>("WAYLAND_DISPLAY", nullptr));
  environment.push_back(std::make_unique<test::ScopedEnv>("XDG_SESSION_TYPE", "x11"));
  environment.push_back(std::make_unique<test::ScopedEnv>("ZR_DOWNLOAD_DIR", downloads.c_str()));

  e2e::Stack stack;
  stack.useTheRealHostService();
  e2e::RelayServers servers;
  if (!servers.start()) {
    std::cerr << "demo: zr-router or zr-relay did not start:\n" << servers.logs();
    return 1;
  }
  if (!stack.start()) {
    std::cerr << "demo: " << stack.why() << "\n";
    return 1;
  }
  // The in-process companion's and viewer's log, beside the program's own.
  fs::create_directories(stack.programDir() / "log" / "zr-demo");
  base::initLogging({base::LOG_TO_FILE, stack.programDir() / "log"});

  ui::Application application;
  KeepBesideTheScreen keepBeside;
  qApp->installEventFilter(&keepBeside);
  bool ok = false;
  int exitCode = -1;
  {
    e2e::Companion companion(stack.companionOptions());
    Demo demo({companion, stack, servers, xvfb.display(), work.path(), downloads, out});
    exitCode = companion.run([&] { demo.play(); });
    ok = demo.ok();
  }
  std::cout << "demo: the companion ended with exit code " << exitCode << std::endl;
  if (!ok || exitCode != 1) {
    std::cerr << "--- host service log\n"
              << e2e::hostServiceLog(stack.programDir()) << "--- router and relay\n"
              << servers.logs() << "--- zr-cloud\n"
              << stack.cloud().output();
    return 1;
  }
  return 0;
}
