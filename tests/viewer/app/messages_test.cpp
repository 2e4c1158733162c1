// What the connect window says for each way connecting fails, in English and
// with the Chinese translation loaded, driven through the real window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTranslator>

#include "tests/viewer/app/viewer_harness.h"
#include "viewer/app/messages.h"
#include "viewer/app/translations.h"

namespace {

using viewer::Failure;
using viewer::FailureKind;

// One row per check: the Failure handed to the observer, and the exact sentence the message label
// must show afterwards, compared as a UTF-8 std::string.
struct FailureCase {
  Failure failure;
  const char* shown;
};

// The rows pin down how counts are worded. 300 s gives 5 minutes, and 61 s rounds up to 2 minutes.
// 60 s is 1 minute, and under 60 the wait stays in seconds (45, 1). A -1 in either number drops
// the count from the sentence. A count of 1 takes the singular. kUnknownCode and kPcOffline share
// one sentence. The kProtocolError detail string never reaches the user.
const FailureCase kEnglish[] = {
    {{FailureKind::kWrongPassword, 3, -1, ""}, "Wrong password. 3 attempts left."},
    {{FailureKind::kWrongPassword, 1, -1, ""}, "Wrong password. 1 attempt left."},
    {{FailureKind::kWrongPassword, -1, -1, ""}, "Wrong password."},
    {{FailureKind::kLockedOut, -1, 300, ""}, "Too many wrong passwords. Try again in 5 minutes."},
    {{FailureKind::kLockedOut, -1, 61, ""}, "Too many wrong passwords. Try again in 2 minutes."},
    {{FailureKind::kLockedOut, -1, 60, ""}, "Too many wrong passwords. Try again in 1 minute."},
    {{FailureKind::kLockedOut, -1, 45, ""}, "Too many wrong passwords. Try again in 45 seconds."},
    {{FailureKind::kLockedOut, -1, 1, ""}, "Too many wrong passwords. Try again in 1 second."},
    {{FailureKind::kLockedOut, -1, -1, ""}, "Too many wrong passwords. Try again later."},
    {{FailureKind::kRefusedByUser, -1, -1, ""}, "The person at the PC refused the connection."},
    {{FailureKind::kNoAnswerFromUser, -1, -1, ""}, "The person at the PC did not answer."},
    {{FailureKind::kUnknownCode, -1, -1, ""}, "No PC with this code is online."},
    {{FailureKind::kPcOffline, -1, -1, ""}, "No PC with this code is online."},
    {{FailureKind::kRelayUnreachable, -1, -1, ""}, "The relay server cannot be reached."},
    {{FailureKind::kWaylandHost, -1, -1, ""}, "The PC runs a Wayland session, which cannot be shared."},
    {{FailureKind::kNoDesktop, -1, -1, ""},
     "Nobody is logged in to a desktop on the PC, so there is no screen to share."},
    {{FailureKind::kCloudUnreachable, -1, -1, ""},
     "The ZentriRemote service cannot be reached. Check the network connection."},
    {{FailureKind::kNotRegistered, -1, -1, ""}, "This viewer could not register with the ZentriRemote service."},
    {{FailureKind::kRateLimited, -1, 30, ""}, "Too many attempts. Try again in 30 seconds."},
    {{FailureKind::kRateLimited, -1, 120, ""}, "Too many attempts. Try again in 2 minutes."},
    {{FailureKind::kRateLimited, -1, -1, ""}, "Too many attempts. Try again later."},
    {{FailureKind::kBrokerUnreachable, -1, -1, ""}, "The message server cannot be reached."},
    {{FailureKind::kProtocolError, -1, -1, "unexpected reply"},
     "The PC answered in a way this viewer does not understand."},
};

// Connects through the window, lets the core fail with |failure| and returns
// what the window then shows.
QString shownFor(test::ViewerHarness& harness, const Failure& failure) {
  // Every call starts a new attempt on the same harness, so the isConnecting check also shows that
  // the previous failure left the window ready to connect again.
  harness.requestConnect(QStringLiteral("123-456-789"), QStringLiteral("pw"));
  EXPECT_TRUE(harness.connectWindow().isConnecting());
  // The failure goes in through the observer the harness captured when the window made its
  // session, the same way the core would report it.
  harness.sessions.observer()->onFailed(failure);
  // The window is read only after settle, so its reaction to onFailed has taken effect before the
  // checks below.
  test::settle();
  EXPECT_FALSE(harness.connectWindow().isConnecting());
  // A failed attempt must not leave its session alive; the streamed text says which rule broke.
  EXPECT_TRUE(harness.sessions.latestDestroyed()) << "the failed attempt's session was kept";
  EXPECT_TRUE(harness.connectWindow().messageLabel()->isVisible());
  return harness.connectWindow().messageLabel()->text();
}

// All rows share one harness, so this also shows that failures in a row do not pile up state
// across attempts.
TEST(FailureMessagesTest, EveryFailureKindShowsItsSentence) {
  test::ViewerHarness harness;
  for (const FailureCase& c : kEnglish) {
    // The enum does not print, so the kind's integer value is streamed to tell which row failed.
    EXPECT_EQ(shownFor(harness, c.failure).toStdString(), c.shown) << "kind " << static_cast<int>(c.failure.kind);
  }
  // Every kind is in the table.
  for (int kind = 0; kind <= static_cast<int>(FailureKind::kProtocolError); ++kind) {
    // The loop checks the values from 0 through kProtocolError's, so it covers every kind only
    // while kinds are numbered from 0 with no gaps and kProtocolError stays last.
    EXPECT_TRUE(std::any_of(std::begin(kEnglish), std::end(kEnglish),
                            [kind](const FailureCase& c) { return static_cast<int>(c.failure.kind) == kind; }))
        << "kind " << kind << " untested";
  }
}

// Installs the Chinese translation process-wide for one test and removes it again, so tests that
// expect English in the same run still see English.
class ChineseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The third test shows that loadTranslator returns null for locales with no translation, and
    // that the ASSERT below catches this.
    translator_ = viewer::ui::loadTranslator(QLocale(QLocale::Chinese, QLocale::China));
    ASSERT_NE(translator_, nullptr) << "no Chinese translation built in";
    // installTranslator gets a raw pointer while translator_ keeps ownership. TearDown runs before
    // the member is destroyed, so the translator is removed while it still exists.
    ASSERT_TRUE(QCoreApplication::installTranslator(translator_.get()));
  }
  void TearDown() override {
    // translator_ may be null if SetUp stopped at the first ASSERT, and then there is nothing to
    // remove.
    if (translator_) QCoreApplication::removeTranslator(translator_.get());
  }
  std::unique_ptr<QTranslator> translator_;
};

// The probes cover a substituted attempt count, a wait of 600 s given as 10 minutes, a wait in
// seconds and two fixed sentences.
TEST_F(ChineseTest, FailuresAndStagesShowInChinese) {
  test::ViewerHarness harness;
  const FailureCase probes[] = {
      {{FailureKind::kWrongPassword, 2, -1, ""}, "密码错误。还可以尝试 2 次。"},
      {{FailureKind::kLockedOut, -1, 600, ""}, "密码错误次数过多。请在 10 分钟后再试。"},
      {{FailureKind::kRefusedByUser, -1, -1, ""}, "电脑前的用户拒绝了连接。"},
      {{FailureKind::kRateLimited, -1, 30, ""}, "尝试次数过多。请在 30 秒后再试。"},
      {{FailureKind::kWaylandHost, -1, -1, ""}, "该电脑运行的是 Wayland 会话，无法共享屏幕。"},
  };
  for (const FailureCase& c : probes) {
    EXPECT_EQ(shownFor(harness, c.failure).toStdString(), c.shown) << "kind " << static_cast<int>(c.failure.kind);
  }

  // A code with no separators is accepted too, so this starts a new attempt.
  harness.requestConnect(QStringLiteral("123456789"), QStringLiteral("pw"));
  harness.sessions.observer()->onStage(viewer::Stage::kHandshake);
  test::settle();
  EXPECT_EQ(harness.connectWindow().stageLabel()->text().toStdString(), "正在验证密码…");
  // The Connect button's caption is translated even though the button is hidden while connecting.
  EXPECT_EQ(harness.connectWindow().connectButton()->text().toStdString(), "连接");
}

// The locale given by name and the one built from enums both find the translation. German and US
// English get null, so no translator is installed and the English texts stay.
TEST_F(ChineseTest, AChineseSystemLocaleFindsTheTranslationAndOthersFallBackToEnglish) {
  EXPECT_NE(viewer::ui::loadTranslator(QLocale(QStringLiteral("zh_CN"))), nullptr);
  EXPECT_EQ(viewer::ui::loadTranslator(QLocale(QLocale::German, QLocale::Germany)), nullptr);
  EXPECT_EQ(viewer::ui::loadTranslator(QLocale(QLocale::English, QLocale::UnitedStates)), nullptr);
}

TEST(ConnectStagesTest, TheStageLineFollowsTheCoreAndCancelStopsTheAttempt) {
  test::ViewerHarness harness;
  // A code grouped with spaces is accepted, like the dashed and plain forms above.
  harness.requestConnect(QStringLiteral("123 456 789"), QStringLiteral("pw"));
  const struct {
    viewer::Stage stage;
    const char* shown;
  } stages[] = {
      {viewer::Stage::kLookingUp, "Looking up the PC…"},
      {viewer::Stage::kSignalling, "Calling the PC…"},
      {viewer::Stage::kJoiningRelay, "Joining the relay server…"},
      {viewer::Stage::kHandshake, "Checking the password…"},
      {viewer::Stage::kWaitingForConsent, "Waiting for the person at the PC to accept…"},
  };
  // Stages are delivered in order, and each one replaces the single stage line rather than adding
  // to it.
  for (const auto& s : stages) {
    harness.sessions.observer()->onStage(s.stage);
    test::settle();
    EXPECT_EQ(harness.connectWindow().stageLabel()->text().toStdString(), s.shown);
    EXPECT_TRUE(harness.connectWindow().stageLabel()->isVisible());
  }
  // While connecting, Cancel takes Connect's place and the password can no longer be edited.
  EXPECT_TRUE(harness.connectWindow().cancelButton()->isVisible());
  EXPECT_FALSE(harness.connectWindow().connectButton()->isVisible());
  EXPECT_FALSE(harness.connectWindow().passwordEdit()->isEnabled());

  // The shared_ptr is taken before the click because the session is destroyed after cancelling; it
  // keeps the recorded calls readable afterwards.
  std::shared_ptr<test::ControlCalls> control = harness.sessions.control();
  QTest::mouseClick(harness.connectWindow().cancelButton(), Qt::LeftButton);
  // The attempt is told to stop before it goes.
  EXPECT_EQ(control->disconnects, 1);
  test::settle();
  EXPECT_TRUE(harness.sessions.latestDestroyed());
  EXPECT_FALSE(harness.connectWindow().isConnecting());
  // Cancelling puts the window back to idle with its own message, not a failure sentence.
  EXPECT_EQ(harness.connectWindow().messageLabel()->text().toStdString(), "Cancelled.");
  EXPECT_TRUE(harness.connectWindow().connectButton()->isVisible());
}

TEST(ConnectStagesTest, TheCoreGetsDigitsAndThePasswordAndTheFieldsShowTheCodeGrouped) {
  test::ViewerHarness harness;
  // Pasted, as a code and a non-ASCII password would be.
  harness.connectWindow().codeEdit()->setText(QStringLiteral("987-654-321"));
  harness.connectWindow().passwordEdit()->setText(QStringLiteral("pässwört"));
  QTest::mouseClick(harness.connectWindow().connectButton(), Qt::LeftButton);
  test::settle();
  ASSERT_EQ(harness.sessions.made(), 1);
  ASSERT_EQ(harness.sessions.control()->connects.size(), 1u);
  // The separators are stripped: "987-654-321" reaches the core as nine digits only.
  EXPECT_EQ(harness.sessions.control()->connects[0].first, "987654321");
  EXPECT_EQ(harness.sessions.control()->connects[0].second, "pässwört");
  // The field is rewritten into three groups of three digits separated by spaces, whatever
  // separators were typed.
  EXPECT_EQ(harness.connectWindow().codeEdit()->text(), QStringLiteral("987 654 321"));
  // The field does not keep the password once the core has it.
  EXPECT_TRUE(harness.connectWindow().passwordEdit()->text().isEmpty());
  // The field stays masked after being cleared.
  EXPECT_EQ(harness.connectWindow().passwordEdit()->echoMode(), QLineEdit::Password);
}

// Eight digits are rejected before any session is made, so made() stays 0.
TEST(ConnectStagesTest, AMalformedCodeOrNoPasswordStartsNothingAndSaysWhatIsMissing) {
  test::ViewerHarness harness;
  harness.requestConnect(QStringLiteral("12345678"), QStringLiteral("pw"));
  EXPECT_EQ(harness.sessions.made(), 0);
  EXPECT_EQ(harness.connectWindow().messageLabel()->text().toStdString(),
            "Enter the nine-digit code the PC shows, for example 123 456 789.");
  // An empty QString password is rejected the same way, with its own message.
  harness.requestConnect(QStringLiteral("123456789"), QString());
  EXPECT_EQ(harness.sessions.made(), 0);
  EXPECT_EQ(harness.connectWindow().messageLabel()->text().toStdString(), "Enter the password the PC shows.");
}

}  // namespace
