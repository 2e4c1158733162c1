// DesktopNotifications: short messages shown by the desktop's notification
// service, the freedesktop "org.freedesktop.Notifications" on the session
// D-Bus.
//
// Best effort and never in the way: the connection to the session bus is
// made on a thread of its own and every call is asynchronous, so the UI
// thread never waits for D-Bus. Without a session bus, or without a service
// owning the name, one log line says so and notifications are dropped;
// after a notification got through again, a later failure is logged again.
//
// The session bus is the one DBUS_SESSION_BUS_ADDRESS names, else the
// socket "bus" in XDG_RUNTIME_DIR; without either there is none (the bus is
// never started on the program's behalf).
//
// UI thread: created, used and destroyed there; owned by whoever shows the
// notifications (the main window). Each object has its own connection.
#pragma once

#include <memory>
#include <string>

namespace ui {

class DesktopNotifications {
 public:
  struct Options {
    std::string appName;       // the program's name as the service shows it
    std::string appIcon;       // an icon name of the desktop's icon theme
    std::string desktopEntry;  // the menu entry's file name without ".desktop"
  };

  explicit DesktopNotifications(Options options);
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  // Asks the service to show |summary| with |body| (plain text); returns at
  // once. Sent once the connection is up; the first few while it is being
  // made wait for it.
  void notify(const std::string& summary, const std::string& body);

  // Notifications asked for and not yet answered (tests wait on it).
  int pendingCalls() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ui
