// The X11 CLIPBOARD selection of the user's session, as plain text, both
// ways: what a local program copies reaches onLocalText (the agent sends it
// to the peer as a ClipboardEvent), and the peer's text given to setText()
// is offered to local programs until one of them copies something else.
//
// Only CLIPBOARD is taken, not PRIMARY: PRIMARY follows the local user's
// mouse selection, and taking it would wipe what they just marked.
//
// Texts larger than kMaxText bytes are dropped with one log line, both ways.
// Text is UTF-8 both ways: invalid UTF-8 (from setText or from a local
// program that claims UTF8_STRING) is repaired, each broken sequence becoming
// U+FFFD, so what goes on is always valid UTF-8 and a text is never lost
// for one stray byte.
//
// Everything is driven by the events the display dispatches (XFixes
// selection notifies, SelectionNotify/Request/Clear, PropertyNotify for INCR
// transfers and time stamps); nothing polls.
//
// Thread: the agent's main thread (the one that dispatches the display).
// Owner: the agent; it borrows the X11Display, which must outlive it.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace desktop {

class X11Display;

class X11Clipboard {
 public:
  // Larger texts are dropped (with one log line), whichever way they go.
  static constexpr size_t kMaxText = 1 << 20;
  // The ClipboardEvent mime_type of the texts this class takes and gives.
  static constexpr char kMimeType[] = "text/plain; charset=utf-8";

  // Called on the display's thread, once for each new text a local program
  // puts on the clipboard (never for our own setText(), nor for a text equal
  // to the last one seen either way: a clipboard manager copying our text
  // would otherwise send it straight back to the peer).
  using TextCallback = std::function<void(std::string text)>;

  // Null, with |*error| saying why, when the display has no XFixes
  // selection events or our window cannot be made.
  static std::unique_ptr<X11Clipboard> create(X11Display* display, TextCallback onLocalText, std::string* error);
  ~X11Clipboard();
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  // Puts |utf8| on the CLIPBOARD for local programs (repaired if it is not
  // valid UTF-8). A text over kMaxText is dropped with one log line. The
  // ownership is taken once the server has given us a time stamp, i.e. on a
  // later dispatch().
  void setText(std::string utf8);

  // Our invisible window (for tests and logs).
  xcb_window_t window() const { return window_; }
  // Whether we hold the CLIPBOARD now (set by setText, lost when a local
  // program copies something).
  bool ownsClipboard() const { return owned_ != nullptr; }

 private:
  struct Atoms {
    xcb_atom_t clipboard = XCB_ATOM_NONE;
    xcb_atom_t targets = XCB_ATOM_NONE;
    xcb_atom_t utf8String = XCB_ATOM_NONE;
    xcb_atom_t text = XCB_ATOM_NONE;
    xcb_atom_t incr = XCB_ATOM_NONE;
    xcb_atom_t timestamp = XCB_ATOM_NONE;
    xcb_atom_t receiveProperty = XCB_ATOM_NONE;  // where owners put what we asked for
    xcb_atom_t clockProperty = XCB_ATOM_NONE;    // touched to learn the server's time
  };

  // What we are reading from another owner.
  struct Incoming {
    bool active = false;
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    xcb_atom_t target = XCB_ATOM_NONE;  // UTF8_STRING first, then STRING
    bool incr = false;                  // the owner sends it in pieces
    xcb_atom_t type = XCB_ATOM_NONE;    // what the owner says the bytes are
    bool tooLarge = false;              // being drained, then dropped
    std::string data;
  };

  // One requestor being served in INCR pieces.
  struct Outgoing {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::shared_ptr<const std::string> data;
    size_t offset = 0;
    uint64_t serial = 0;  // the oldest goes first when too many wait
  };
  using OutgoingMap = std::map<std::pair<xcb_window_t, xcb_atom_t>, Outgoing>;

  // The text we own the CLIPBOARD with, in both encodings we serve.
  // Shared with the INCR transfers still reading it after we lose the
  // clipboard.
  struct Owned {
    std::shared_ptr<const std::string> utf8Data;
    std::shared_ptr<const std::string> latin1Data;  // null: not all Latin-1
    xcb_timestamp_t time = XCB_CURRENT_TIME;
  };

  X11Clipboard(X11Display* display, TextCallback onLocalText);
  bool init(std::string* error);
  bool handleEvent(const xcb_generic_event_t* event);

  void onOwnerChanged(xcb_window_t owner, xcb_timestamp_t selectionTime);
  void requestConversion(xcb_atom_t target);
  void onSelectionNotify(const xcb_selection_notify_event_t* event);
  void readIncomingPiece();
  void finishIncoming();
  void deliver(std::string text);

  void onClockTick(xcb_timestamp_t time);
  void onSelectionRequest(const xcb_selection_request_event_t* event);
  // Writes |data| to the requestor's property, whole or by INCR; false when
  // the request is refused.
  bool serve(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, std::shared_ptr<const std::string> data);
  void sendNextPiece(OutgoingMap::iterator it);
  void endOutgoing(OutgoingMap::iterator it);

  X11Display* display_;
  xcb_connection_t* connection_;
  TextCallback onLocalText_;
  int handlerId_ = 0;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  uint8_t xfixesSelectionNotify_ = 0;
  Atoms atoms_;
  size_t pieceSize_ = 0;  // the largest property write; larger texts go by INCR

  Incoming incoming_;
  std::unique_ptr<Owned> pending_;  // waits for the server's time stamp
  std::unique_ptr<Owned> owned_;
  OutgoingMap outgoing_;  // by requestor window and property
  uint64_t nextSerial_ = 1;
  // The last text seen either way, so it is not sent back to where it came
  // from.
  std::string lastText_;
};

}  // namespace desktop
