// The viewer's own settings: where they live and what viewer.conf holds.
//
// Folder: $XDG_CONFIG_HOME/ZentriRemoteLite-viewer (~/.config/... by default),
// or the --config-dir folder; made owner-only (0700). Besides viewer.conf it
// holds the companion-format settings the core reads (the [Cloud] section,
// the viewer's registration), which this class does not touch.
//
// viewer.conf ([Viewer] of a QSettings IniFormat file): DeviceName,
// RecentCodes (at most 8 codes, newest first; never a password), Router (an
// optional "host:port" override of the relay router), ScaleMode, the
// windows' geometry. Values read back are checked: a code that is not nine
// digits, a name or router that is too long or malformed is dropped with one
// log line, and a file too large to be the viewer's is not read at all.
//
// Thread: UI thread only. Owned by the application object.
#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace viewer::ui {

enum class ScaleMode { kFit, kActualSize };

class ViewerConfig {
 public:
  static constexpr int kMaxRecentCodes = 8;
  static constexpr const char* kFileName = "viewer.conf";

  // The default folder (QStandardPaths' generic config location, which
  // honours $XDG_CONFIG_HOME).
  static std::filesystem::path defaultDirectory();

  // Opens |directory| (created 0700 when missing).
  explicit ViewerConfig(std::filesystem::path directory);
  ~ViewerConfig();
  ViewerConfig(const ViewerConfig&) = delete;
  ViewerConfig& operator=(const ViewerConfig&) = delete;

  const std::filesystem::path& directory() const { return directory_; }
  std::filesystem::path filePath() const { return directory_ / kFileName; }

  // Digits only, newest first.
  std::vector<std::string> recentCodes() const;
  // Puts |digits| first (once), keeps at most kMaxRecentCodes, writes the file.
  void rememberCode(const std::string& digits);

  // The name the PC's user sees; empty when not set.
  QString deviceName() const;
  // "host:port" or empty.
  QString router() const;

  ScaleMode scaleMode() const;
  void setScaleMode(ScaleMode mode);

  QByteArray geometry(const QString& window) const;
  void setGeometry(const QString& window, const QByteArray& geometry);

  // Writes pending changes to the file now.
  void sync();

 private:
  std::filesystem::path directory_;
  std::unique_ptr<QSettings> settings_;
};

}  // namespace viewer::ui
