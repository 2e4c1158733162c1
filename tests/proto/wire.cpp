/*
 * Builds protocol-buffer bytes by hand: each Wire builder appends a tag and an encoded value to
 * out_ and returns *this, so calls chain in field order. Nested and packed records are built in a
 * separate Wire whose finished bytes become a length-delimited value. hexOf and fromHex convert
 * between octets and readable hex. expectGoldens checks each golden row in both directions:
 * serialising the built message, and parsing then re-serialising `expected`.
 */
#include "tests/proto/wire.h"

#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>

namespace proto_test {

Wire& Wire::varint(uint32_t field, uint64_t value) {
  tag(field, 0);
  putVarint(value);
  return *this;
}

Wire& Wire::fixed64(uint32_t field, uint64_t value) {
  tag(field, 1);
  // Low byte first: 0x0102030405060708 is written as 08 07 06 05 04 03 02 01.
  for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  return *this;
}

Wire& Wire::bytes(uint32_t field, std::string_view value) {
  tag(field, 2);
  // The length prefix is itself a varint, so a value of 128 octets or more gets a prefix of two
  // bytes or more.
  putVarint(value.size());
  out_.append(value);
  return *this;
}

Wire& Wire::packedFixed64(uint32_t field, const std::vector<uint64_t>& values) {
  // The elements go into a separate buffer, with no tags of their own, so that their total length
  // is known before the prefix is written.
  Wire body;
  for (uint64_t v : values)
    for (int i = 0; i < 8; ++i) body.out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return bytes(field, body.out_);
}

Wire& Wire::raw(std::string_view octets) {
  out_.append(octets);
  return *this;
}

// For example, field 17 with wire type 2 gives (17 << 3) | 2 = 138, which is written as 8a 01.
void Wire::tag(uint32_t field, int wire_type) { putVarint((uint64_t{field} << 3) | static_cast<uint64_t>(wire_type)); }

// Seven bits per byte, low group first, with the high bit set on each byte except the last. For
// example, 300 gives ac 02.
void Wire::putVarint(uint64_t value) {
  while (value >= 0x80) {
    out_.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out_.push_back(static_cast<char>(value));
}

std::string hexOf(std::string_view octets) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : octets) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xf]);
  }
  return out;
}

std::string fromHex(std::string_view hex) {
  std::string out;
  // high holds the first digit of an octet until its partner arrives, and -1 while no digit is
  // waiting. Whitespace is skipped anywhere, even between the two digits of one octet.
  int high = -1;
  for (char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int nibble;
    if (c >= '0' && c <= '9') {
      nibble = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      nibble = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      nibble = c - 'A' + 10;
    } else {
      throw std::invalid_argument("bad hex digit in test data");
    }
    if (high < 0) {
      high = nibble;
    } else {
      out.push_back(static_cast<char>((high << 4) | nibble));
      high = -1;
    }
  }
  // A leftover digit means an odd number of digits.
  if (high >= 0) throw std::invalid_argument("odd number of hex digits in test data");
  return out;
}

void expectGoldens(const std::vector<Golden>& table) {
  for (const Golden& row : table) {
    SCOPED_TRACE(row.name);
    auto built = row.make();
    // Both sides are compared as hex strings, so a failure prints readable octets.
    EXPECT_EQ(hexOf(built->SerializeAsString()), hexOf(row.expected));
    std::unique_ptr<google::protobuf::MessageLite> parsed(built->New());
    // An ASSERT failure here returns from expectGoldens, so any later rows in the table go
    // unchecked.
    ASSERT_TRUE(parsed->ParseFromString(row.expected));
    // Getting the same bytes back shows that every octet was parsed into a known field.
    EXPECT_EQ(hexOf(parsed->SerializeAsString()), hexOf(row.expected));
  }
}

}  // namespace proto_test
