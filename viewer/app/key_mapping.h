// From Qt's key events to the X11 keysyms the PC types (peer/key_code.h), and
// the key sequences of the "Send keys" menu. Pure functions; UI thread (they
// read QKeyEvent and the platform name).
#pragma once

#include <QKeyEvent>
#include <cstdint>
#include <vector>

namespace viewer::ui {

// The keysym |event| stands for, or peer::keysym::kNoSymbol when it types
// nothing the PC could reproduce. |nativeKeysyms|: the platform's
// nativeVirtualKey() is an X keysym (xcb); otherwise the key is mapped from
// Qt::Key (keys without text) and the event's text (characters).
uint32_t keysymForKeyEvent(const QKeyEvent& event, bool nativeKeysyms);

// Whether the running platform's nativeVirtualKey() carries X keysyms.
bool platformGivesKeysyms();

// The keysym for a Qt key without text (Return, arrows, F-keys, modifiers,
// media keys); kNoSymbol for keys that type characters or are unknown.
uint32_t keysymForSpecialKey(int qtKey);

struct KeyStroke {
  uint32_t keysym;
  bool pressed;
  bool operator==(const KeyStroke&) const = default;
};

// Key combinations the local desktop would take for itself, sent from a menu.
enum class SpecialCombination { kCtrlAltDel, kSuper, kAltTab, kAltF4, kPrintScreen };

// Presses in order, then releases in reverse: Ctrl+Alt+Del is six strokes.
std::vector<KeyStroke> strokesFor(SpecialCombination combination);

}  // namespace viewer::ui
