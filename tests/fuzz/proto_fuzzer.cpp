// libFuzzer target: arbitrary bytes as the two link containers. Whatever
// parses must re-serialise to bytes that parse back to the same encoding
// (serialisation is canonical for these schemas), and copying a ServiceToUi
// into ConsoleToUi must keep it byte for byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "proto/host_internal.pb.h"

namespace {

template <typename M>
void roundTrip(const uint8_t* data, size_t size) {
  M message;
  if (!message.ParseFromArray(data, static_cast<int>(size))) return;
  const std::string first = message.SerializeAsString();
  M again;
  if (!again.ParseFromString(first)) __builtin_trap();
  if (again.SerializeAsString() != first) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  roundTrip<proto::internal::ServiceToUi>(data, size);
  roundTrip<proto::internal::UiToService>(data, size);

  proto::internal::ServiceToUi received;
  if (received.ParseFromArray(data, static_cast<int>(size))) {
    proto::internal::ConsoleToUi console;
    *console.mutable_service_to_ui() = received;
    proto::internal::ConsoleToUi back;
    if (!back.ParseFromString(console.SerializeAsString())) __builtin_trap();
    if (back.service_to_ui().SerializeAsString() != received.SerializeAsString()) __builtin_trap();
  }
  return 0;
}
