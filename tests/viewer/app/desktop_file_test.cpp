// The menu entry and icon follow the desktop's rules.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace {

// ZR_TEST_SOURCE_DIR is a string literal macro pasted before the suffix, so both tests read the
// desktop file and icon in the source tree, not an installed copy.
const QString kSourceDir = QStringLiteral(ZR_TEST_SOURCE_DIR "/viewer/app");

TEST(DesktopFileTest, PassesDesktopFileValidate) {
  const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
  if (validator.isEmpty()) GTEST_SKIP() << "desktop-file-validate is not installed";
  QProcess process;
  // Merging the channels puts the validator's warnings, wherever it prints them, into the one
  // output that the failure messages show.
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(validator, {kSourceDir + QStringLiteral("/zr-viewer.desktop")});
  // waitForFinished returns false after 30 seconds; the assertion then ends the test before it
  // reads a process that is still running.
  ASSERT_TRUE(process.waitForFinished(30000));
  const QByteArray output = process.readAll();
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
  // Hints are printed without failing; there should be none either.
  EXPECT_TRUE(output.trimmed().isEmpty()) << output.toStdString();
}

TEST(DesktopFileTest, NamesTheProgramAndItsIcon) {
  QFile file(kSourceDir + QStringLiteral("/zr-viewer.desktop"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(file.readAll());
  // Each key is matched with a newline on both sides, so Exec=zr-viewer followed by arguments
  // fails, and so does a key on the file's first or unterminated last line.
  EXPECT_TRUE(text.contains(QStringLiteral("\nExec=zr-viewer\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("\nIcon=zr-viewer\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("\nTerminal=false\n")));
  EXPECT_TRUE(QFile::exists(kSourceDir + QStringLiteral("/icons/zr-viewer.svg")));
}

}  // namespace
