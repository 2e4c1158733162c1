// An application window over a test's whole X screen that draws nothing
// (input only) and has the focus: it records the buttons pressed (with the
// pointer's place) and the keys typed, as the keysyms of the keyboard's
// core mapping under the Shift state of the moment. Used to see that what
// the viewer sends arrives on the PC's X server.
//
// Thread: the test's; poll() reads the events that have come. Owner: the
// test; it must go before the X server.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test {

class XInputRecorder {
 public:
  struct Press {
    int button, x, y;
  };

  explicit XInputRecorder(const std::string& display);
  ~XInputRecorder();
  XInputRecorder(const XInputRecorder&) = delete;
  XInputRecorder& operator=(const XInputRecorder&) = delete;

  // Maps the window and takes the focus; false when the server refuses.
  bool open(int width, int height);
  void poll();
  // The X connection's descriptor: readable when events may have come, so a
  // caller that times their arrival waits on it (poll(2)) and then calls
  // poll() instead of polling on a clock.
  int fd() const { return xcb_get_file_descriptor(c_); }
  const std::vector<Press>& presses() const { return presses_; }
  // The typed keysyms of printable ASCII as text; other keys are left out.
  const std::string& typed() const { return typed_; }

 private:
  xcb_connection_t* c_;
  xcb_window_t window_ = 0;
  int minKeycode_ = 0;
  int perKeycode_ = 1;
  std::vector<xcb_keysym_t> keysyms_;
  std::vector<Press> presses_;
  std::string typed_;
};

}  // namespace test
