/*
 * Runs a client and a host handshake against each other by passing flights back and forth. Flight
 * 0 is the frames from the client's start(). Each frame of a flight goes to the receiving side's
 * onFrame, and everything those calls return is gathered into the next flight. The loop stops when
 * a side answers a whole flight with no frames. The two options helpers build a matching pair that
 * shares kConnectionCode and the same session type, and they differ only in the passwords passed
 * in.
 */
#include "tests/peer/handshake_driver.h"

namespace test {

HandshakeRun runHandshake(peer::ClientHandshake* client, peer::HostHandshake* host, const FlightHook& hook) {
  HandshakeRun run;
  Flight flight{true, client->start().frames};
  while (!flight.frames.empty()) {
    if (hook) hook(static_cast<int>(run.flights.size()), &flight);
    run.flights.push_back(flight);
    // The answers to all frames of one flight are merged into a single reply flight, so a side
    // that answers frame by frame still counts as one flight.
    Flight reply{!flight.from_client, {}};
    for (const auto& frame : flight.frames) {
      auto step = flight.from_client ? host->onFrame(frame) : client->onFrame(frame);
      for (auto& out : step.frames) reply.frames.push_back(std::move(out));
    }
    // When the reply is empty the loop condition ends the run, so a side that has finished or
    // failed stops the exchange.
    flight = std::move(reply);
  }
  return run;
}

peer::ClientHandshake::Options clientOptions(const std::string& password) {
  peer::ClientHandshake::Options options;
  options.connection_code = kConnectionCode;
  options.password = password;
  options.connect_info = "{\"userN\":\"helper\"}";
  options.response.mutable_version()->set_major(1);
  options.response.mutable_version()->set_minor(2);
  options.response.set_session_type(proto::SESSION_TYPE_DESKTOP_MANAGE);
  options.response.set_os_name("Debian 12");
  options.response.set_computer_name("helper-laptop");
  return options;
}

peer::HostHandshake::Options hostOptions(const std::string& host_password) {
  peer::HostHandshake::Options options;
  options.connection_code = kConnectionCode;
  options.password = host_password;
  options.server_info = "{\"host\":1}";
  options.challenge.mutable_version()->set_major(1);
  options.challenge.mutable_version()->set_patch(7);
  options.challenge.set_session_types(proto::SESSION_TYPE_DESKTOP_MANAGE | proto::SESSION_TYPE_FILE_TRANSFER);
  options.challenge.set_cpu_cores(4);
  options.challenge.set_os_name("Linux");
  options.challenge.set_computer_name("office-pc");
  return options;
}

}  // namespace test
