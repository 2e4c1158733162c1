// The controlling peer's end of a session stream for the host service's
// tests: a blocking loopback TCP socket that runs the client handshake
// (peer/client_handshake.h) and then reads the host's session-state texts,
// desktop messages and file replies (peer/session_payload.h), each kind in
// its own queue, and sends files the way a viewer does (sendFile).
// Used on the test's thread; owned by the test.
#pragma once

#include <json/json.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "peer/client_handshake.h"
#include "peer/framing.h"
#include "peer/secure_channel.h"
#include "proto/desktop.pb.h"
#include "proto/file_transfer.pb.h"

namespace test {

class ControllerPeer {
 public:
  // Takes the connected socket |fd|.
  explicit ControllerPeer(int fd);
  ~ControllerPeer();
  ControllerPeer(const ControllerPeer&) = delete;
  ControllerPeer& operator=(const ControllerPeer&) = delete;

  // Runs the handshake as the controller of the PC |code| with |password|
  // (empty: anonymous); true when it is done, false when it failed (error()
  // says why) or the host went quiet.
  bool handshake(const std::string& code, const std::string& password,
                 proto::SessionType type = proto::SESSION_TYPE_DESKTOP_MANAGE);
  peer::HandshakeError error() const { return error_; }
  int attemptsLeft() const { return attemptsLeft_; }
  int retryAfterSeconds() const { return retryAfter_; }

  // The next session-state text from the host ({"state": ...}), skipping
  // keep-alives; nullopt when the host closed or said nothing in time.
  // Desktop messages read meanwhile wait for nextDesktop().
  std::optional<Json::Value> nextState(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The next desktop message; state texts read meanwhile wait for nextState().
  std::optional<proto::HostToClient> nextDesktop(std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool sendDesktop(const proto::ClientToHost& message);
  // The next file reply; other payloads read meanwhile wait in their queues.
  std::optional<proto::FileReply> nextFileReply(std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool sendFileRequest(const proto::FileRequest& request);

  // What the host answered to one file sent by sendFile().
  struct FileSent {
    std::optional<proto::FileReply> announced;  // to disk_full_request
    std::optional<proto::FileReply> opened;     // to upload_request
    std::optional<proto::FileReply> last;       // the last reply read
    int acks = 0;                               // packets acknowledged
    bool complete() const {
      return last && last->error_code() == proto::FILE_ERROR_SUCCESS && last->has_upload_result() &&
             (last->file_packet().flags() & proto::FilePacket::LAST_PACKET);
    }
  };
  struct SendOptions {
    std::size_t packetSize = 256 * 1024;
    int window = 8;  // packets sent and not yet acknowledged, at most
    // Stop after this many packets were sent (-1: send them all); the caller
    // goes on, cancels or drops the link.
    int stopAfterPackets = -1;
  };
  // Sends the file at |source| as |name| the way a viewer does: announce,
  // upload, packets with at most |window| unacknowledged; stops at the first
  // reply that is not a success.
  FileSent sendFile(const std::filesystem::path& source, const std::string& name, SendOptions options);
  FileSent sendFile(const std::filesystem::path& source, const std::string& name) {
    return sendFile(source, name, SendOptions());
  }
  // Keep-alives seen so far.
  int keepAlives() const { return keepAlives_; }
  // Sends one sealed data frame.
  bool sendData(const std::string& payload);
  // True once the host has closed the stream.
  bool waitClosed(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  std::optional<std::string> readFrame(std::chrono::milliseconds limit);
  // Reads one data payload into its queue; false when the host closed, broke
  // the channel or said nothing within |limit|.
  bool readPayload(std::chrono::milliseconds limit);
  bool sendFrames(const std::vector<std::string>& bodies);

  int fd_;
  peer::FrameReader reader_;
  std::unique_ptr<peer::SecureChannel> channel_;
  peer::HandshakeError error_ = peer::HandshakeError::kNone;
  int attemptsLeft_ = -1;
  int retryAfter_ = -1;
  int keepAlives_ = 0;
  std::deque<Json::Value> states_;
  std::deque<proto::HostToClient> desktop_;
  std::deque<proto::FileReply> files_;
};

}  // namespace test
