/*
 * Builds the summary and body of the desktop notices about control requests, sessions, wrong
 * passwords and the Wayland case. Each name from a controller goes through noticeName (control
 * characters become spaces, then trimmed and bounded) and then escapeMarkup; a name left empty
 * shows as kUnnamed.
 */
#include "app/main_window/desktop_notices.h"

#include "base/files/string_util.h"

namespace app {

namespace {

// Body text: plain text for every service, also for those that read markup.
std::string escapeMarkup(std::string_view text) {
  std::string out;
  // Each character is escaped on its own, so an existing "&amp;" becomes "&amp;amp;" rather than
  // passing through.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

constexpr char kUnnamed[] = "一台设备";

// The name as the body shows it; a device without a name is still someone.
std::string shownName(std::string_view name) {
  const std::string shown = noticeName(name);
  // A name of only spaces or control characters is empty after cleaning and falls back here too.
  return shown.empty() ? kUnnamed : escapeMarkup(shown);
}

}  // namespace

std::string noticeName(std::string_view name) {
  std::string clean;
  for (char c : name) {
    // Line breaks and other control characters would let a name forge lines.
    const auto u = static_cast<unsigned char>(c);
    // Replaced before the trim, so "\nBob\n" ends as "Bob".
    clean += (u < 0x20 || u == 0x7F) ? ' ' : c;
  }
  clean = base::trimWhitespace(clean, base::TRIM_ALL);
  // For example, a 70-byte name keeps at most 64 bytes and then "...", 67 bytes in all.
  if (clean.size() > kNoticeNameBytes) clean = std::string(base::utf8Prefix(clean, kNoticeNameBytes)) + "...";
  return clean;
}

DesktopNotice controlRequestNotice(std::string_view deviceKind, std::string_view name) {
  const std::string kind = noticeName(deviceKind);
  // An empty kind leaves no leading space.
  const std::string who = kind.empty() ? shownName(name) : escapeMarkup(kind) + " " + shownName(name);
  return {"远程控制请求", who + " 请求远程控制本机"};
}

DesktopNotice sessionStartedNotice(std::string_view name) {
  return {"远程控制已开始", shownName(name) + " 正在远程控制本机"};
}

DesktopNotice sessionEndedNotice(std::string_view name, int64_t seconds) {
  if (seconds < 0) seconds = 0;
  // For example, 3725 seconds gives 01:02:05; hours do not wrap, so 90000 gives 25:00:00.
  const std::string duration =
      base::stringPrintf("%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                         static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return {"远程控制已结束", shownName(name) + " 已结束远程控制，时长 " + duration};
}

DesktopNotice passwordFailuresNotice(int32_t failures, int32_t retryAfterSeconds) {
  std::string body = base::stringPrintf("连接密码已连续输入错误 %d 次", static_cast<int>(failures));
  // The refusal clause appears only for a positive wait.
  if (retryAfterSeconds > 0) {
    body += base::stringPrintf("，%d 秒内将拒绝新的连接", static_cast<int>(retryAfterSeconds));
  }
  return {"连接密码多次输入错误", body};
}

DesktopNotice desktopUnavailableWaylandNotice() {
  return {"远程桌面不可用", "本机当前是 Wayland 会话，远程控制无法显示或操作桌面；请注销后选择 X11（Xorg）会话登录"};
}

}  // namespace app
