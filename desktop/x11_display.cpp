/*
 * Connects to an X display, finds the requested screen and makes sure the server has MIT-SHM,
 * XTEST, DAMAGE and XFIXES, noting each extension's first event number. RandR (1.5 or later) and
 * XKB are optional; their event base stays 0 when absent. dispatch() drains queued events and
 * passes each to the registered handlers in the order they were added, until one returns true.
 * Root and RandR event masks only grow; a request goes out only when a new bit is added.
 */
#include "desktop/x11_display.h"

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>

#include <xkbcommon/xkbcommon-x11.h>

#include <cstdlib>

namespace desktop {
namespace {

// The extension's first event number, or 0 when the server lacks it.
uint8_t extensionEventBase(xcb_connection_t* connection, xcb_extension_t* extension) {
  // Reads the answer prefetched in open(); an extension not prefetched would cost a blocking round
  // trip here.
  const xcb_query_extension_reply_t* reply = xcb_get_extension_data(connection, extension);
  if (!reply || !reply->present) return 0;
  // An extension without events still counts as present.
  return reply->first_event ? reply->first_event : 1;
}

}  // namespace

std::unique_ptr<X11Display> X11Display::open(const char* name, std::string* error) {
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(name, &screenNumber);
  if (!connection || xcb_connection_has_error(connection)) {
    if (connection) xcb_disconnect(connection);
    const char* shown = name ? name : std::getenv("DISPLAY");
    *error = std::string("cannot connect to the X display ") + (shown ? shown : "(none set)");
    return nullptr;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // Steps to the screen number xcb_connect chose; asking for screen 1 on a one-screen server runs
  // the iterator out (rem 0) and fails below.
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(connection);
    *error = "the X display has no such screen";
    return nullptr;
  }
  // Made before the extension checks, so each early return below destroys it and its destructor
  // closes the connection.
  std::unique_ptr<X11Display> display(new X11Display(connection, it.data));

  // Ask for every extension at once, then read the answers.
  xcb_prefetch_extension_data(connection, &xcb_shm_id);
  xcb_prefetch_extension_data(connection, &xcb_damage_id);
  xcb_prefetch_extension_data(connection, &xcb_xfixes_id);
  xcb_prefetch_extension_data(connection, &xcb_randr_id);
  xcb_prefetch_extension_data(connection, &xcb_test_id);
  if (!extensionEventBase(connection, &xcb_shm_id)) {
    *error = "the X server lacks MIT-SHM";
    return nullptr;
  }
  if (!extensionEventBase(connection, &xcb_test_id)) {
    *error = "the X server lacks XTEST";
    return nullptr;
  }
  // XFIXES supplies the selection events the clipboard listens for.
  display->damageEventBase_ = extensionEventBase(connection, &xcb_damage_id);
  display->xfixesEventBase_ = extensionEventBase(connection, &xcb_xfixes_id);
  if (!display->damageEventBase_ || !display->xfixesEventBase_) {
    *error = "the X server lacks DAMAGE or XFIXES";
    return nullptr;
  }
  // Both need their version announced before the server takes requests.
  free(xcb_damage_query_version_reply(connection, xcb_damage_query_version(connection, 1, 1), nullptr));
  free(xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 5, 0), nullptr));

  display->randrEventBase_ = extensionEventBase(connection, &xcb_randr_id);
  if (display->randrEventBase_) {
    xcb_randr_query_version_reply_t* version =
        xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 5), nullptr);
    // Monitors need RandR 1.5.
    if (!version || version->major_version < 1 || (version->major_version == 1 && version->minor_version < 5)) {
      // Clearing the base treats an older RandR (say 1.4) as absent, the same as a missing
      // extension.
      display->randrEventBase_ = 0;
    }
    free(version);
  }
  // xcb's own XKB header does not compile as C++; xkbcommon sets it up.
  uint8_t xkbEventBase = 0;
  if (xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                  XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &xkbEventBase,
                                  nullptr) == 1) {
    // Left at 0 when xkbcommon cannot set XKB up.
    display->xkbEventBase_ = xkbEventBase;
  }
  return display;
}

X11Display::X11Display(xcb_connection_t* connection, xcb_screen_t* screen) : connection_(connection), screen_(screen) {}

X11Display::~X11Display() { xcb_disconnect(connection_); }

// The descriptor to wait on before calling dispatch().
int X11Display::fd() const { return xcb_get_file_descriptor(connection_); }

bool X11Display::alive() const { return xcb_connection_has_error(connection_) == 0; }

int X11Display::addEventHandler(EventHandler handler) {
  int id = nextHandlerId_++;
  handlers_.emplace_back(id, std::move(handler));
  return id;
}

void X11Display::removeEventHandler(int id) {
  std::erase_if(handlers_, [id](const auto& entry) { return entry.first == id; });
}

int X11Display::dispatch() {
  int count = 0;
  // Never blocks: it drains the events already read and returns how many there were, 0 when none
  // are queued.
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    ++count;
    for (auto& [id, handler] : handlers_) {
      // A handler that returns true claims the event, so later handlers never see it.
      if (handler(event)) break;
    }
    free(event);
  }
  return count;
}

void X11Display::selectRootEvents(uint32_t mask) {
  // Nothing to send when every bit is already set: with 0x1 selected, asking for 0x1 again returns
  // here.
  if ((rootEventMask_ | mask) == rootEventMask_) return;
  rootEventMask_ |= mask;
  xcb_change_window_attributes(connection_, root(), XCB_CW_EVENT_MASK, &rootEventMask_);
}

void X11Display::selectRandrEvents(uint16_t mask) {
  if (!hasRandr() || (randrEventMask_ | mask) == randrEventMask_) return;
  randrEventMask_ |= mask;
  xcb_randr_select_input(connection_, root(), randrEventMask_);
}

// A round trip: once the reply comes, the server has handled every request sent before it.
void X11Display::sync() { free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

}  // namespace desktop
