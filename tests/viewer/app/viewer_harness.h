// The viewer's top driven as a user and a core would: a ViewerApp over a
// temporary settings folder and FakeSessions, with its real windows.
// Test thread (the UI thread) only.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "tests/support/temp_dir.h"
#include "tests/viewer/app/fake_session.h"
#include "viewer/app/connect_window.h"
#include "viewer/app/session_window.h"
#include "viewer/app/viewer_app.h"
#include "viewer/app/viewer_config.h"

namespace test {

class ViewerHarness {
 public:
  ViewerHarness();
  ~ViewerHarness();

  viewer::ui::ConnectWindow& connectWindow() { return *app->connectWindow(); }

  // Types |code| and |password| into the connect window's fields and clicks
  // Connect.
  void requestConnect(const QString& code, const QString& password);
  // requestConnect, then the core reports the session open; the session
  // window, shown.
  viewer::ui::SessionWindow* open(const QString& code = QStringLiteral("123 456 789"));

  TempDir dir;
  std::unique_ptr<viewer::ui::ViewerConfig> config;
  FakeSessions sessions;
  std::unique_ptr<viewer::ui::ViewerApp> app;
};

// Delivers what is posted to the UI thread: the bridge's re-posted observer
// calls and deferred deletions.
void settle();

// A picture of |width| x |height| whose pixel (x, y) is color(x, y)
// (0xRRGGBB), its rows |padding| bytes longer than the pixels.
std::shared_ptr<const viewer::Picture> makePicture(int width, int height,
                                                   const std::function<uint32_t(int, int)>& color, int padding = 16);

}  // namespace test
