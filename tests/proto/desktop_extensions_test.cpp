// Wire-exact checks of the desktop extension messages.
#include "proto/desktop_extensions.pb.h"

#include <gtest/gtest.h>

#include "tests/proto/wire.h"

namespace proto_test {
namespace {

TEST(DesktopExtensionsTest, FullyPopulatedMessages) {
  // Each golden pairs a case name, a lambda filling a fresh message, and the expected bytes. In
  // the power control case, 08 is the tag of varint field 1 and the second byte is the action
  // value 8.
  expectGoldens({
      golden<proto::ScreenList>(
          "screen list",
          [](proto::ScreenList& m) {
            auto* s = m.add_screens();
            // -1 is sign-extended to a ten-byte varint, which is spelled ~0ULL below.
            s->set_id(-1);
            s->set_title("HDMI-1");
            s->set_dpi(96);
            // 1 << 33 needs more than 32 bits, so this case round-trips only if id and primary_id
            // are 64-bit fields.
            m.add_screens()->set_id(1LL << 33);
            m.set_primary_id(1LL << 33);
            m.set_current_id(7);
          },
          Wire()
              .message(1, Wire().varint(1, ~0ULL).bytes(2, "HDMI-1").varint(3, 96))
              .message(1, Wire().varint(1, 1ULL << 33))
              .varint(2, 1ULL << 33)
              .varint(3, 7)),
      golden<proto::PreferredSize>(
          "preferred size",
          [](proto::PreferredSize& m) {
            m.set_width(1);
            m.set_height(2);
            m.set_min_width(3);
            m.set_min_height(-4);
            m.set_scale_percent(5);
          },
          Wire().varint(1, 1).varint(2, 2).varint(3, 3).int32(4, -4).varint(5, 5)),
      golden<proto::PowerControl>(
          "power control", [](proto::PowerControl& m) { m.set_action(proto::PowerControl::ACTION_APP_UPDATE); },
          fromHex("08 08")),
      golden<proto::SystemInfo>(
          "system info, every part present but empty",
          [](proto::SystemInfo& m) {
            // Each mutable_ accessor marks its submessage present. So each of fields 1 to 9 writes
            // its tag (0a, 12, … 4a, stepping by 8) and a zero length, even though the submessages
            // are empty.
            m.mutable_computer();
            m.mutable_operating_system();
            m.mutable_motherboard();
            m.mutable_bios();
            m.mutable_processor();
            m.mutable_memory();
            m.mutable_logical_drives();
            m.mutable_printers();
            m.mutable_network_adapters();
          },
          fromHex("0a 00 12 00 1a 00 22 00 2a 00 32 00 3a 00 42 00 4a 00")),
  });
}

}  // namespace
}  // namespace proto_test
