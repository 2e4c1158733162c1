/*
 * Keeps the viewer's settings in an INI file inside a folder that it creates owner-only, and
 * checks every value it reads back. The constructor prepares the folder, deletes a file too large
 * to be a settings file, then opens QSettings on the path. Getters validate what is stored and
 * return empty or default values for anything malformed. Setters only store: rememberCode is the
 * one that syncs at once, and the destructor syncs whatever else is pending.
 */
#include "viewer/app/viewer_config.h"

#include <sys/stat.h>

#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <system_error>

#include "base/logging.h"
#include "viewer/app/code_format.h"

namespace viewer::ui {

namespace {

constexpr const char* kFolderName = "ZentriRemoteLite-viewer";
// viewer.conf holds a few short values; anything far larger is not ours.
constexpr std::uintmax_t kMaxFileSize = 64 * 1024;
constexpr int kMaxNameLength = 64;
constexpr int kMaxRouterLength = 255;

const QString kRecentCodesKey = QStringLiteral("Viewer/RecentCodes");
const QString kDeviceNameKey = QStringLiteral("Viewer/DeviceName");
const QString kRouterKey = QStringLiteral("Viewer/Router");
const QString kScaleModeKey = QStringLiteral("Viewer/ScaleMode");

// An existing directory is left as it is, permissions included; only a folder created here gets
// 0700, and only the innermost one. Failures are logged, not thrown, and the config still opens on
// that path.
void makeOwnerOnlyFolder(const std::filesystem::path& directory) {
  std::error_code error;
  if (std::filesystem::is_directory(directory, error)) return;
  std::filesystem::create_directories(directory, error);
  if (error) {
    LOG(WARNING) << "viewer config: cannot create " << directory << ": " << error.message();
    return;
  }
  // Only this user's viewer reads its registration and settings.
  if (::chmod(directory.c_str(), 0700) != 0) PLOG(WARNING) << "viewer config: chmod " << directory;
}

}  // namespace

std::filesystem::path ViewerConfig::defaultDirectory() {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return std::filesystem::path(base.toStdString()) / kFolderName;
}

// On a first run there is no file, so file_size sets error and the size check is skipped. An
// oversized file is removed before QSettings opens it, so QSettings never parses it.
ViewerConfig::ViewerConfig(std::filesystem::path directory) : directory_(std::move(directory)) {
  makeOwnerOnlyFolder(directory_);
  const std::filesystem::path file = filePath();
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (!error && size > kMaxFileSize) {
    LOG(WARNING) << "viewer config: " << file << " has " << size << " bytes, more than " << kMaxFileSize
                 << "; not read, the defaults are used and the file is rewritten";
    std::filesystem::remove(file, error);
  }
  settings_ = std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat);
}

ViewerConfig::~ViewerConfig() { sync(); }

// Reads the entries in stored order and keeps each one only in its normalized form and only the
// first time it appears; e.g. stored entries A, B, A give A then B. The cap counts kept codes, so
// dropped or repeated entries do not use up slots.
std::vector<std::string> ViewerConfig::recentCodes() const {
  std::vector<std::string> codes;
  const QStringList stored = settings_->value(kRecentCodesKey).toStringList();
  for (const QString& entry : stored) {
    if (static_cast<int>(codes.size()) == kMaxRecentCodes) break;
    const std::optional<std::string> digits = normalizeCode(entry);
    if (!digits) {
      LOG(WARNING) << "viewer config: a recent code that is not a connection code dropped";
      continue;
    }
    if (std::find(codes.begin(), codes.end(), *digits) == codes.end()) codes.push_back(*digits);
  }
  return codes;
}

// Input that normalizeCode rejects writes nothing. The duplicate removal compares |digits| as
// given against the normalized stored codes. E.g. a new code added to a full list of 8 goes first,
// and the resize cuts the oldest, now ninth.
void ViewerConfig::rememberCode(const std::string& digits) {
  if (!normalizeCode(QString::fromStdString(digits))) return;
  std::vector<std::string> codes = recentCodes();
  codes.erase(std::remove(codes.begin(), codes.end(), digits), codes.end());
  codes.insert(codes.begin(), digits);
  if (static_cast<int>(codes.size()) > kMaxRecentCodes) codes.resize(kMaxRecentCodes);
  QStringList stored;
  for (const std::string& code : codes) stored.push_back(QString::fromStdString(code));
  settings_->setValue(kRecentCodesKey, stored);
  sync();
}

QString ViewerConfig::deviceName() const {
  // Trimmed before the length check; a name that is too long gives empty, the same as an unset
  // one.
  const QString name = settings_->value(kDeviceNameKey).toString().trimmed();
  if (name.size() > kMaxNameLength) {
    LOG(WARNING) << "viewer config: DeviceName longer than " << kMaxNameLength << " characters ignored";
    return {};
  }
  return name;
}

// Accepts name:port or [address]:port. The port after the last colon is also checked for 1 to
// 65535, because the pattern alone lets five digits such as 99999 through; e.g. host-1:8080 passes
// and [::1]:0 fails the range. The pattern is compiled once and reused.
QString ViewerConfig::router() const {
  const QString router = settings_->value(kRouterKey).toString().trimmed();
  if (router.isEmpty()) return {};
  static const QRegularExpression form(
      QStringLiteral("^[A-Za-z0-9.\\-]+:[0-9]{1,5}$|^\\[[0-9A-Fa-f:.]+\\]:[0-9]{1,5}$"));
  const qsizetype colon = router.lastIndexOf(u':');
  const int port = colon < 0 ? 0 : router.mid(colon + 1).toInt();
  if (router.size() > kMaxRouterLength || !form.match(router).hasMatch() || port < 1 || port > 65535) {
    LOG(WARNING) << "viewer config: Router is not host:port, ignored";
    return {};
  }
  return router;
}

ScaleMode ViewerConfig::scaleMode() const {
  // Any stored value other than the exact text ActualSize, including none, gives kFit.
  return settings_->value(kScaleModeKey).toString() == QLatin1String("ActualSize") ? ScaleMode::kActualSize
                                                                                   : ScaleMode::kFit;
}

void ViewerConfig::setScaleMode(ScaleMode mode) {
  settings_->setValue(kScaleModeKey,
                      mode == ScaleMode::kActualSize ? QStringLiteral("ActualSize") : QStringLiteral("Fit"));
}

// Keys are Viewer/<window>Geometry, e.g. Viewer/ConnectGeometry for the connect window.
QByteArray ViewerConfig::geometry(const QString& window) const {
  const QByteArray value =
      settings_->value(QStringLiteral("Viewer/") + window + QStringLiteral("Geometry")).toByteArray();
  // A saved geometry is a few dozen bytes; anything else is not one.
  return value.size() <= 1024 ? value : QByteArray();
}

void ViewerConfig::setGeometry(const QString& window, const QByteArray& geometry) {
  settings_->setValue(QStringLiteral("Viewer/") + window + QStringLiteral("Geometry"), geometry);
}

// status() after sync covers both writing and reading errors. They are only logged, and the
// in-memory values stay in use.
void ViewerConfig::sync() {
  settings_->sync();
  if (settings_->status() != QSettings::NoError) {
    LOG(WARNING) << "viewer config: " << filePath() << " could not be written or read";
  }
}

}  // namespace viewer::ui
