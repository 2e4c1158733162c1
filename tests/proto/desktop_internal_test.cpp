// Wire-exact checks of the host service / desktop agent messages.
#include "proto/desktop_internal.pb.h"

#include <gtest/gtest.h>

#include "tests/proto/wire.h"

namespace proto_test {
namespace {

using proto::internal::Control;
using proto::internal::DesktopToService;
using proto::internal::ServiceToDesktop;
using proto::internal::SharedBuffer;

TEST(DesktopInternalTest, FullyPopulatedServiceToDesktop) {
  ServiceToDesktop m;
  // Control::CMD appears as value 5 in the expected bytes.
  m.mutable_control()->set_action(Control::CMD);
  auto* configure = m.mutable_configure();
  // The seven Configure flags occupy fields 1 to 7, and each true is written as varint 1.
  configure->set_disable_font_smoothing(true);
  configure->set_disable_desktop_wallpaper(true);
  configure->set_disable_desktop_effects(true);
  configure->set_block_remote_input(true);
  configure->set_lock_at_disconnect(true);
  configure->set_enable_cursor_shape(true);
  configure->set_enable_clipboard(true);
  m.mutable_select_source()->mutable_screen()->set_id(2);
  m.mutable_next_screen_capture()->set_update_interval(40);
  m.mutable_key_event()->set_usb_keycode(4);
  // x is field 2 of the mouse event, so setting only x produces varint(2, 1).
  m.mutable_mouse_event()->set_x(1);
  m.mutable_clipboard_event()->set_data("d");
  m.mutable_clipboard_file_event()->add_file_dir("/x");
  // CURPATH is written as value 1 on field 3.
  m.mutable_current_path_request()->set_path_type(proto::CurrentPathRequest::CURPATH);
  m.mutable_copy_temp_dir()->set_guid("g");
  m.mutable_other_command()->set_command_json("{}");

  // Fields 1 through 11 are written in ascending order, which here happens to match the order of
  // the setters above.
  const std::string expected =
      Wire()
          .message(1, Wire().varint(1, 5))
          .message(2, Wire().varint(1, 1).varint(2, 1).varint(3, 1).varint(4, 1).varint(5, 1).varint(6, 1).varint(7, 1))
          .message(3, Wire().message(1, Wire().varint(1, 2)))
          .message(4, Wire().varint(1, 40))
          .message(5, Wire().varint(1, 4))
          .message(6, Wire().varint(2, 1))
          .message(7, Wire().bytes(2, "d"))
          .message(8, Wire().bytes(2, "/x"))
          .message(9, Wire().varint(3, 1))
          .message(10, Wire().bytes(1, "g"))
          .message(11, Wire().bytes(1, "{}"));
  expectGoldens({golden<ServiceToDesktop>(
      "fully populated", [&](ServiceToDesktop& out) { out = m; }, expected)});
}

TEST(DesktopInternalTest, FullyPopulatedDesktopToService) {
  DesktopToService m;
  m.mutable_screen_list()->set_current_id(3);
  m.mutable_shared_buffer()->set_type(SharedBuffer::RELEASE);
  // RELEASE is written as 1. The negative id is spelled with the Wire int32 helper, as top_left_x
  // is below.
  m.mutable_shared_buffer()->set_shared_buffer_id(-9);
  auto* frame = m.mutable_screen_captured()->mutable_desktop_frame();
  frame->set_capturer_type(1);
  frame->set_width(2);
  frame->set_height(3);
  frame->set_top_left_x(-4);
  frame->set_top_left_y(5);
  frame->set_dpi(6);
  frame->add_rects()->set_x(7);
  // An empty rect is still emitted as a zero-length field 7, so both repeated elements survive a
  // round trip.
  frame->add_rects();
  auto* cursor = m.mutable_screen_captured()->mutable_mouse_cursor();
  cursor->set_width(8);
  cursor->set_height(9);
  cursor->set_hotspot_x(10);
  cursor->set_hotspot_y(11);
  // The length-2 constructor keeps the leading zero byte that a plain literal would drop.
  cursor->set_data(std::string("\0\1", 2));
  m.mutable_audio_packet()->set_timestamp(1);
  m.mutable_clipboard_event()->set_mime_type("t");
  m.mutable_clipboard_file_event()->set_value(3);
  m.mutable_current_path_request()->set_guid("c");
  m.mutable_other_command()->set_command_json("o");

  const std::string expected =
      Wire()
          .message(1, Wire().varint(3, 3))
          .message(2, Wire().varint(1, 1).int32(2, -9))
          .message(3, Wire()
                          .message(1, Wire()
                                          .varint(1, 1)
                                          .varint(2, 2)
                                          .varint(3, 3)
                                          .int32(4, -4)
                                          .varint(5, 5)
                                          .varint(6, 6)
                                          .message(7, Wire().varint(1, 7))
                                          .message(7, Wire()))
                          .message(2, Wire().varint(1, 8).varint(2, 9).varint(3, 10).varint(4, 11).bytes(
                                          5, std::string("\0\1", 2))))
          .message(4, Wire().varint(1, 1))
          .message(5, Wire().bytes(1, "t"))
          .message(6, Wire().varint(1, 3))
          .message(7, Wire().bytes(1, "c"))
          .message(8, Wire().bytes(1, "o"));
  expectGoldens({golden<DesktopToService>(
      "fully populated", [&](DesktopToService& out) { out = m; }, expected)});
}

TEST(DesktopInternalTest, SharedBufferCreateIsTheDefault) {
  // CREATE is the zero enum value, so setting it writes nothing and the expected encoding is
  // empty.
  expectGoldens({golden<SharedBuffer>(
      "CREATE writes nothing", [](SharedBuffer& m) { m.set_type(SharedBuffer::CREATE); }, "")});
  // GetTypeName returns the fully qualified name, which pins the package to proto.internal.
  EXPECT_EQ(SharedBuffer().GetTypeName(), "proto.internal.SharedBuffer");
}

}  // namespace
}  // namespace proto_test
