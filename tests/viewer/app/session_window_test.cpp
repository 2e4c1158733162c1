// The session window around the remote screen: clipboard both ways, files
// dropped and their transfers, screens, statistics, and how a session ends.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDockWidget>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "tests/viewer/app/viewer_harness.h"
#include "viewer/app/transfers_panel.h"

namespace {

// Every test starts with a session window already open through the harness, so control_ and
// observer_ belong to that first session; a test that opens another session must fetch the new
// one's control and observer from harness_.sessions itself.
class SessionWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = harness_.open();
    ASSERT_NE(window_, nullptr);
    // The calls the window made into its session, kept as the tests read them: clipboard texts,
    // queued files, cancelled ids, disconnects and selected screens.
    control_ = harness_.sessions.control();
    // Calling this plays the core reporting to the UI; it points into the current session only,
    // and a later session gets a different observer.
    observer_ = harness_.sessions.observer();
  }

  test::ViewerHarness harness_;
  // A QPointer, so a test can check isNull() once the app has deleted the window after an end; a
  // plain pointer would dangle instead.
  QPointer<viewer::ui::SessionWindow> window_;
  std::shared_ptr<test::ControlCalls> control_;
  viewer::SessionObserver* observer_ = nullptr;
};

TEST_F(SessionWindowTest, ClipboardTextGoesBothWaysWithoutBouncingBack) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // The non-ASCII characters check that the text reaching the core compares equal to the same
  // literal held as a std::string.
  clipboard->setText(QStringLiteral("copied here 复制"));
  test::settle();
  ASSERT_EQ(control_->clipboards, std::vector<std::string>{"copied here 复制"});

  observer_->onClipboard("copied on the PC");
  test::settle();
  EXPECT_EQ(clipboard->text(), QStringLiteral("copied on the PC"));
  // Setting the PC's text here changed the clipboard; that is not sent back.
  EXPECT_EQ(control_->clipboards.size(), 1u);

  // Nor does the PC's echo of what was sent from here bounce once more.
  observer_->onClipboard("copied here 复制");
  // The PC repeating the text last sent from here is not sent back either, so the count stays at
  // one.
  test::settle();
  EXPECT_EQ(control_->clipboards.size(), 1u);

  // A new local copy after all that is still sent, so the suppression covers only texts that came
  // from or went to the PC, not every later change.
  clipboard->setText(QStringLiteral("copied here again"));
  test::settle();
  EXPECT_EQ(control_->clipboards.back(), "copied here again");
  EXPECT_EQ(control_->clipboards.size(), 2u);
}

TEST_F(SessionWindowTest, DroppedFilesAreQueuedAndTheirTransfersShow) {
  // Two files in one folder; that folder itself is dropped further down as something that is not a
  // file.
  const std::filesystem::path first = harness_.dir.writeFile("drop/report.pdf", std::string(1000, 'r'));
  const std::filesystem::path second = harness_.dir.writeFile("drop/photo 1.jpg", std::string(2500, 'p'));
  const std::filesystem::path folder = harness_.dir.path() / "drop";

  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(first.string())),
                QUrl::fromLocalFile(QString::fromStdString(second.string()))});
  const QPoint at = window_->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  // sendEvent delivers synchronously, so isAccepted already holds the window's answer: local file
  // URLs are accepted.
  QApplication::sendEvent(window_, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window_, &drop);
  test::settle();

  // Full paths, queued in the order they were dropped.
  ASSERT_EQ(control_->files, (std::vector<std::string>{first.string(), second.string()}));
  viewer::ui::TransfersPanel* panel = window_->transfers();
  EXPECT_EQ(panel->rowCount(), 2);
  EXPECT_TRUE(panel->isVisible());
  // Rows are looked up by transfer id; the two dropped files are expected to get 7 and 8, in drop
  // order.
  ASSERT_NE(panel->row(7), nullptr);
  ASSERT_NE(panel->row(8), nullptr);
  // The row shows the file name without its folder, spaces kept.
  EXPECT_EQ(panel->row(8)->findChild<QLabel*>(QStringLiteral("name"))->text(), QStringLiteral("photo 1.jpg"));

  // A folder is not a file to send.
  QMimeData folderData;
  folderData.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder.string()))});
  QDropEvent folderDrop(at, Qt::CopyAction, &folderData, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window_, &folderDrop);
  EXPECT_EQ(control_->files.size(), 2u);

  // A web address is not taken at all.
  QMimeData web;
  web.setUrls({QUrl(QStringLiteral("https://example.org/a.txt"))});
  QDragEnterEvent webEnter(at, Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
  // A new event may start out accepted, so it is cleared first; afterwards isAccepted reflects
  // only what the window decided.
  webEnter.setAccepted(false);
  QApplication::sendEvent(window_, &webEnter);
  EXPECT_FALSE(webEnter.isAccepted());
}

TEST_F(SessionWindowTest, TransfersShowProgressCancelAndWhatBecameOfEachFile) {
  // Four files give the ids 7 to 10: 7 for progress and then a full disk, 8 cancelled, 9 refused,
  // 10 saved.
  std::vector<std::string> names = {"a.txt", "b.txt", "c.txt", "d.txt"};
  QStringList paths;
  for (const std::string& name : names) {
    paths.push_back(QString::fromStdString(harness_.dir.writeFile("send/" + name, "x").string()));
  }
  // sendFiles is called directly, without drag events; the core is asked at once, as the size
  // check with no settle in between shows.
  window_->sendFiles(paths);
  ASSERT_EQ(control_->files.size(), 4u);
  viewer::ui::TransfersPanel* panel = window_->transfers();
  // These helpers find a row's widgets by objectName, so renaming "status", "progress" or "cancel"
  // in the panel breaks every lookup here.
  auto status = [&](int id) { return panel->row(id)->findChild<QLabel*>(QStringLiteral("status"))->text(); };
  auto bar = [&](int id) { return panel->row(id)->findChild<QProgressBar*>(QStringLiteral("progress")); };
  auto cancel = [&](int id) { return panel->row(id)->findChild<QPushButton*>(QStringLiteral("cancel")); };

  observer_->onFileProgress(7, 250000, 1000000);
  test::settle();
  // 250000 of 1000000 is a quarter, so value times four equals maximum whatever range the bar
  // uses.
  EXPECT_EQ(bar(7)->value() * 4, bar(7)->maximum());
  // Decimal units in the English locale that test_main sets: 250000 bytes reads "250.0 kB" and
  // 1000000 reads "1.0 MB".
  EXPECT_EQ(status(7), QStringLiteral("250.0 kB of 1.0 MB"));

  // The click reaches the core at once, but the row says "Cancelled." only after the core reports
  // kCancelled.
  QTest::mouseClick(cancel(8), Qt::LeftButton);
  EXPECT_EQ(control_->cancelled, std::vector<int>{8});
  observer_->onFileFailed(8, viewer::FileFailure::kCancelled, "");
  observer_->onFileFailed(7, viewer::FileFailure::kDiskFull, "free space 12 bytes");
  // The detail text is not shown; kRefused maps to one fixed sentence.
  observer_->onFileFailed(9, viewer::FileFailure::kRefused, "FILE_ERROR_ACCESS_DENIED");
  // The name the PC saved the file under, which differs from the sent "d.txt", is shown as given.
  observer_->onFileDone(10, "d (1).txt");
  test::settle();
  EXPECT_EQ(status(8), QStringLiteral("Cancelled."));
  EXPECT_EQ(status(7), QStringLiteral("The PC's disk is full."));
  EXPECT_EQ(status(9), QStringLiteral("The PC refused the file."));
  EXPECT_EQ(status(10), QStringLiteral("Saved as d (1).txt"));
  // A saved transfer fills its bar.
  EXPECT_EQ(bar(10)->value(), bar(10)->maximum());
  // A finished transfer has nothing left to cancel.
  for (int id : {7, 8, 9, 10}) EXPECT_FALSE(cancel(id)->isVisible()) << id;

  // Progress after the end changes nothing.
  observer_->onFileProgress(7, 900000, 1000000);
  test::settle();
  // The first end a transfer reaches stays shown.
  EXPECT_EQ(status(7), QStringLiteral("The PC's disk is full."));
}

TEST_F(SessionWindowTest, ThePcsUserEndingTheSessionClosesTheWindowAtOnceAndSaysSo) {
  observer_->onEnded(viewer::EndReason::kByPcUser);
  test::settle();
  // The window goes only after settle, since its deletion is deferred and settle's DeferredDelete
  // pass runs it.
  EXPECT_TRUE(window_.isNull()) << "the session window is still there";
  EXPECT_EQ(harness_.app->sessionWindow(), nullptr);
  // The session object behind the window is destroyed as well, not only the window.
  EXPECT_TRUE(harness_.sessions.latestDestroyed());
  EXPECT_TRUE(harness_.connectWindow().isVisible());
  EXPECT_EQ(harness_.connectWindow().messageLabel()->text(), QStringLiteral("The person at the PC ended the session."));
}

TEST_F(SessionWindowTest, OtherEndsSayWhatHappened) {
  const struct {
    viewer::EndReason reason;
    const char* shown;
  } cases[] = {{viewer::EndReason::kLinkLost, "The connection to the PC was lost."},
               {viewer::EndReason::kHostStopped, "The PC stopped sharing its screen."}};
  for (const auto& c : cases) {
    // A case opens a session only when none is showing; each case ends the one it uses, so every
    // case gets its own.
    if (!harness_.app->sessionWindow()) harness_.open();
    // Taken from harness_.sessions, not observer_, which belongs to the first session only.
    harness_.sessions.observer()->onEnded(c.reason);
    test::settle();
    EXPECT_EQ(harness_.app->sessionWindow(), nullptr);
    EXPECT_EQ(harness_.connectWindow().messageLabel()->text().toStdString(), c.shown);
  }
}

TEST_F(SessionWindowTest, DisconnectAndClosingTheWindowEndTheSession) {
  // Disconnect reaches the core synchronously; the window disappears only after the settle.
  window_->disconnectAction()->trigger();
  EXPECT_EQ(control_->disconnects, 1);
  test::settle();
  EXPECT_TRUE(window_.isNull());
  EXPECT_TRUE(harness_.sessions.latestDestroyed());
  EXPECT_TRUE(harness_.connectWindow().isVisible());

  window_ = harness_.open();
  ASSERT_FALSE(window_.isNull());
  // The second session's own record; control_ still points at the first one's.
  std::shared_ptr<test::ControlCalls> second = harness_.sessions.control();
  // Closing the window ends the session like Disconnect: one disconnect call on the new session.
  window_->close();
  EXPECT_EQ(second->disconnects, 1);
  test::settle();
  EXPECT_TRUE(window_.isNull());
  EXPECT_TRUE(harness_.connectWindow().isVisible());
}

TEST_F(SessionWindowTest, TheNextSessionWindowOpensWithTheSizeTheLastOneHad) {
  // Settled before disconnecting so the resize has taken effect when the size is kept for the next
  // session.
  window_->resize(812, 517);
  test::settle();
  window_->disconnectAction()->trigger();
  test::settle();
  window_ = harness_.open();
  ASSERT_FALSE(window_.isNull());
  EXPECT_EQ(window_->size(), QSize(812, 517));
}

TEST_F(SessionWindowTest, EventsOfAnEndedAttemptNeverReachTheNextSession) {
  viewer::SessionObserver* old = observer_;
  // Queued by the core just before the end; the end is handled first.
  old->onEnded(viewer::EndReason::kLinkLost);
  test::settle();
  window_ = harness_.open();
  ASSERT_FALSE(window_.isNull());
  // The next session has a new observer, so calls still made on the old one are not calls on it.
  EXPECT_NE(harness_.sessions.observer(), old);
}

TEST_F(SessionWindowTest, TheScreenSwitcherListsThePcsScreensAndSelects) {
  // The core knows the area of the screen shown only.
  observer_->onScreens({{1, "DP-1", 0, 0, 0, 0}, {2, "", 1920, 0, 1280, 1024}}, 2);
  test::settle();
  QComboBox* box = window_->screenBox();
  ASSERT_EQ(box->count(), 3);
  EXPECT_EQ(box->itemText(0), QStringLiteral("All screens"));
  EXPECT_EQ(box->itemText(1), QStringLiteral("DP-1"));
  EXPECT_EQ(box->itemText(2), QStringLiteral("Screen 2 (1280×1024)"));
  EXPECT_EQ(box->currentIndex(), 2);
  EXPECT_TRUE(box->isEnabled());

  // Emitting activated plays the user's choice; "All screens" sends id 0.
  box->activated(0);
  EXPECT_EQ(control_->screens, std::vector<int64_t>{0});
  // The same from the View menu.
  QMenu* screenMenu = nullptr;
  for (QMenu* menu : window_->findChildren<QMenu*>()) {
    if (menu->title() == QStringLiteral("&Screen")) screenMenu = menu;
  }
  ASSERT_NE(screenMenu, nullptr);
  ASSERT_EQ(screenMenu->actions().size(), 3);
  // Action 1 is the first screen, id 1; choosing it from the menu also moves the box.
  screenMenu->actions()[1]->trigger();
  EXPECT_EQ(control_->screens, (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(box->currentIndex(), 1);

  // One screen: nothing to switch.
  observer_->onScreens({{5, "eDP-1", 0, 0, 1366, 768}}, 5);
  test::settle();
  EXPECT_EQ(box->count(), 1);
  EXPECT_FALSE(box->isEnabled());
}

TEST_F(SessionWindowTest, TheStatusBarShowsFrameRateLatencyAndBandwidth) {
  // Frames per second, latency in ms, bytes per second: 24.6 rounds to "25 fps" and 1.5e6 reads
  // "1.5 MB/s".
  observer_->onStats({24.6, 35, 1.5e6});
  test::settle();
  EXPECT_EQ(window_->frameRateLabel()->text(), QStringLiteral("25 fps"));
  EXPECT_EQ(window_->latencyLabel()->text(), QStringLiteral("Latency: 35 ms"));
  EXPECT_EQ(window_->bandwidthLabel()->text(), QStringLiteral("1.5 MB/s"));
  // A latency of -1 shows a dash; below a kilobyte the rate stays in bytes.
  observer_->onStats({0, -1, 800});
  test::settle();
  EXPECT_EQ(window_->latencyLabel()->text(), QStringLiteral("Latency: –"));
  EXPECT_EQ(window_->bandwidthLabel()->text(), QStringLiteral("800 B/s"));
}

TEST_F(SessionWindowTest, EveryControlHasAnAccessibleName) {
  std::vector<QWidget*> widgets;
  for (QWidget* w : window_->findChildren<QWidget*>()) widgets.push_back(w);
  for (QWidget* w : harness_.connectWindow().findChildren<QWidget*>()) widgets.push_back(w);
  for (QWidget* w : widgets) {
    // RemoteView is matched by class name through inherits(), so the string has to match that
    // class's qualified name.
    const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                         qobject_cast<QLineEdit*>(w) || qobject_cast<QProgressBar*>(w) ||
                         w->inherits("viewer::ui::RemoteView");
    if (!control) continue;
    // Tool bar buttons and menus take their names from their actions' text.
    const QAbstractButton* button = qobject_cast<QAbstractButton*>(w);
    // A button's visible text counts as its name.
    const bool named = !w->accessibleName().isEmpty() || (button && !button->text().isEmpty());
    EXPECT_TRUE(named) << w->metaObject()->className() << " " << w->objectName().toStdString();
  }
}

}  // namespace
