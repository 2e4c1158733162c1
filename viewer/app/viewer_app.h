// The viewer's top: the connect window, and per connection attempt one
// session (the core, through SessionControl) with its bridge, and once the
// session is open its session window.
//
// One session object per attempt (the core's rule): it is made on Connect
// and dropped on failure, end, Disconnect or Cancel, before the bridge it
// borrows, so no late event of an old attempt reaches the windows.
//
// Thread: UI thread. Owned by main() (or a test); the config is borrowed.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "viewer/app/session_window.h"
#include "viewer/app/viewer_config.h"
#include "viewer/core/viewer_session.h"

namespace viewer::ui {

class ConnectWindow;
class SessionBridge;

class ViewerApp : public QObject {
  Q_OBJECT

 public:
  // Makes the core for one attempt; the observer outlives what it returns.
  using SessionFactory = std::function<std::unique_ptr<SessionControl>(SessionObserver& observer)>;

  ViewerApp(ViewerConfig& config, SessionFactory factory, QObject* parent = nullptr);
  ~ViewerApp() override;

  void show();

  ConnectWindow* connectWindow() const { return connectWindow_.get(); }
  // Null unless a session is open.
  SessionWindow* sessionWindow() const { return sessionWindow_; }
  // The observer of the current attempt (tests drive it); null between attempts.
  SessionObserver* observer() const;
  bool hasSession() const { return session_ != nullptr; }

 private:
  void startSession(const std::string& digits, const std::string& password);
  void opened();
  void failed(const Failure& failure);
  void ended(EndReason reason);
  void stopByUser(const QString& message);
  // Drops the session, its bridge and its window; |now| outside of their
  // signals (the destructor), else the window and bridge go with the event
  // loop's next turn.
  void tearDown(bool now = false);

  ViewerConfig& config_;
  SessionFactory factory_;
  std::unique_ptr<ConnectWindow> connectWindow_;
  // Deleted with deleteLater: it may be the sender of the signal being handled.
  QPointer<SessionWindow> sessionWindow_;
  // Owned; deleted (later) after session_, which borrows it.
  SessionBridge* bridge_ = nullptr;
  std::unique_ptr<SessionControl> session_;
  std::string code_;
};

}  // namespace viewer::ui
