// The UI tests' entry: one QApplication for every test, on the offscreen
// platform unless the environment names another.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>

namespace {

// The offscreen platform says for each new window that it cannot pass size
// hints on or raise it; nothing a test can act on, and it would bury the useful lines.
QtMessageHandler defaultHandler = nullptr;
void filterMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QLatin1String("This plugin does not support propagateSizeHints")) ||
      message.startsWith(QLatin1String("This plugin does not support raise"))) {
    return;
  }
  defaultHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  defaultHandler = qInstallMessageHandler(filterMessages);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Numbers and sizes as the English texts the tests compare.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
