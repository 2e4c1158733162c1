#include "desktop/x11_clipboard.h"

#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "base/files/string_util.h"
#include "base/logging.h"
#include "desktop/x11_display.h"

namespace desktop {
namespace {

// Property writes above this go by INCR even when the server would take them
// whole: a requestor reads a property in one reply, and some clients ask for
// far less than the server's limit in one go.
constexpr size_t kPieceMax = 256 * 1024;
// Requestors served by INCR at once; a requestor that stops reading takes a
// place until newer ones push it out.
constexpr size_t kMaxTransfers = 8;

template <typename T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// Broken UTF-8 sequences become U+FFFD; valid text comes back unchanged.
std::string repairedUtf8(std::string_view text) { return base::utf8FromUtf16(base::utf16FromUtf8(text)); }

std::string utf8FromLatin1(std::string_view text) {
  std::u16string wide;
  wide.reserve(text.size());
  for (char c : text) wide.push_back(static_cast<unsigned char>(c));
  return base::utf8FromUtf16(wide);
}

// Valid UTF-8 |text| as Latin-1; nullopt when a character lies beyond it.
std::optional<std::string> latin1FromUtf8(std::string_view text) {
  std::u16string wide = base::utf16FromUtf8(text);
  std::string out;
  out.reserve(wide.size());
  for (char16_t c : wide) {
    if (c > 0xFF) return std::nullopt;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace

std::unique_ptr<X11Clipboard> X11Clipboard::create(X11Display* display, TextCallback onLocalText, std::string* error) {
  std::unique_ptr<X11Clipboard> clipboard(new X11Clipboard(display, std::move(onLocalText)));
  if (!clipboard->init(error)) return nullptr;
  return clipboard;
}

X11Clipboard::X11Clipboard(X11Display* display, TextCallback onLocalText)
    : display_(display), connection_(display->connection()), onLocalText_(std::move(onLocalText)) {}

X11Clipboard::~X11Clipboard() {
  if (handlerId_) display_->removeEventHandler(handlerId_);
  for (const auto& [key, transfer] : outgoing_) {
    const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(connection_, key.first, XCB_CW_EVENT_MASK, &none);
  }
  // Destroying the window gives up the CLIPBOARD if we still hold it.
  if (window_ != XCB_WINDOW_NONE) xcb_destroy_window(connection_, window_);
  xcb_flush(connection_);
}

bool X11Clipboard::init(std::string* error) {
  if (!display_->xfixesEventBase()) {
    *error = "the X server lacks XFIXES selection events";
    return false;
  }
  xfixesSelectionNotify_ = display_->xfixesEventBase() + XCB_XFIXES_SELECTION_NOTIFY;

  struct Name {
    const char* name;
    xcb_atom_t* atom;
  };
  const Name names[] = {
      {"CLIPBOARD", &atoms_.clipboard},
      {"TARGETS", &atoms_.targets},
      {"UTF8_STRING", &atoms_.utf8String},
      {"TEXT", &atoms_.text},
      {"INCR", &atoms_.incr},
      {"TIMESTAMP", &atoms_.timestamp},
      {"_ZR_CLIPBOARD_DATA", &atoms_.receiveProperty},
      {"_ZR_CLIPBOARD_CLOCK", &atoms_.clockProperty},
  };
  std::vector<xcb_intern_atom_cookie_t> cookies;
  for (const Name& n : names) {
    cookies.push_back(xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(n.name)), n.name));
  }
  for (size_t i = 0; i < cookies.size(); ++i) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookies[i], nullptr));
    if (!reply) {
      *error = std::string("cannot name the X atom ") + names[i].name;
      return false;
    }
    *names[i].atom = reply->atom;
  }

  // Never mapped, takes no input: it only owns the selection and receives
  // properties.
  window_ = xcb_generate_id(connection_);
  const uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_void_cookie_t created =
      xcb_create_window_checked(connection_, 0, window_, display_->root(), -10, -10, 1, 1, 0,
                                XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &eventMask);
  if (xcb_generic_error_t* failure = xcb_request_check(connection_, created)) {
    *error = "cannot create the clipboard's window (X error " + std::to_string(failure->error_code) + ")";
    std::free(failure);
    window_ = XCB_WINDOW_NONE;
    return false;
  }
  xcb_xfixes_select_selection_input(connection_, window_, atoms_.clipboard,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);

  // In 4-byte units; BIG-REQUESTS raises it far above kPieceMax.
  const size_t maxRequestBytes = static_cast<size_t>(xcb_get_maximum_request_length(connection_)) * 4;
  // Room for the ChangeProperty request's own header.
  pieceSize_ = std::min(kPieceMax, maxRequestBytes > 1024 ? maxRequestBytes - 1024 : size_t{1024});

  handlerId_ = display_->addEventHandler([this](const xcb_generic_event_t* event) { return handleEvent(event); });
  xcb_flush(connection_);
  return true;
}

bool X11Clipboard::handleEvent(const xcb_generic_event_t* event) {
  const uint8_t type = event->response_type & 0x7f;
  if (type == xfixesSelectionNotify_) {
    auto* e = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
    if (e->window != window_ || e->selection != atoms_.clipboard) return false;
    // A destroyed or closed owner leaves the clipboard empty.
    const xcb_window_t owner =
        e->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER ? e->owner : xcb_window_t{XCB_WINDOW_NONE};
    onOwnerChanged(owner, e->selection_timestamp ? e->selection_timestamp : e->timestamp);
    return true;
  }
  switch (type) {
    case XCB_SELECTION_NOTIFY: {
      auto* e = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
      if (e->requestor != window_) return false;
      onSelectionNotify(e);
      return true;
    }
    case XCB_SELECTION_REQUEST: {
      auto* e = reinterpret_cast<const xcb_selection_request_event_t*>(event);
      if (e->owner != window_) return false;
      onSelectionRequest(e);
      return true;
    }
    case XCB_SELECTION_CLEAR: {
      auto* e = reinterpret_cast<const xcb_selection_clear_event_t*>(event);
      if (e->owner != window_) return false;
      // Another program copied something: our text is no longer offered.
      // INCR transfers already started go on with their own copy.
      // A clear older than our ownership was for the text before it.
      if (e->selection == atoms_.clipboard && owned_ && e->time >= owned_->time) owned_.reset();
      return true;
    }
    case XCB_PROPERTY_NOTIFY: {
      auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      if (e->window == window_) {
        if (e->state != XCB_PROPERTY_NEW_VALUE) return true;
        if (e->atom == atoms_.clockProperty) {
          onClockTick(e->time);
        } else if (e->atom == atoms_.receiveProperty && incoming_.active && incoming_.incr) {
          readIncomingPiece();
        }
        return true;
      }
      auto it = outgoing_.find({e->window, e->atom});
      if (it == outgoing_.end()) return false;
      // The requestor deleted the last piece: it wants the next one.
      if (e->state == XCB_PROPERTY_DELETE) sendNextPiece(it);
      return true;
    }
    case XCB_DESTROY_NOTIFY: {
      auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
      // Only the copy meant for the requestor window itself (StructureNotify
      // selected on it), not one sent to a parent another part watches.
      if (e->event != e->window) return false;
      bool ours = false;
      for (auto it = outgoing_.begin(); it != outgoing_.end();) {
        if (it->first.first == e->window) {
          it = outgoing_.erase(it);
          ours = true;
        } else {
          ++it;
        }
      }
      return ours;
    }
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Reading what another program copied.

void X11Clipboard::onOwnerChanged(xcb_window_t owner, xcb_timestamp_t selectionTime) {
  if (incoming_.active) {
    // The text being read is stale now; its owner may never finish.
    xcb_delete_property(connection_, window_, atoms_.receiveProperty);
    incoming_ = Incoming{};
  }
  // Our own setText(), or the owner went away (the clipboard is empty, which
  // the peer need not hear about).
  if (owner == window_ || owner == XCB_WINDOW_NONE) {
    xcb_flush(connection_);
    return;
  }
  incoming_.active = true;
  incoming_.time = selectionTime;
  requestConversion(atoms_.utf8String);
}

void X11Clipboard::requestConversion(xcb_atom_t target) {
  incoming_.target = target;
  xcb_convert_selection(connection_, window_, atoms_.clipboard, target, atoms_.receiveProperty, incoming_.time);
  xcb_flush(connection_);
}

void X11Clipboard::onSelectionNotify(const xcb_selection_notify_event_t* event) {
  // An answer to a conversion we gave up on.
  if (!incoming_.active || incoming_.incr || event->selection != atoms_.clipboard ||
      event->target != incoming_.target || (event->time != incoming_.time && event->time != XCB_CURRENT_TIME)) {
    return;
  }
  if (event->property == XCB_ATOM_NONE) {
    if (incoming_.target == atoms_.utf8String) {
      requestConversion(XCB_ATOM_STRING);
      return;
    }
    LOG(INFO) << "The program that owns the clipboard offers no text; nothing is sent";
    incoming_ = Incoming{};
    return;
  }
  // One word more than the cap tells a text over it.
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection_,
      xcb_get_property(connection_, 0, window_, atoms_.receiveProperty, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxText / 4 + 1),
      nullptr));
  if (!reply) {
    LOG(WARNING) << "Cannot read the clipboard's text from its owner; nothing is sent";
    incoming_ = Incoming{};
    return;
  }
  if (reply->type == atoms_.incr) {
    incoming_.incr = true;
    // A lower bound of the size: a text surely over the cap is drained
    // without being kept, so its owner is not left waiting.
    if (reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4) {
      uint32_t size = 0;
      std::memcpy(&size, xcb_get_property_value(reply.get()), sizeof size);
      incoming_.tooLarge = size > kMaxText;
    }
    // Deleting the property asks the owner for the first piece.
    xcb_delete_property(connection_, window_, atoms_.receiveProperty);
    xcb_flush(connection_);
    return;
  }
  xcb_delete_property(connection_, window_, atoms_.receiveProperty);
  xcb_flush(connection_);
  const size_t length = static_cast<size_t>(xcb_get_property_value_length(reply.get()));
  if (reply->format != 8) {
    LOG(WARNING) << "The clipboard's owner sent text in " << int{reply->format} << "-bit units; nothing is sent";
    incoming_ = Incoming{};
    return;
  }
  if (reply->bytes_after > 0 || length > kMaxText) {
    LOG(WARNING) << "The copied text is larger than " << kMaxText << " bytes; it is not sent";
    incoming_ = Incoming{};
    return;
  }
  incoming_.type = reply->type;
  incoming_.data.assign(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
  finishIncoming();
}

void X11Clipboard::readIncomingPiece() {
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection_,
      xcb_get_property(connection_, 0, window_, atoms_.receiveProperty, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxText / 4 + 1),
      nullptr));
  // Deleting it asks for the next piece.
  xcb_delete_property(connection_, window_, atoms_.receiveProperty);
  xcb_flush(connection_);
  if (!reply) {
    LOG(WARNING) << "Cannot read a piece of the clipboard's text from its owner; nothing is sent";
    incoming_ = Incoming{};
    return;
  }
  const size_t length = static_cast<size_t>(xcb_get_property_value_length(reply.get()));
  if (length == 0 && reply->bytes_after == 0) {
    finishIncoming();
    return;
  }
  if (reply->format != 8) {
    LOG(WARNING) << "The clipboard's owner sent text in " << int{reply->format} << "-bit units; nothing is sent";
    incoming_ = Incoming{};
    return;
  }
  if (incoming_.type == XCB_ATOM_NONE) incoming_.type = reply->type;
  if (incoming_.tooLarge) return;
  if (reply->bytes_after > 0 || incoming_.data.size() + length > kMaxText) {
    incoming_.tooLarge = true;
    std::string().swap(incoming_.data);
    return;
  }
  incoming_.data.append(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
}

void X11Clipboard::finishIncoming() {
  Incoming done = std::move(incoming_);
  incoming_ = Incoming{};
  if (done.tooLarge) {
    LOG(WARNING) << "The copied text is larger than " << kMaxText << " bytes; it is not sent";
    return;
  }
  std::string text;
  if (done.type == atoms_.utf8String) {
    text = repairedUtf8(done.data);
  } else if (done.type == XCB_ATOM_STRING) {
    text = utf8FromLatin1(done.data);
  } else {
    LOG(WARNING) << "The clipboard's owner answered with an unknown text type (atom " << done.type
                 << "); nothing is sent";
    return;
  }
  // Latin-1 grows in UTF-8, and so do repaired bytes.
  if (text.size() > kMaxText) {
    LOG(WARNING) << "The copied text is larger than " << kMaxText << " bytes as UTF-8; it is not sent";
    return;
  }
  if (text.empty()) return;
  deliver(std::move(text));
}

void X11Clipboard::deliver(std::string text) {
  if (text == lastText_) return;
  lastText_ = text;
  if (onLocalText_) onLocalText_(std::move(text));
}

// ---------------------------------------------------------------------------
// Offering the peer's text to local programs.

void X11Clipboard::setText(std::string utf8) {
  if (utf8.size() > kMaxText) {
    LOG(WARNING) << "The peer's clipboard text is larger than " << kMaxText << " bytes; it is dropped";
    return;
  }
  std::string text = repairedUtf8(utf8);
  if (text.size() > kMaxText) {
    LOG(WARNING) << "The peer's clipboard text is larger than " << kMaxText << " bytes once repaired; it is dropped";
    return;
  }
  if (text != utf8) LOG(INFO) << "The peer's clipboard text was not valid UTF-8; broken bytes became U+FFFD";
  auto owned = std::make_unique<Owned>();
  if (std::optional<std::string> latin1 = latin1FromUtf8(text)) {
    owned->latin1Data = std::make_shared<const std::string>(std::move(*latin1));
  }
  lastText_ = text;
  owned->utf8Data = std::make_shared<const std::string>(std::move(text));
  pending_ = std::move(owned);
  // ICCCM wants a real time for the ownership, not CurrentTime; touching a
  // property of our own makes the server tell us its time.
  xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, atoms_.clockProperty, XCB_ATOM_INTEGER, 32, 0,
                      nullptr);
  xcb_flush(connection_);
}

void X11Clipboard::onClockTick(xcb_timestamp_t time) {
  if (!pending_) return;
  std::unique_ptr<Owned> owned = std::move(pending_);
  owned->time = time;
  xcb_set_selection_owner(connection_, window_, atoms_.clipboard, time);
  Reply<xcb_get_selection_owner_reply_t> reply(
      xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, atoms_.clipboard), nullptr));
  if (!reply || reply->owner != window_) {
    // A local program copied something at the same moment; theirs wins.
    LOG(INFO) << "Could not take the clipboard for the peer's text; a local program owns it";
    owned_.reset();
    return;
  }
  owned_ = std::move(owned);
}

void X11Clipboard::onSelectionRequest(const xcb_selection_request_event_t* event) {
  // xcb_send_event always sends 32 bytes.
  union {
    xcb_selection_notify_event_t notify;
    char bytes[32];
  } answer;
  std::memset(&answer, 0, sizeof answer);
  answer.notify.response_type = XCB_SELECTION_NOTIFY;
  answer.notify.time = event->time;
  answer.notify.requestor = event->requestor;
  answer.notify.selection = event->selection;
  answer.notify.target = event->target;
  answer.notify.property = XCB_ATOM_NONE;

  // Clients from before ICCCM 2 leave the property out.
  const xcb_atom_t property = event->property != XCB_ATOM_NONE ? event->property : event->target;
  bool served = false;
  // A request older than our ownership asked the previous owner.
  if (owned_ && event->selection == atoms_.clipboard &&
      (event->time == XCB_CURRENT_TIME || event->time >= owned_->time)) {
    if (event->target == atoms_.targets) {
      std::vector<xcb_atom_t> targets = {atoms_.targets, atoms_.timestamp, atoms_.utf8String, atoms_.text};
      if (owned_->latin1Data) targets.push_back(XCB_ATOM_STRING);
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, event->requestor, property, XCB_ATOM_ATOM, 32,
                          static_cast<uint32_t>(targets.size()), targets.data());
      served = true;
    } else if (event->target == atoms_.timestamp) {
      const uint32_t time = owned_->time;
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, event->requestor, property, XCB_ATOM_INTEGER, 32, 1,
                          &time);
      served = true;
    } else if (event->target == atoms_.utf8String || event->target == atoms_.text) {
      // TEXT lets the owner pick the encoding: UTF-8 loses nothing.
      served = serve(event->requestor, property, atoms_.utf8String, owned_->utf8Data);
    } else if (event->target == XCB_ATOM_STRING && owned_->latin1Data) {
      served = serve(event->requestor, property, XCB_ATOM_STRING, owned_->latin1Data);
    }
    // MULTIPLE, images and every other target are refused.
  }
  if (served) answer.notify.property = property;
  xcb_send_event(connection_, 0, event->requestor, XCB_EVENT_MASK_NO_EVENT, answer.bytes);
  xcb_flush(connection_);
}

bool X11Clipboard::serve(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
                         std::shared_ptr<const std::string> data) {
  if (data->size() <= pieceSize_) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                        static_cast<uint32_t>(data->size()), data->data());
    return true;
  }
  // Our own window's events are ours already; never asked in practice.
  if (requestor == window_) return false;
  const std::pair<xcb_window_t, xcb_atom_t> key{requestor, property};
  outgoing_.erase(key);
  if (outgoing_.size() >= kMaxTransfers) {
    auto oldest = std::min_element(outgoing_.begin(), outgoing_.end(),
                                   [](const auto& a, const auto& b) { return a.second.serial < b.second.serial; });
    LOG(INFO) << "A program stopped reading the clipboard's text in pieces; its transfer is dropped";
    endOutgoing(oldest);
  }
  // The requestor's deletions of each piece drive the transfer; its
  // destruction ends it.
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection_, requestor, XCB_CW_EVENT_MASK, &mask);
  const uint32_t size = static_cast<uint32_t>(data->size());
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, atoms_.incr, 32, 1, &size);
  Outgoing& transfer = outgoing_[key];
  transfer.type = type;
  transfer.data = std::move(data);
  transfer.serial = nextSerial_++;
  return true;
}

void X11Clipboard::sendNextPiece(OutgoingMap::iterator it) {
  Outgoing& transfer = it->second;
  const size_t left = transfer.data->size() - transfer.offset;
  const size_t piece = std::min(left, pieceSize_);
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, it->first.first, it->first.second, transfer.type, 8,
                      static_cast<uint32_t>(piece), transfer.data->data() + transfer.offset);
  transfer.offset += piece;
  // The empty piece says the text is complete.
  if (piece == 0) {
    endOutgoing(it);
    return;
  }
  xcb_flush(connection_);
}

void X11Clipboard::endOutgoing(OutgoingMap::iterator it) {
  const xcb_window_t requestor = it->first.first;
  outgoing_.erase(it);
  const bool stillServed = std::any_of(outgoing_.begin(), outgoing_.end(),
                                       [requestor](const auto& entry) { return entry.first.first == requestor; });
  if (!stillServed) {
    const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(connection_, requestor, XCB_CW_EVENT_MASK, &none);
  }
  xcb_flush(connection_);
}

}  // namespace desktop
