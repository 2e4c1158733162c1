// Test helpers for wire-exact checks of the protocol messages.
//
// Wire hand-assembles protocol-buffer bytes from tags and values, independently
// of the generated code, so a golden built with it catches a wrong field number,
// wire type or integer encoding in a schema. Single-threaded test use only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/message_lite.h>

namespace proto_test {

class Wire {
 public:
  // Wire type 0. Negative int32/int64/enum values are sign-extended to 64 bits
  // (ten bytes), as the encoding requires.
  Wire& varint(uint32_t field, uint64_t value);
  Wire& int32(uint32_t field, int32_t value) { return varint(field, static_cast<uint64_t>(int64_t{value})); }
  // Wire type 1: eight little-endian bytes.
  Wire& fixed64(uint32_t field, uint64_t value);
  // Wire type 2: length, then the octets.
  Wire& bytes(uint32_t field, std::string_view value);
  Wire& message(uint32_t field, const Wire& inner) { return bytes(field, inner.str()); }
  // Packed repeated fixed64: one length-delimited record.
  Wire& packedFixed64(uint32_t field, const std::vector<uint64_t>& values);
  Wire& raw(std::string_view octets);

  const std::string& str() const { return out_; }
  operator std::string() const { return out_; }

 private:
  void tag(uint32_t field, int wire_type);
  void putVarint(uint64_t value);

  std::string out_;
};

// "0a 02 08 05": lower-case hex octets separated by one space.
std::string hexOf(std::string_view octets);
inline std::string hexOf(const Wire& wire) { return hexOf(wire.str()); }
// Inverse of hexOf; whitespace between octets is ignored.
std::string fromHex(std::string_view hex);

// One row of a golden table: `make` builds the message through the generated
// setters, `expected` is the exact serialisation.
struct Golden {
  std::string name;
  std::function<std::unique_ptr<google::protobuf::MessageLite>()> make;
  std::string expected;
};

template <typename M>
Golden golden(std::string name, std::function<void(M&)> fill, std::string expected) {
  return Golden{std::move(name),
                [fill] {
                  auto message = std::make_unique<M>();
                  fill(*message);
                  return std::unique_ptr<google::protobuf::MessageLite>(std::move(message));
                },
                std::move(expected)};
}

// For each row: the built message serialises to exactly `expected`, and
// `expected` parses into a fresh instance that serialises back to the same
// bytes (so nothing lands in unknown fields).
void expectGoldens(const std::vector<Golden>& table);

}  // namespace proto_test
