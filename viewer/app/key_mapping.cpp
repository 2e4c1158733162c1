/*
 * Maps Qt key events to X11 keysyms and builds the press and release sequences for the menu's key
 * combinations. keysymForKeyEvent tries four sources in order: the native keysym on xcb, the table
 * of keys without text, the event's first character, and finally the Qt key code for Latin-1 keys.
 * The first source that yields a symbol wins. keysymForSpecialKey handles F-keys by arithmetic and
 * every other key by a linear scan of kSpecialKeys. strokesFor presses a combination's keys in
 * order and releases them in reverse.
 */
#include "viewer/app/key_mapping.h"

#include <QGuiApplication>

#include "peer/key_code.h"

namespace viewer::ui {

namespace ks = peer::keysym;

namespace {

// One row per Qt key. Several Qt keys can share one keysym, such as Tab and Backtab, or Meta and
// Super_L.
struct SpecialKey {
  int qtKey;
  uint32_t keysym;
};

// Keys without text. The keysyms beyond peer/key_code.h's named ones are X11's
// (keysymdef.h / XF86keysym.h values).
constexpr SpecialKey kSpecialKeys[] = {
    {Qt::Key_Escape, ks::kEscape},
    {Qt::Key_Tab, ks::kTab},
    {Qt::Key_Backtab, ks::kTab},
    {Qt::Key_Backspace, ks::kBackSpace},
    {Qt::Key_Return, ks::kReturn},
    {Qt::Key_Enter, ks::kKpEnter},
    {Qt::Key_Insert, ks::kInsert},
    {Qt::Key_Delete, ks::kDelete},
    {Qt::Key_Pause, ks::kPause},
    {Qt::Key_Print, ks::kPrint},
    {Qt::Key_SysReq, ks::kSysReq},
    {Qt::Key_Clear, ks::kClear},
    {Qt::Key_Home, ks::kHome},
    {Qt::Key_End, ks::kEnd},
    {Qt::Key_Left, ks::kLeft},
    {Qt::Key_Up, ks::kUp},
    {Qt::Key_Right, ks::kRight},
    {Qt::Key_Down, ks::kDown},
    {Qt::Key_PageUp, ks::kPageUp},
    {Qt::Key_PageDown, ks::kPageDown},
    {Qt::Key_Shift, ks::kShiftL},
    {Qt::Key_Control, ks::kControlL},
    {Qt::Key_Meta, ks::kSuperL},  // Qt's name for the Super/Windows key on Linux
    {Qt::Key_Alt, ks::kAltL},
    {Qt::Key_AltGr, ks::kIsoLevel3Shift},
    {Qt::Key_CapsLock, ks::kCapsLock},
    {Qt::Key_NumLock, ks::kNumLock},
    {Qt::Key_ScrollLock, ks::kScrollLock},
    {Qt::Key_Super_L, ks::kSuperL},
    {Qt::Key_Super_R, ks::kSuperR},
    {Qt::Key_Menu, ks::kMenu},
    {Qt::Key_Hyper_L, 0xffed},
    {Qt::Key_Hyper_R, 0xffee},
    {Qt::Key_Help, 0xff6a},
    {Qt::Key_VolumeDown, 0x1008ff11},
    {Qt::Key_VolumeMute, 0x1008ff12},
    {Qt::Key_VolumeUp, 0x1008ff13},
    {Qt::Key_MediaPlay, 0x1008ff14},
    {Qt::Key_MediaStop, 0x1008ff15},
    {Qt::Key_MediaPrevious, 0x1008ff16},
    {Qt::Key_MediaNext, 0x1008ff17},
    {Qt::Key_MediaPause, 0x1008ff31},
    {Qt::Key_MediaTogglePlayPause, 0x1008ff14},
    {Qt::Key_HomePage, 0x1008ff18},
    {Qt::Key_Search, 0x1008ff1b},
    {Qt::Key_Calculator, 0x1008ff1d},
    {Qt::Key_Back, 0x1008ff26},
    {Qt::Key_Forward, 0x1008ff27},
    {Qt::Key_Refresh, 0x1008ff29},
    {Qt::Key_Sleep, 0x1008ff2f},
    {Qt::Key_LaunchMail, 0x1008ff19},
};

}  // namespace

uint32_t keysymForSpecialKey(int qtKey) {
  // Qt numbers F1..F35 consecutively, and the code maps them onto consecutive keysyms from kF1, so
  // Key_F5 gives kF1 + 4.
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F35) return ks::kF1 + static_cast<uint32_t>(qtKey - Qt::Key_F1);
  for (const SpecialKey& key : kSpecialKeys) {
    if (key.qtKey == qtKey) return key.keysym;
  }
  return ks::kNoSymbol;
}

// Only the xcb platform counts; on any other platform the Qt-based mapping is used.
bool platformGivesKeysyms() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

uint32_t keysymForKeyEvent(const QKeyEvent& event, bool nativeKeysyms) {
  if (nativeKeysyms) {
    const uint32_t native = event.nativeVirtualKey();
    // A native value is used only when peer::isPlausibleKeysym accepts it; otherwise the Qt-based
    // mapping below still runs.
    if (peer::isPlausibleKeysym(native)) return native;
  }
  const int key = event.key();
  if (const uint32_t special = keysymForSpecialKey(key); special != ks::kNoSymbol) return special;

  // The character typed, as the user's own layout made it ('A' with Shift,
  // '@' with AltGr): the PC adds the modifiers its layout needs.
  const QString text = event.text();
  if (!text.isEmpty()) {
    // Only the first character of the text is used. A surrogate pair is joined into one code
    // point, so a character beyond the 16-bit range is not split.
    const char32_t codePoint = text.at(0).isHighSurrogate() && text.size() > 1
                                   ? QChar::surrogateToUcs4(text.at(0), text.at(1))
                                   : static_cast<char32_t>(text.at(0).unicode());
    if (const uint32_t typed = peer::keysymForCodePoint(codePoint); typed != ks::kNoSymbol) return typed;
  }

  // No usable text: Ctrl+C's text is the control character 0x03. The key
  // names the letter or symbol on the key cap; Qt::Key_A..Z are the capitals.
  if (key >= 0x20 && key <= 0xff) {
    uint32_t latin = static_cast<uint32_t>(key);
    // Qt reports letter keys as capitals, so without Shift the lowercase keysym is sent. Ctrl+C
    // has key 'C' (0x43), and adding 0x20 gives 'c'.
    if (latin >= 'A' && latin <= 'Z' && !(event.modifiers() & Qt::ShiftModifier)) latin += 'a' - 'A';
    return peer::keysymForCodePoint(static_cast<char32_t>(latin));
  }
  return ks::kNoSymbol;
}

// Every combination fills keys. Alt+Tab becomes Alt down, Tab down, Tab up, Alt up.
std::vector<KeyStroke> strokesFor(SpecialCombination combination) {
  std::vector<uint32_t> keys;
  switch (combination) {
    case SpecialCombination::kCtrlAltDel:
      keys = {ks::kControlL, ks::kAltL, ks::kDelete};
      break;
    case SpecialCombination::kSuper:
      keys = {ks::kSuperL};
      break;
    case SpecialCombination::kAltTab:
      keys = {ks::kAltL, ks::kTab};
      break;
    case SpecialCombination::kAltF4:
      // Because the F-keys are consecutive from kF1, kF1 + 3 is F4.
      keys = {ks::kAltL, ks::kF1 + 3};
      break;
    case SpecialCombination::kPrintScreen:
      keys = {ks::kPrint};
      break;
  }
  std::vector<KeyStroke> strokes;
  for (uint32_t key : keys) strokes.push_back({key, true});
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) strokes.push_back({*it, false});
  return strokes;
}

}  // namespace viewer::ui
