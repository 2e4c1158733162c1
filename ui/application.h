// ui::Application: the toolkit's process-wide state on the UI thread (the
// thread that creates it): the GUI application object, the message loop, the
// end of the desktop session and the skin.
//
// Exactly one exists at a time; create it on the main thread before any
// window, keep it until the last window is gone. Tests create one per test
// binary (see ui/testing.h).
//
// End of session: the desktop session's end (the session manager's commit
// request), SIGTERM, SIGHUP, SIGINT and the loss of the display connection
// (Qt exits the process right after reporting it) become WM_QUERYENDSESSION
// sent to every top-level window, as Windows does when the user logs off.
//
// No display: a window system that cannot be reached while the application
// is made ends the process with one log line and kExitNoDisplay (Qt would
// abort); displayConfigured() lets a caller find the plain case first.
#pragma once

#include <memory>

namespace ui {

struct ApplicationState;

inline constexpr int kExitNoDisplay = 1;

class Application {
 public:
  // Whether the environment names a window system to use (DISPLAY,
  // WAYLAND_DISPLAY or QT_QPA_PLATFORM set and not empty).
  static bool displayConfigured();

  Application();
  Application(int& argc, char** argv);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the message loop until WM_QUIT (postQuitMessage); returns its code.
  int run();
  // Runs whatever is queued now, without waiting (tests, start-up).
  static void processPendingEvents();
  static bool isUiThread();
  static bool exists();
  // What the session manager's commit request and the signals do: sends
  // WM_QUERYENDSESSION to every top-level window, then posts WM_QUIT.
  static void endDesktopSession();

 private:
  void init(int& argc, char** argv);
  std::unique_ptr<ApplicationState> state_;
};

}  // namespace ui
