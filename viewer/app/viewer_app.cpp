/*
 * Runs connection attempts from the connect window. Each Connect builds a fresh SessionBridge and,
 * through the factory, a session that reports to it, then routes the bridge's opened, failed and
 * ended signals back here. opened remembers the code, creates the session window and wires the
 * bridge's picture, screen, cursor, clipboard, stats and file signals straight to it. failed,
 * ended, Cancel and Disconnect all go through tearDown, which hides the window and destroys the
 * session before the bridge it borrows, and which leaves deleting the window and bridge to the
 * event loop except from the destructor. The connect window then shows again with a message.
 */
#include "viewer/app/viewer_app.h"

#include "base/logging.h"
#include "viewer/app/code_format.h"
#include "viewer/app/connect_window.h"
#include "viewer/app/messages.h"
#include "viewer/app/session_bridge.h"
#include "viewer/app/session_window.h"

namespace viewer::ui {

namespace {

const QString kConnectGeometryName = QStringLiteral("Connect");

// Text for the log only; the user sees Messages::failure. A value outside the listed kinds falls
// past the switch to unknown.
const char* failureName(FailureKind kind) {
  switch (kind) {
    case FailureKind::kWrongPassword:
      return "wrong password";
    case FailureKind::kLockedOut:
      return "locked out";
    case FailureKind::kRefusedByUser:
      return "refused by the PC's user";
    case FailureKind::kNoAnswerFromUser:
      return "no answer from the PC's user";
    case FailureKind::kUnknownCode:
      return "unknown code";
    case FailureKind::kPcOffline:
      return "PC offline";
    case FailureKind::kRelayUnreachable:
      return "relay unreachable";
    case FailureKind::kWaylandHost:
      return "Wayland host";
    case FailureKind::kNoDesktop:
      return "no desktop";
    case FailureKind::kCloudUnreachable:
      return "cloud unreachable";
    case FailureKind::kNotRegistered:
      return "not registered";
    case FailureKind::kRateLimited:
      return "rate limited";
    case FailureKind::kBrokerUnreachable:
      return "broker unreachable";
    case FailureKind::kProtocolError:
      return "protocol error";
  }
  return "unknown";
}

}  // namespace

// The recent codes and the connect window's last geometry are read from the config once here; the
// geometry is written back only in the destructor.
ViewerApp::ViewerApp(ViewerConfig& config, SessionFactory factory, QObject* parent)
    : QObject(parent),
      config_(config),
      factory_(std::move(factory)),
      connectWindow_(std::make_unique<ConnectWindow>()) {
  connectWindow_->setRecentCodes(config_.recentCodes());
  connectWindow_->restoreGeometry(config_.geometry(kConnectGeometryName));
  connect(connectWindow_.get(), &ConnectWindow::connectRequested, this, &ViewerApp::startSession);
  connect(connectWindow_.get(), &ConnectWindow::cancelRequested, this, [this] { stopByUser(tr("Cancelled.")); });
}

// tearDown(true) deletes the window and bridge immediately instead of leaving them to the event
// loop. The geometry is saved afterwards, while connectWindow_ still exists.
ViewerApp::~ViewerApp() {
  tearDown(true);
  config_.setGeometry(kConnectGeometryName, connectWindow_->saveGeometry());
}

void ViewerApp::show() { connectWindow_->show(); }

SessionObserver* ViewerApp::observer() const { return bridge_; }

// Any previous attempt is torn down first so that its session and bridge cannot report into this
// one. The bridge's signals are connected before the factory runs and before connect is called.
// code_ keeps the digits for the log and for rememberCode; the password is passed on and not
// stored here.
void ViewerApp::startSession(const std::string& digits, const std::string& password) {
  tearDown();
  code_ = digits;
  bridge_ = new SessionBridge;
  connect(bridge_, &SessionBridge::stageChanged, connectWindow_.get(), &ConnectWindow::setStage);
  connect(bridge_, &SessionBridge::failed, this, &ViewerApp::failed);
  connect(bridge_, &SessionBridge::opened, this, &ViewerApp::opened);
  connect(bridge_, &SessionBridge::ended, this, &ViewerApp::ended);
  session_ = factory_(*bridge_);
  connectWindow_->showConnecting();
  LOG(INFO) << "viewer: connecting to " << digits;
  session_->connect(digits, password);
}

void ViewerApp::opened() {
  // Returns early when no session is held, as after a teardown.
  if (!session_) return;
  LOG(INFO) << "viewer: session with " << code_ << " open";
  // The code is remembered only once a session opens, so a failed attempt never enters the recent
  // list.
  config_.rememberCode(code_);
  connectWindow_->setRecentCodes(config_.recentCodes());
  connectWindow_->showInformation({});

  // The window borrows *session_; tearDown calls its detach before session_ is reset.
  auto* window = new SessionWindow(*session_, config_, formatCode(code_));
  sessionWindow_ = window;
  // Whatever the core reported before the window existed (screens, the
  // first picture) comes again: the core repeats screens on open and
  // pictures keep coming.
  connect(bridge_, &SessionBridge::screensChanged, window, &SessionWindow::setScreens);
  connect(bridge_, &SessionBridge::pictureChanged, window, &SessionWindow::setPicture);
  connect(bridge_, &SessionBridge::cursorChanged, window, &SessionWindow::setCursorImage);
  connect(bridge_, &SessionBridge::clipboardReceived, window, &SessionWindow::setRemoteClipboard);
  connect(bridge_, &SessionBridge::statsChanged, window, &SessionWindow::setStats);
  connect(bridge_, &SessionBridge::fileProgress, window, &SessionWindow::fileProgress);
  connect(bridge_, &SessionBridge::fileDone, window, &SessionWindow::fileDone);
  connect(bridge_, &SessionBridge::fileFailed, window, &SessionWindow::fileFailed);
  // Disconnect in the window tells the core to disconnect and tears down with an information
  // message, not an error.
  connect(window, &SessionWindow::disconnectRequested, this, [this] { stopByUser(tr("Disconnected.")); });
  window->show();
  connectWindow_->hide();
}

// The detail, when there is one, is logged in parentheses; with an empty detail the three inserts
// add nothing. The connect window shows the message that Messages builds from the whole failure.
void ViewerApp::failed(const Failure& failure) {
  LOG(INFO) << "viewer: connecting to " << code_ << " failed: " << failureName(failure.kind)
            << (failure.detail.empty() ? "" : " (") << failure.detail << (failure.detail.empty() ? "" : ")");
  tearDown();
  connectWindow_->showError(Messages::failure(failure));
  connectWindow_->show();
}

void ViewerApp::ended(EndReason reason) {
  LOG(INFO) << "viewer: session with " << code_ << " ended (" << static_cast<int>(reason) << ")";
  tearDown();
  const QString message = Messages::ended(reason);
  // An end the viewer itself caused shows as information with a fixed text; every other reason
  // shows Messages::ended's text as an error. The connect window is also raised and activated so
  // that it comes to the front.
  if (reason == EndReason::kByViewer) {
    connectWindow_->showInformation(tr("Disconnected."));
  } else {
    connectWindow_->showError(message);
  }
  connectWindow_->show();
  connectWindow_->raise();
  connectWindow_->activateWindow();
}

// The core is told to disconnect while session_ still exists, before teardown drops it; with no
// session held only the windows change.
void ViewerApp::stopByUser(const QString& message) {
  if (session_) session_->disconnect();
  tearDown();
  connectWindow_->showInformation(message);
  connectWindow_->show();
}

// Does nothing for parts that are not set up, because each step checks its pointer first.
void ViewerApp::tearDown(bool now) {
  if (sessionWindow_) {
    SessionWindow* window = sessionWindow_;
    // Cleared first, so sessionWindow() already returns null while the window is being dismantled.
    sessionWindow_ = nullptr;
    window->detach();
    // Cuts the window's connections to this object, so the hidden window can no longer trigger
    // stopByUser.
    window->disconnect(this);
    window->hide();
    if (now) {
      delete window;
    } else {
      window->deleteLater();
    }
  }
  // The session first: its destructor joins the core's thread, after which
  // nothing calls the bridge any more.
  session_.reset();
  if (bridge_) {
    // Later, not now: this may run inside one of the bridge's own signals.
    // What it still has queued reaches no one.
    bridge_->disconnect();
    if (now) {
      delete bridge_;
    } else {
      bridge_->deleteLater();
    }
    // Cleared in both branches, so observer() returns null between attempts.
    bridge_ = nullptr;
  }
}

}  // namespace viewer::ui
