// The helper's side of a real session, in this process: the viewer's
// windows (ViewerApp over the real core) set up as `zr-viewer --config-dir`
// sets them up, from a settings folder whose [Cloud] section an
// administrator copied from the PC's and a viewer.conf naming the device and
// the relay router. Shared by the end-to-end viewer test and the demo.
//
// Threads: made, used and destroyed on the UI thread (the companion's);
// the viewer's core keeps a thread of its own, which ends when this goes.
#pragma once

#include <QPointF>
#include <QRgb>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace settings {
class Settings;
}

namespace viewer::ui {
class ConnectWindow;
class RemoteView;
class ViewerApp;
class ViewerConfig;
}  // namespace viewer::ui

namespace e2e {

class Companion;

class HelperViewer {
 public:
  // Writes the viewer's settings into |folder| (made when missing), taking
  // the cloud's address and keys from |pc|, and shows the connect window.
  HelperViewer(const settings::Settings& pc, const std::filesystem::path& folder, const std::string& deviceName,
               const std::string& routerAddress);
  ~HelperViewer();
  HelperViewer(const HelperViewer&) = delete;
  HelperViewer& operator=(const HelperViewer&) = delete;

  viewer::ui::ViewerApp& app() { return *app_; }
  viewer::ui::ViewerConfig& config() { return *config_; }
  viewer::ui::ConnectWindow& connectWindow();

  // The helper types |code| and |password| into the connect window, as
  // keys, and clicks Connect; true when the window then says it connects.
  bool typeAndConnect(const std::string& code, const std::string& password);
  // The two halves of it.
  void typeCodeAndPassword(const std::string& code, const std::string& password);
  bool clickConnect();

 private:
  std::unique_ptr<viewer::ui::ViewerConfig> config_;
  std::unique_ptr<viewer::ui::ViewerApp> app_;
};

// Where |view| paints the PC's pixel (x, y), in its own coordinates.
QPointF viewPointOf(const viewer::ui::RemoteView& view, int x, int y);
// The colour |view| shows for the PC's pixel (x, y): the view rendered as
// the user sees it, around that one point (0 when it cannot be rendered).
QRgb shownAt(viewer::ui::RemoteView& view, int x, int y);
// Each channel of |shown| within |tolerance| of |rgb| (0xRRGGBB): what video
// coding and scaling leave of a colour in the middle of a flat area.
bool nearColour(QRgb shown, uint32_t rgb, int tolerance = 24);

// The rows of the companion's received-files window (none when it is not
// open).
std::vector<std::string> receivedFileRows(const Companion& companion);

}  // namespace e2e
