// PasswordPolicy: renewal by hand, daily or after each control session.
#include "app/main_window/password_policy.h"

#include <utility>

#include "base/logging.h"
#include "settings/settings.h"

namespace app {

namespace {

constexpr int kReportPolicyManual = 90109;
constexpr int kReportPolicyDaily = 90110;
constexpr int kReportPolicyAfterSession = 90111;

constexpr char kRefreshedTip[] = "连接密码已刷新";

// The settings keep the due time as a signed 32-bit number: its low 32 bits.
int32_t low32(int64_t seconds) { return static_cast<int32_t>(static_cast<uint32_t>(seconds)); }

}  // namespace

PasswordPolicy::PasswordPolicy(Dependencies dependencies) : deps_(std::move(dependencies)) {}

// Only the type is read here; nextRenewal_ stays at its initial 0 until showAtLogon reads the
// stored due time.
void PasswordPolicy::load() { type_ = deps_.settings->getVerifyCodeUpdateType(); }

void PasswordPolicy::renew(bool showTip) {
  const std::string code = deps_.generate();
  if (showTip) deps_.view->showTip(kRefreshedTip);
  deps_.view->showPassword(code);
  deps_.settings->setVerifyCode(code);
}

void PasswordPolicy::choose(int type) {
  type_ = type;
  const settings::Settings& settings = *deps_.settings;
  const int64_t now = deps_.now();
  // An out-of-range type is still kept in type_, but it reaches the default case, so nothing is
  // stored, reported or timed.
  switch (type_) {
    case kDaily:
      // Example: choosing daily at now = 1000 sets the due time to 1000 + 86400 = 87400.
      nextRenewal_ = now + kDailyPeriodSeconds;
      deps_.view->setDailyTimer(true);
      settings.setVerifyCodeUpdateType(kDaily);
      settings.setNextUpdateVerifyCodeTime(low32(nextRenewal_));
      deps_.report(kReportPolicyDaily);
      break;
    case kAfterSession:
      // -1 means no due time, which checkDaily and moveDueTimePast treat as nothing to renew; a
      // daily timer left running is turned off by its next checkDaily, which sees the type is not
      // daily.
      nextRenewal_ = -1;
      settings.setNextUpdateVerifyCodeTime(-1);
      settings.setVerifyCodeUpdateType(kAfterSession);
      deps_.report(kReportPolicyAfterSession);
      break;
    case kManual:
      nextRenewal_ = -1;
      settings.setNextUpdateVerifyCodeTime(-1);
      settings.setVerifyCodeUpdateType(kManual);
      deps_.report(kReportPolicyManual);
      break;
    default:
      break;
  }
}

void PasswordPolicy::showAtLogon() {
  const settings::Settings& settings = *deps_.settings;
  const std::string stored = settings.getVerifyCode();
  if (stored.empty()) {
    renew(false);
  } else {
    deps_.view->showPassword(stored);
  }
  // The stored due time replaces whatever was in memory; -1 means no scheduled renewal.
  nextRenewal_ = settings.getNextUpdateVerifyCodeTime();
  const int64_t now = deps_.now();
  if (nextRenewal_ != -1 && now >= nextRenewal_) {
    renew(false);
    // Due once: the next renewal is a day on, not at every later logon.
    moveDueTimePast(now);
  }
  if (type_ == kDaily) deps_.view->setDailyTimer(true);
}

void PasswordPolicy::checkDaily() {
  // A timer still armed after the policy changed, or with no due time, stops itself here.
  if (type_ != kDaily || nextRenewal_ == -1) {
    deps_.view->setDailyTimer(false);
    return;
  }
  // Not under the user's hands while they edit it; the next check renews.
  if (deps_.view->editingPassword()) return;
  const int64_t now = deps_.now();
  if (now < nextRenewal_) return;
  LOG(INFO) << "daily password renewal";
  renew(true);
  moveDueTimePast(now);
}

void PasswordPolicy::sessionsEnded() {
  if (type_ == kAfterSession) renew(true);
}

void PasswordPolicy::moveDueTimePast(int64_t now) {
  if (nextRenewal_ == -1) return;
  if (nextRenewal_ <= now) {
    // Example: due 1000, now 200000 gives (199000 / 86400) + 1 = 3 days, so the due time becomes
    // 260200, the first one after now, however many days were missed.
    const int64_t days = (now - nextRenewal_) / kDailyPeriodSeconds + 1;
    nextRenewal_ += days * kDailyPeriodSeconds;
  }
  // Stored whenever a due time exists, even one that was already ahead of now.
  deps_.settings->setNextUpdateVerifyCodeTime(low32(nextRenewal_));
}

}  // namespace app
