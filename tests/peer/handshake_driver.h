// Runs a ClientHandshake against a HostHandshake in memory, one flight (the
// frames one side sends before it waits) at a time, with an optional hook
// that may edit, drop or replace each flight on its way, as a relay could.
// Test thread only; the test owns the handshakes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "peer/client_handshake.h"
#include "peer/host_handshake.h"

namespace test {

struct Flight {
  bool from_client = true;
  std::vector<std::string> frames;
};

struct HandshakeRun {
  std::vector<Flight> flights;  // as delivered (after the hook)
};

// |hook| sees flight n (0-based) before delivery.
using FlightHook = std::function<void(int index, Flight* flight)>;

HandshakeRun runHandshake(peer::ClientHandshake* client, peer::HostHandshake* host, const FlightHook& hook = {});

// Options of a matching pair, for the password |password| typed by the
// helper and the PC's |host_password|.
peer::ClientHandshake::Options clientOptions(const std::string& password);
peer::HostHandshake::Options hostOptions(const std::string& host_password);

inline constexpr const char* kConnectionCode = "123456789";

}  // namespace test
