/*
 * Builds the session's main window around a RemoteArea and connects it both ways to the borrowed
 * SessionControl. The constructor hands the control to the remote view, creates the transfers dock
 * and the status labels, builds the menus and tool bar, then restores the saved geometry. User
 * actions (scale mode, screen choice, key combinations, files, clipboard text) go to the control,
 * and each one first checks control_, so nothing reaches the session after detach(). The public
 * slots take the core's screens, pictures, cursor, clipboard, stats and file events and update the
 * widgets. Most actions hand the focus back to the area so typing keeps going to the PC.
 */
#include "viewer/app/session_window.h"

#include <QAction>
#include <QActionGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include "base/logging.h"
#include "viewer/app/code_format.h"
#include "viewer/app/messages.h"
#include "viewer/app/remote_area.h"
#include "viewer/app/remote_view.h"
#include "viewer/app/transfers_panel.h"

namespace viewer::ui {

namespace {

// A screen with this id stands for all screens together; setScreens adds such an entry itself when
// there are several screens and none has this id.
constexpr int64_t kAllScreensId = 0;
// Key under which the config keeps this window's geometry; the constructor reads it and detach()
// writes it.
const QString kGeometryName = QStringLiteral("Session");

}  // namespace

SessionWindow::SessionWindow(SessionControl& control, ViewerConfig& config, const QString& code, QWidget* parent)
    : QMainWindow(parent), control_(&control), config_(config), area_(new RemoteArea) {
  setWindowTitle(tr("%1 – ZentriRemote Lite Viewer").arg(code));
  setAccessibleName(tr("Session with %1").arg(code));
  setAcceptDrops(true);
  setCentralWidget(area_);
  area_->view()->setControl(control_);

  transfers_ = new TransfersPanel;
  transfersDock_ = new QDockWidget(tr("Files sent to the PC"), this);
  transfersDock_->setObjectName(QStringLiteral("transfers"));
  transfersDock_->setAccessibleName(tr("Files sent to the PC"));
  transfersDock_->setWidget(transfers_);
  transfersDock_->setAllowedAreas(Qt::RightDockWidgetArea | Qt::BottomDockWidgetArea);
  addDockWidget(Qt::RightDockWidgetArea, transfersDock_);
  transfersDock_->hide();
  connect(transfers_, &TransfersPanel::cancelRequested, this, [this](int id) {
    if (control_) control_->cancelFile(id);
  });

  frameRateLabel_ = new QLabel;
  frameRateLabel_->setAccessibleName(tr("Frame rate"));
  latencyLabel_ = new QLabel;
  latencyLabel_->setAccessibleName(tr("Latency"));
  bandwidthLabel_ = new QLabel;
  bandwidthLabel_->setAccessibleName(tr("Bandwidth"));
  for (QLabel* label : {frameRateLabel_, latencyLabel_, bandwidthLabel_}) label->setContentsMargins(6, 0, 6, 0);
  statusBar()->addPermanentWidget(frameRateLabel_);
  statusBar()->addPermanentWidget(latencyLabel_);
  statusBar()->addPermanentWidget(bandwidthLabel_);
  // Fills the labels before the core's first stats arrive; setStats shows a negative latency as a
  // dash instead of a number.
  setStats(Stats{0, -1, 0});

  // Must run before the next two lines: it creates fullScreenAction_, fitAction_ and
  // actualSizeAction_, which they use.
  buildMenusAndToolBar();
  // F11 is marked local so the view lets it reach the window's shortcut instead of sending it to
  // the PC.
  area_->view()->setLocalShortcuts({fullScreenAction_->shortcut()});
  // Applies the stored mode without writing it back; only the menu actions store a new one.
  setScaleMode(config_.scaleMode());

  connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &SessionWindow::localClipboardChanged);

  // restoreGeometry fails when nothing was saved yet, so a first session opens at 1024×700.
  if (!restoreGeometry(config_.geometry(kGeometryName))) resize(1024, 700);
  area_->setFocus();
}

SessionWindow::~SessionWindow() { detach(); }

void SessionWindow::detach() {
  // A second call, such as the destructor's after an explicit detach(), returns here, so the
  // geometry is saved only once and the config is not touched again.
  if (!control_) return;
  area_->view()->setControl(nullptr);
  control_ = nullptr;
  // Here rather than in the destructor: a window deleted later may outlive
  // the config.
  if (!isFullScreen()) config_.setGeometry(kGeometryName, saveGeometry());
}

RemoteView* SessionWindow::remoteView() const { return area_->view(); }

void SessionWindow::buildMenusAndToolBar() {
  // Session menu.
  QMenu* session = menuBar()->addMenu(tr("&Session"));
  auto* sendFilesAction = session->addAction(tr("Send &files…"), this, &SessionWindow::chooseFiles);
  sendFilesAction->setStatusTip(tr("Send files to the PC's download folder"));
  session->addSeparator();
  disconnectAction_ = session->addAction(tr("&Disconnect"), this, &SessionWindow::disconnectRequested);
  disconnectAction_->setStatusTip(tr("End the session with the PC"));

  // View menu.
  QMenu* view = menuBar()->addMenu(tr("&View"));
  // The group makes fit and actual size exclusive, so checking one unchecks the other.
  auto* scaleGroup = new QActionGroup(this);
  fitAction_ = view->addAction(tr("Scale to &fit"));
  fitAction_->setCheckable(true);
  actualSizeAction_ = view->addAction(tr("&Actual size"));
  actualSizeAction_->setCheckable(true);
  scaleGroup->addAction(fitAction_);
  scaleGroup->addAction(actualSizeAction_);
  // Only a user's choice is stored in the config; setScaleMode alone just updates the area and the
  // check marks.
  connect(fitAction_, &QAction::triggered, this, [this] {
    setScaleMode(ScaleMode::kFit);
    config_.setScaleMode(ScaleMode::kFit);
  });
  connect(actualSizeAction_, &QAction::triggered, this, [this] {
    setScaleMode(ScaleMode::kActualSize);
    config_.setScaleMode(ScaleMode::kActualSize);
  });
  fullScreenAction_ = view->addAction(tr("F&ull screen"));
  fullScreenAction_->setCheckable(true);
  fullScreenAction_->setShortcut(QKeySequence(Qt::Key_F11));
  // With window context the shortcut also fires while the remote view has the focus, which passes
  // it on because it is local.
  fullScreenAction_->setShortcutContext(Qt::WindowShortcut);
  connect(fullScreenAction_, &QAction::toggled, this, &SessionWindow::setFullScreen);
  view->addSeparator();
  // The dock's own toggle action follows its visibility, so the check mark updates when sendFiles
  // shows the dock.
  QAction* showTransfers = transfersDock_->toggleViewAction();
  showTransfers->setText(tr("File &transfers"));
  view->addAction(showTransfers);
  view->addSeparator();
  screenMenu_ = view->addMenu(tr("&Screen"));
  screenGroup_ = new QActionGroup(this);

  // Keys menu: combinations the local desktop would act on itself.
  keysMenu_ = menuBar()->addMenu(tr("Send &keys"));
  const struct {
    QString text;
    SpecialCombination combination;
  } combinations[] = {
      {tr("Ctrl+Alt+Del"), SpecialCombination::kCtrlAltDel},  {tr("Super (Windows key)"), SpecialCombination::kSuper},
      {tr("Alt+Tab"), SpecialCombination::kAltTab},           {tr("Alt+F4"), SpecialCombination::kAltF4},
      {tr("Print Screen"), SpecialCombination::kPrintScreen},
  };
  for (const auto& entry : combinations) {
    // Copied so the lambda holds the value, not a reference into the local array that ends with
    // this method.
    const SpecialCombination combination = entry.combination;
    keysMenu_->addAction(entry.text, this, [this, combination] { sendCombination(combination); });
  }

  // Tool bar.
  toolBar_ = addToolBar(tr("Session"));
  toolBar_->setObjectName(QStringLiteral("session-toolbar"));
  toolBar_->setAccessibleName(tr("Session tools"));
  toolBar_->setMovable(false);
  toolBar_->addAction(disconnectAction_);
  toolBar_->addSeparator();
  toolBar_->addAction(fitAction_);
  toolBar_->addAction(actualSizeAction_);
  toolBar_->addAction(fullScreenAction_);
  toolBar_->addSeparator();
  screenBox_ = new QComboBox;
  screenBox_->setAccessibleName(tr("Screen shown"));
  screenBox_->setToolTip(tr("Which of the PC's screens to show"));
  screenBox_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  screenBox_->setFocusPolicy(Qt::NoFocus);
  screenBox_->setEnabled(false);
  // activated fires only on a user's choice, so setScreens setting the current index does not ask
  // the PC to switch.
  connect(screenBox_, &QComboBox::activated, this, &SessionWindow::selectScreenAt);
  toolBar_->addWidget(screenBox_);
  toolBar_->addSeparator();
  auto* keysButton = new QToolButton;
  keysButton->setText(tr("Send keys"));
  keysButton->setAccessibleName(tr("Send keys"));
  keysButton->setMenu(keysMenu_);
  keysButton->setPopupMode(QToolButton::InstantPopup);
  keysButton->setFocusPolicy(Qt::NoFocus);
  toolBar_->addWidget(keysButton);
  toolBar_->addAction(sendFilesAction);
  // The buttons Qt adds when the menus or tools do not fit.
  if (auto* more = menuBar()->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button")))
    more->setAccessibleName(tr("More menus"));
  if (auto* more = toolBar_->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")))
    more->setAccessibleName(tr("More tools"));

  // Tool bar buttons never take the focus from the remote screen: keys go on
  // reaching the PC after a click on them.
  for (QAction* action : toolBar_->actions()) {
    // Widgets added with addWidget already refuse the focus; this covers the buttons Qt creates
    // for the actions.
    if (QWidget* button = toolBar_->widgetForAction(action)) button->setFocusPolicy(Qt::NoFocus);
  }
}

void SessionWindow::setScaleMode(ScaleMode mode) {
  area_->setScaleMode(mode);
  fitAction_->setChecked(mode == ScaleMode::kFit);
  actualSizeAction_->setChecked(mode == ScaleMode::kActualSize);
}

void SessionWindow::setFullScreen(bool on) {
  // The menu bar stays: it is the way back for those who do not know F11.
  toolBar_->setVisible(!on);
  statusBar()->setVisible(!on);
  if (on) {
    showFullScreen();
  } else {
    showNormal();
  }
  area_->setFocus();
}

void SessionWindow::sendCombination(SpecialCombination combination) {
  if (!control_) return;
  // Each stroke is sent in the order strokesFor gives, presses and releases alike.
  for (const KeyStroke& stroke : strokesFor(combination)) control_->sendKey(stroke.keysym, stroke.pressed);
  area_->setFocus();
}

void SessionWindow::setScreens(const std::vector<Screen>& screens, qint64 current) {
  screenIds_.clear();
  QStringList names;
  // The core may list the all-screens entry itself; it is only added here when it does not.
  const bool listsAll =
      std::any_of(screens.begin(), screens.end(), [](const Screen& s) { return s.id == kAllScreensId; });
  // Example: screens with ids 1 and 2 and current 2 give screenIds_ {0, 1, 2}, names "All
  // screens", "Screen 1", "Screen 2", and the box on index 2.
  if (!listsAll && screens.size() > 1) {
    screenIds_.push_back(kAllScreensId);
    names.push_back(tr("All screens"));
  }
  int number = 0;
  for (const Screen& screen : screens) {
    screenIds_.push_back(screen.id);
    if (screen.id == kAllScreensId) {
      names.push_back(tr("All screens"));
      continue;
    }
    // Counts real screens only, so unnamed screens are numbered 1, 2, … whatever the position of
    // the all-screens entry.
    ++number;
    const QString name = screen.name.empty() ? tr("Screen %1").arg(number) : QString::fromStdString(screen.name);
    // The core knows the size of the screen shown only.
    const bool sized = screen.width > 0 && screen.height > 0;
    // For example "Screen 1 (1920×1080)".
    names.push_back(sized ? tr("%1 (%2×%3)").arg(name).arg(screen.width).arg(screen.height) : name);
  }

  screenBox_->clear();
  screenMenu_->clear();
  for (QAction* action : screenGroup_->actions()) delete action;
  // Index i in the box, in the menu and in screenIds_ names the same screen; selectScreenAt relies
  // on that.
  for (size_t i = 0; i < screenIds_.size(); ++i) {
    screenBox_->addItem(names[static_cast<int>(i)]);
    QAction* action = screenMenu_->addAction(names[static_cast<int>(i)]);
    action->setCheckable(true);
    action->setChecked(screenIds_[i] == current);
    screenGroup_->addAction(action);
    connect(action, &QAction::triggered, this, [this, i] { selectScreenAt(static_cast<int>(i)); });
    if (screenIds_[i] == current) screenBox_->setCurrentIndex(static_cast<int>(i));
  }
  // A single entry leaves nothing to switch to.
  screenBox_->setEnabled(screenIds_.size() > 1);
  screenMenu_->setEnabled(screenIds_.size() > 1);
}

void SessionWindow::selectScreenAt(int index) {
  // Ignores indices outside the current list.
  if (index < 0 || index >= static_cast<int>(screenIds_.size())) return;
  screenBox_->setCurrentIndex(index);
  const QList<QAction*> actions = screenGroup_->actions();
  if (index < actions.size()) actions[index]->setChecked(true);
  // The box and menu are updated even when detached; only the request to the PC needs the control.
  if (control_) control_->selectScreen(screenIds_[static_cast<size_t>(index)]);
  area_->setFocus();
}

void SessionWindow::setPicture(std::shared_ptr<const Picture> picture) { area_->setPicture(std::move(picture)); }

void SessionWindow::setCursorImage(std::shared_ptr<const CursorImage> cursor) { area_->view()->setCursorImage(cursor); }

void SessionWindow::setRemoteClipboard(const QString& text) {
  // Recorded before setText, so the dataChanged it fires finds the text already known and does not
  // send it back to the PC.
  remoteClipboard_ = text;
  remoteClipboardKnown_ = true;
  QGuiApplication::clipboard()->setText(text);
}

void SessionWindow::localClipboardChanged() {
  const QString text = QGuiApplication::clipboard()->text();
  // Empty text, as when the clipboard holds no text, is never sent.
  if (!control_ || text.isEmpty()) return;
  if (remoteClipboardKnown_ && text == remoteClipboard_) return;
  // Sent once: the PC has it now, so its echo must not come back here either.
  remoteClipboard_ = text;
  remoteClipboardKnown_ = true;
  control_->sendClipboard(text.toStdString());
}

void SessionWindow::setStats(const Stats& stats) {
  // The frame rate is shown without decimals.
  frameRateLabel_->setText(tr("%1 fps").arg(QString::number(stats.framesPerSecond, 'f', 0)));
  latencyLabel_->setText(stats.latencyMs < 0 ? tr("Latency: –") : tr("Latency: %1 ms").arg(stats.latencyMs));
  bandwidthLabel_->setText(tr("%1/s").arg(Messages::byteSize(stats.bytesPerSecond)));
}

void SessionWindow::chooseFiles() {
  // A cancelled dialog gives an empty list, which sendFiles passes over.
  const QStringList paths = QFileDialog::getOpenFileNames(this, tr("Send files to the PC"));
  sendFiles(paths);
}

void SessionWindow::sendFiles(const QStringList& paths) {
  if (!control_) return;
  int skipped = 0;
  for (const QString& path : paths) {
    const QFileInfo info(path);
    // Folders and paths that are not regular files are counted and reported once below.
    if (!info.isFile()) {
      ++skipped;
      continue;
    }
    // The id the core returns keys the transfers row that fileProgress, fileDone and fileFailed
    // later update.
    const int id = control_->sendFile(info.absoluteFilePath().toStdString());
    transfers_->addFile(id, info.fileName(), static_cast<uint64_t>(info.size()));
    transfersDock_->show();
  }
  // Shown in the status bar for eight seconds.
  if (skipped > 0) statusBar()->showMessage(tr("Only files can be sent, not folders."), 8000);
}

void SessionWindow::fileProgress(int id, quint64 sent, quint64 total) { transfers_->setProgress(id, sent, total); }

void SessionWindow::fileDone(int id, const QString& savedAs) { transfers_->setDone(id, savedAs); }

void SessionWindow::fileFailed(int id, FileFailure failure, const QString& detail) {
  // The detail is logged only when the core gave one; the panel gets it either way.
  if (!detail.isEmpty()) LOG(INFO) << "viewer: file " << id << " not sent: " << detail.toStdString();
  transfers_->setFailed(id, failure, detail);
}

void SessionWindow::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  const bool localFiles =
      !urls.isEmpty() && std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
  if (localFiles) event->acceptProposedAction();
}

void SessionWindow::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) paths.push_back(url.toLocalFile());
  }
  // Without a local file the drop is left unaccepted.
  if (paths.isEmpty()) return;
  event->acceptProposedAction();
  sendFiles(paths);
}

void SessionWindow::closeEvent(QCloseEvent* event) {
  // Accepting lets the window close; the application acts on disconnectRequested by ending the
  // session.
  event->accept();
  emit disconnectRequested();
}

}  // namespace viewer::ui
