// The Chinese translation file leaves no user text in English: every message
// has a finished, non-empty translation that keeps the source's %1-style
// arguments (a lost "%1" would drop the number or name from the sentence).
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

namespace {

QSet<QString> argumentsOf(const QString& text) {
  QSet<QString> found;
  static const QRegularExpression argument(QStringLiteral("%[0-9]"));
  for (auto it = argument.globalMatch(text); it.hasNext();) found.insert(it.next().captured());
  return found;
}

TEST(TranslationsTest, EveryTextHasAFinishedChineseTranslationWithItsArguments) {
  QFile file(QStringLiteral(ZR_TEST_SOURCE_DIR "/viewer/app/translations/zr_viewer_zh_CN.ts"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&file);
  int messages = 0;
  QString source;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    if (xml.name() == QLatin1String("source")) {
      source = xml.readElementText();
    } else if (xml.name() == QLatin1String("translation")) {
      ++messages;
      const QString type = xml.attributes().value(QLatin1String("type")).toString();
      const QString translation = xml.readElementText();
      EXPECT_TRUE(type.isEmpty()) << source.toStdString() << ": " << type.toStdString();
      EXPECT_FALSE(translation.isEmpty()) << source.toStdString();
      EXPECT_EQ(argumentsOf(translation), argumentsOf(source)) << source.toStdString();
    }
  }
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_GT(messages, 100);
}

}  // namespace
