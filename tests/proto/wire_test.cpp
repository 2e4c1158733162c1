// The hand assembler every golden relies on, checked against bytes worked out
// by hand from the encoding rules.
#include "tests/proto/wire.h"

#include <gtest/gtest.h>

namespace proto_test {
namespace {

// Each value is built through Wire and compared with hex worked out by hand.
TEST(WireTest, EncodesTagsAndValuesByHand) {
  struct Case {
    const char* name;
    std::string built;
    const char* hex;
  };
  const Case cases[] = {
      {"small varint", Wire().varint(1, 5), "08 05"},
      {"two-byte varint", Wire().varint(1, 300), "08 ac 02"},
      {"negative int32 is ten bytes", Wire().int32(3, -1), "18 ff ff ff ff ff ff ff ff ff 01"},
      {"fixed64 little endian", Wire().fixed64(1, 0x0102030405060708ULL), "09 08 07 06 05 04 03 02 01"},
      {"two-byte tag", Wire().bytes(17, ""), "8a 01 00"},
      {"nested message", Wire().message(2, Wire().varint(1, 5)), "12 02 08 05"},
      {"packed fixed64", Wire().packedFixed64(1, {1}), "0a 08 01 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hexOf(c.built), c.hex);
  }
}

TEST(WireTest, HexRoundTrip) {
  // Accepts upper-case digits and newlines. hexOf always writes lower case.
  EXPECT_EQ(fromHex("0A 02\n08 05"), std::string("\x0a\x02\x08\x05", 4));
  EXPECT_EQ(hexOf(fromHex("00 ff 7f")), "00 ff 7f");
  // An odd number of digits and a non-hex digit both throw.
  EXPECT_THROW(fromHex("0"), std::invalid_argument);
  EXPECT_THROW(fromHex("zz"), std::invalid_argument);
}

}  // namespace
}  // namespace proto_test
