// zr-viewer: connects to a PC by its code and password and shows its screen
// (viewer_app.h). Settings live in $XDG_CONFIG_HOME/ZentriRemoteLite-viewer,
// or in the folder given with --config-dir; logs go to standard error.
#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QLocale>
#include <csignal>
#include <memory>

#include "base/logging.h"
#include "viewer/app/translations.h"
#include "viewer/app/viewer_app.h"
#include "viewer/app/viewer_config.h"
#include "viewer/core/viewer_session.h"

namespace {

// Longer than any path Linux opens.
constexpr qsizetype kMaxPathLength = 4096;

}  // namespace

int main(int argc, char** argv) {
  base::LoggingSettings logging;
  logging.destination = base::LOG_TO_STDERR;
  base::initLogging(logging);
  // A peer that goes away mid-write must not end the program.
  std::signal(SIGPIPE, SIG_IGN);

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zr-viewer"));
  QApplication::setApplicationVersion(QStringLiteral(ZR_VIEWER_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral("zr-viewer"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/zr-viewer/icons/zr-viewer.png")));

  std::unique_ptr<QTranslator> translator = viewer::ui::loadTranslator(QLocale::system());
  if (translator) QApplication::installTranslator(translator.get());
  // Window titles end in this name; translated, so a Chinese title does not
  // get the English one appended.
  QApplication::setApplicationDisplayName(QCoreApplication::translate("main", "ZentriRemote Lite Viewer"));

  QCommandLineParser parser;
  parser.setApplicationDescription(
      QCoreApplication::translate("main", "Shows and controls the screen of a PC running ZentriRemote Lite."));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption configDirOption(
      QStringLiteral("config-dir"),
      QCoreApplication::translate("main", "Keep the viewer's settings in <folder> instead of the user's."),
      QCoreApplication::translate("main", "folder"));
  parser.addOption(configDirOption);
  parser.process(app);

  std::filesystem::path directory = viewer::ui::ViewerConfig::defaultDirectory();
  if (parser.isSet(configDirOption)) {
    const QString value = parser.value(configDirOption);
    if (value.isEmpty() || value.size() > kMaxPathLength) {
      LOG(ERROR) << "zr-viewer: --config-dir needs a folder path of at most " << kMaxPathLength << " characters";
      return 2;
    }
    directory = std::filesystem::absolute(value.toStdString());
  }
  viewer::ui::ViewerConfig config(directory);

  viewer::ViewerSettings settings;
  settings.settingsDir = directory;
  // Empty: the core names the device after the computer.
  settings.deviceName = config.deviceName().toStdString();
  settings.routerOverride = config.router().toStdString();

  viewer::ui::ViewerApp viewer(config, [settings](viewer::SessionObserver& observer) {
    return std::make_unique<viewer::ViewerSession>(settings, &observer);
  });
  viewer.show();
  return QApplication::exec();
}
