// Wire-exact checks of the address book messages.
#include "proto/address_book.pb.h"

#include <gtest/gtest.h>

#include "tests/proto/wire.h"

namespace proto_test {
namespace {

namespace ab = proto::address_book;

TEST(AddressBookTest, FullyPopulatedData) {
  ab::Data m;
  auto* root = m.mutable_computer_group();
  root->set_create_time(1);
  root->set_modify_time(2);
  auto* computer = root->add_computers();
  computer->set_create_time(1700000000);
  // A negative value in this signed field is sign-extended to 64 bits on the wire, which is why
  // the expected bytes use ~0ULL.
  computer->set_modify_time(-1);
  computer->set_name("office");
  computer->set_comment("c");
  computer->set_address("127.0.0.1");
  computer->set_port(8050);
  computer->set_username("u");
  computer->set_password("p");
  computer->set_session_type(proto::SESSION_TYPE_DESKTOP_VIEW);
  computer->mutable_session_config()->mutable_desktop_manage()->set_flags(3);
  computer->mutable_session_config()->mutable_desktop_view()->set_video_encoding(proto::VIDEO_ENCODING_VP8);
  root->add_computer_groups()->set_name("sub");
  // name, comment and expanded are set after the subgroup and are also written after it, because
  // serialization follows field-number order (4 before 5, 6, 7), not setter order.
  root->set_name("root");
  root->set_comment("rc");
  root->set_expanded(true);
  m.set_enable_router(true);
  m.mutable_router()->set_address("r");
  m.mutable_router()->set_port(8060);
  m.mutable_router()->set_username("ru");
  m.mutable_router()->set_password("rp");
  m.set_guid("{guid}");

  // In Data, the group sits at field 2, enable_router at 4, router at 5 and guid at 6. In
  // Computer, session_type is 16 and session_config is 17, so their tags take two varint bytes.
  const std::string expected =
      Wire()
          .message(
              2,
              Wire()
                  .varint(1, 1)
                  .varint(2, 2)
                  .message(3, Wire()
                                  .varint(1, 1700000000)
                                  .varint(2, ~0ULL)
                                  .bytes(4, "office")
                                  .bytes(5, "c")
                                  .bytes(6, "127.0.0.1")
                                  .varint(7, 8050)
                                  .bytes(8, "u")
                                  .bytes(9, "p")
                                  .varint(16, 2)
                                  .message(17, Wire().message(1, Wire().varint(1, 3)).message(2, Wire().varint(2, 2))))
                  .message(4, Wire().bytes(5, "sub"))
                  .bytes(5, "root")
                  .bytes(6, "rc")
                  .varint(7, 1))
          .varint(4, 1)
          .message(5, Wire().bytes(1, "r").varint(2, 8060).bytes(3, "ru").bytes(4, "rp"))
          .bytes(6, "{guid}");
  expectGoldens({golden<ab::Data>(
      "fully populated", [&](ab::Data& out) { out = m; }, expected)});
}

TEST(AddressBookTest, SmallMessagesMatchHandEncodedBytes) {
  // An empty but present session_config is still written. Its tag is 17<<3|2 = 138, which encodes
  // as the two varint bytes 8a 01, followed by length 00. session_type's tag is 16<<3 = 128,
  // encoded as 80 01, and 7f is its value.
  expectGoldens({
      golden<ab::Computer>(
          "only an empty session_config", [](ab::Computer& m) { m.mutable_session_config(); }, fromHex("8a 01 00")),
      golden<ab::Computer>(
          "session type takes a two-byte tag", [](ab::Computer& m) { m.set_session_type(proto::SESSION_TYPE_ALL); },
          fromHex("80 01 7f")),
      golden<ab::File>(
          "File defaults",
          [](ab::File& m) {
            // Both values are the defaults for implicit-presence fields, so nothing is written and
            // the expected encoding is empty.
            m.set_encryption_type(ab::ENCRYPTION_TYPE_UNKNOWN);
            m.set_data("");
          },
          ""),
      golden<ab::File>(
          "File fully populated",
          [](ab::File& m) {
            m.set_encryption_type(ab::ENCRYPTION_TYPE_CHACHA20_POLY1305);
            m.set_hashing_salt("salt");
            // The length-2 string constructor keeps the embedded zero byte, which a plain literal
            // would end at.
            m.set_data(std::string("\x00\xfe", 2));
          },
          Wire().varint(1, 3).bytes(3, "salt").bytes(9, std::string("\x00\xfe", 2))),
  });
}

TEST(AddressBookTest, NestedGroupsKeepOrderAtEachLevel) {
  // root: computers A, B; groups G1 (computer C; group G3), G2.
  const std::string wire = Wire()
                               .message(3, Wire().bytes(4, "A"))
                               .message(3, Wire().bytes(4, "B"))
                               .message(4, Wire()
                                               .message(3, Wire().bytes(4, "C"))
                                               .message(4, Wire().message(3, Wire().bytes(4, "D")).bytes(5, "G3"))
                                               .bytes(5, "G1"))
                               .message(4, Wire().bytes(5, "G2"));
  ab::ComputerGroup root;
  ASSERT_TRUE(root.ParseFromString(wire));
  ASSERT_EQ(root.computers_size(), 2);
  EXPECT_EQ(root.computers(0).name(), "A");
  EXPECT_EQ(root.computers(1).name(), "B");
  ASSERT_EQ(root.computer_groups_size(), 2);
  EXPECT_EQ(root.computer_groups(0).name(), "G1");
  EXPECT_EQ(root.computer_groups(1).name(), "G2");
  const auto& g1 = root.computer_groups(0);
  ASSERT_EQ(g1.computers_size(), 1);
  EXPECT_EQ(g1.computers(0).name(), "C");
  ASSERT_EQ(g1.computer_groups_size(), 1);
  EXPECT_EQ(g1.computer_groups(0).name(), "G3");
  EXPECT_EQ(g1.computer_groups(0).computers(0).name(), "D");
  // The bytes match on re-serialization only because the hand-built wire already lists computers
  // (3) before groups (4) before name (5) at every level.
  EXPECT_EQ(hexOf(root.SerializeAsString()), hexOf(wire));
}

TEST(AddressBookTest, NestingDepthIsBoundedByTheRuntime) {
  auto nested = [](int depth) {
    // Each loop pass wraps the previous encoding as field 4, a child group, so depth counts group
    // levels above the leaf named through field 5.
    std::string wire = Wire().bytes(5, "leaf");
    for (int i = 0; i < depth; ++i) wire = Wire().bytes(4, wire);
    return wire;
  };
  ab::ComputerGroup group;
  EXPECT_TRUE(group.ParseFromString(nested(50)));
  // The parser stops at its recursion limit, which lies between these two depths, so 50 levels
  // parse and 200 are rejected.
  EXPECT_FALSE(group.ParseFromString(nested(200)));
}

}  // namespace
}  // namespace proto_test
