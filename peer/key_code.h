// What a key event between the peers means: the one definition both ends use.
//
// proto::KeyEvent's field 1 (named `usb_keycode` in proto/desktop.proto; the
// name stays for the wire's sake) carries an X11 keysym, never a scan code:
// the host types the symbol through its own live keyboard layout, so a
// controller on a US keyboard reaches a host set to German and both see the
// same characters.
//
// - A printable character is sent as its keysym (keysymForCodePoint): Latin-1
//   (U+0020..U+007E, U+00A0..U+00FF) as the code point itself, every other
//   character as 0x01000000 + code point. This is xkb_utf32_to_keysym's rule
//   without its table of legacy keysyms: the host matches both forms (U+20AC
//   reaches a key that carries EuroSign).
// - Keys without text are sent as their named keysym (keysym::kReturn, the
//   arrows, F1..F12, media keys 0x1008FFxx...). A Qt viewer on X11 has it in
//   QKeyEvent::nativeVirtualKey(); elsewhere it maps Qt::Key_* to the
//   constants below and printable text through keysymForCodePoint.
// - Modifiers are key events of their own (kShiftL, kControlL, kAltL,
//   kIsoLevel3Shift for AltGr, kSuperL, and the right-hand ones). A character
//   is sent as the character the controller's user typed ('A', '@'): the host
//   adds or lifts Shift / AltGr itself as its layout needs.
// - The controller repeats a held key itself (a press again, no release
//   between); the host turns its own repeat off for keys it holds.
// - A release carries the keysym of its press (the host finds the key it
//   pressed by it; a release under the other case of a letter is matched too).
// - KeyEvent.flags: kPressed set on the press, clear on the release;
//   kCapsLock / kNumLock tell the controller's lock state.
//
// Free of X and Qt headers: the viewer and the host both include it.
#pragma once

#include <cstdint>

namespace peer {

// Bits of proto::KeyEvent.flags (the values of proto::KeyEvent::Flags).
namespace key_flags {
inline constexpr uint32_t kCapsLock = 1;
inline constexpr uint32_t kNumLock = 2;
inline constexpr uint32_t kPressed = 4;
}  // namespace key_flags

namespace keysym {
inline constexpr uint32_t kNoSymbol = 0;
inline constexpr uint32_t kVoidSymbol = 0xffffff;
inline constexpr uint32_t kUnicodeOffset = 0x01000000;
// Keysyms are 29-bit values.
inline constexpr uint32_t kMax = 0x1fffffff;

inline constexpr uint32_t kBackSpace = 0xff08;
inline constexpr uint32_t kTab = 0xff09;
inline constexpr uint32_t kLinefeed = 0xff0a;
inline constexpr uint32_t kClear = 0xff0b;
inline constexpr uint32_t kReturn = 0xff0d;
inline constexpr uint32_t kPause = 0xff13;
inline constexpr uint32_t kScrollLock = 0xff14;
inline constexpr uint32_t kSysReq = 0xff15;
inline constexpr uint32_t kEscape = 0xff1b;
inline constexpr uint32_t kHome = 0xff50;
inline constexpr uint32_t kLeft = 0xff51;
inline constexpr uint32_t kUp = 0xff52;
inline constexpr uint32_t kRight = 0xff53;
inline constexpr uint32_t kDown = 0xff54;
inline constexpr uint32_t kPageUp = 0xff55;
inline constexpr uint32_t kPageDown = 0xff56;
inline constexpr uint32_t kEnd = 0xff57;
inline constexpr uint32_t kPrint = 0xff61;
inline constexpr uint32_t kInsert = 0xff63;
inline constexpr uint32_t kMenu = 0xff67;
inline constexpr uint32_t kNumLock = 0xff7f;
inline constexpr uint32_t kKpEnter = 0xff8d;
inline constexpr uint32_t kF1 = 0xffbe;  // F2..F12 follow: kF1 + n - 1
inline constexpr uint32_t kF12 = 0xffc9;
inline constexpr uint32_t kShiftL = 0xffe1;
inline constexpr uint32_t kShiftR = 0xffe2;
inline constexpr uint32_t kControlL = 0xffe3;
inline constexpr uint32_t kControlR = 0xffe4;
inline constexpr uint32_t kCapsLock = 0xffe5;
inline constexpr uint32_t kMetaL = 0xffe7;
inline constexpr uint32_t kMetaR = 0xffe8;
inline constexpr uint32_t kAltL = 0xffe9;
inline constexpr uint32_t kAltR = 0xffea;
inline constexpr uint32_t kSuperL = 0xffeb;
inline constexpr uint32_t kSuperR = 0xffec;
inline constexpr uint32_t kIsoLevel3Shift = 0xfe03;  // AltGr
inline constexpr uint32_t kDelete = 0xffff;
}  // namespace keysym

// Whether |value| can be a keysym a peer means: not NoSymbol / VoidSymbol,
// within 29 bits, a printable character when in the Latin-1 or the Unicode
// range, not in the unassigned space between the Unicode range and the
// vendor range (0x10000000.., where the XF86 media keys live).
constexpr bool isPlausibleKeysym(uint32_t value) {
  if (value == keysym::kNoSymbol || value == keysym::kVoidSymbol || value > keysym::kMax) return false;
  if (value < 0x100) return (value >= 0x20 && value <= 0x7e) || value >= 0xa0;
  if (value < keysym::kUnicodeOffset) return true;
  if (value >= 0x10000000) return true;
  const uint32_t codePoint = value - keysym::kUnicodeOffset;
  // Below U+0100 the character has its Latin-1 keysym (or is a control).
  if (codePoint < 0x100 || codePoint > 0x10ffff) return false;
  if (codePoint >= 0xd800 && codePoint <= 0xdfff) return false;  // surrogates
  if (codePoint >= 0xfdd0 && codePoint <= 0xfdef) return false;  // non-characters
  if ((codePoint & 0xfffe) == 0xfffe) return false;              // U+xFFFE, U+xFFFF
  return true;
}

// The keysym a typed character is sent as; kNoSymbol for what no key types
// (controls other than the editing ones, surrogates, non-characters, values
// beyond U+10FFFF).
constexpr uint32_t keysymForCodePoint(char32_t codePoint) {
  const uint32_t c = static_cast<uint32_t>(codePoint);
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return c;
  // BackSpace, Tab, Linefeed, Clear, Return and Escape sit at 0xff00 + their
  // ASCII control code; Delete is 0xffff.
  if ((c >= 0x08 && c <= 0x0b) || c == 0x0d || c == 0x1b) return 0xff00 | c;
  if (c == 0x7f) return keysym::kDelete;
  if (c < 0x100) return keysym::kNoSymbol;
  const uint32_t candidate = keysym::kUnicodeOffset + c;
  return c <= 0x10ffff && isPlausibleKeysym(candidate) ? candidate : keysym::kNoSymbol;
}

}  // namespace peer
