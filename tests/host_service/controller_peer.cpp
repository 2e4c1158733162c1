/*
 * Plays the controlling peer of a session over one blocking socket. handshake() exchanges
 * length-framed messages through sendFrames and readFrame until the client handshake ends, then
 * keeps the secure channel it hands over. After that, readPayload opens each sealed frame, counts
 * keep-alives and sorts data into three queues by payload kind. nextState, nextDesktop and
 * nextFileReply each take from their own queue and read more only while it is empty. Every send
 * goes through sendData, which seals on that channel, so it fails until a handshake has succeeded;
 * sendFile builds the announce, upload and windowed packet exchange on these calls.
 */
#include "tests/host_service/controller_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "base/json.h"
#include "peer/session_payload.h"

namespace test {

// The reader refuses frames larger than peer::kMaxChannelFrame. readFrame turns that refusal into
// a failed read rather than waiting for more bytes.
ControllerPeer::ControllerPeer(int fd) : fd_(fd), reader_(peer::kMaxChannelFrame) {}

ControllerPeer::~ControllerPeer() {
  // The socket is owned from construction on and closed only when the descriptor is valid.
  if (fd_ >= 0) ::close(fd_);
}

// All bodies are framed into one buffer so that a handshake step's frames leave in order. send may
// write only part of the buffer, so the loop resumes at the count already sent. MSG_NOSIGNAL makes
// a closed peer come back as an error instead of raising SIGPIPE, and any result of zero or less
// fails the whole call.
bool ControllerPeer::sendFrames(const std::vector<std::string>& bodies) {
  std::string bytes;
  for (const auto& body : bodies) peer::appendFrame(body, &bytes);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Frames already buffered in the reader are taken before the socket is polled, because one recv
// can carry several frames. The deadline is fixed on entry, so repeated polls share the single
// |limit|.
std::optional<std::string> ControllerPeer::readFrame(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string body;
  for (;;) {
    const auto status = reader_.next(&body);
    if (status == peer::FrameReader::Status::kFrame) return body;
    if (status == peer::FrameReader::Status::kTooLarge) return std::nullopt;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd entry{fd_, POLLIN, 0};
    // A timeout or poll error ends the read. The remaining milliseconds become the poll timeout.
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buffer[16384];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    // A result of 0 means the host closed the stream; a negative result is an error, and both end
    // the read.
    if (n <= 0) return std::nullopt;
    reader_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

// start() yields the first frames. Each step still in progress sends its frames and then waits up
// to 10 seconds for one reply frame. A failed send or a silent host breaks out with the step still
// unfinished.
bool ControllerPeer::handshake(const std::string& code, const std::string& password, proto::SessionType type) {
  peer::ClientHandshake::Options options;
  options.connection_code = code;
  options.password = password;
  options.connect_info = R"({"device_type":"pc:linux","remark":"test"})";
  options.response.set_session_type(type);
  options.response.set_computer_name("Helper-PC");
  peer::ClientHandshake client(options);
  peer::HandshakeStep step = client.start();
  while (step.status == peer::HandshakeStatus::kInProgress) {
    if (!sendFrames(step.frames)) break;
    auto body = readFrame(std::chrono::seconds(10));
    if (!body) break;
    step = client.onFrame(*body);
  }
  // A finished step can still carry frames for the host, so they are sent, though their send
  // result is not checked.
  if (step.status == peer::HandshakeStatus::kDone) sendFrames(step.frames);
  // The error, attempts and retry values are copied on success and failure alike, so a caller can
  // read why a handshake was refused.
  error_ = client.error();
  attemptsLeft_ = client.attemptsLeft();
  retryAfter_ = client.retryAfterSeconds();
  if (client.status() != peer::HandshakeStatus::kDone) return false;
  channel_ = client.takeChannel();
  return channel_ != nullptr;
}

// Handles exactly one data payload per call. A keep-alive only raises the counter and retries with
// the time left. Any open result other than data, including a failed open, ends the call with
// false.
bool ControllerPeer::readPayload(std::chrono::milliseconds limit) {
  if (!channel_) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    auto body = readFrame(left);
    if (!body) return false;
    std::string payload;
    const auto result = channel_->open(*body, &payload);
    if (result == peer::SecureChannel::OpenResult::kKeepAlive) {
      ++keepAlives_;
      continue;
    }
    if (result != peer::SecureChannel::OpenResult::kData) return false;
    const peer::SessionPayload read = peer::readSessionPayload(payload);
    if (read.kind == peer::PayloadKind::kFileTransfer) {
      proto::FileReply reply;
      if (!reply.ParseFromArray(read.body.data(), static_cast<int>(read.body.size()))) return false;
      files_.push_back(std::move(reply));
      return true;
    }
    if (read.kind == peer::PayloadKind::kDesktop) {
      proto::HostToClient message;
      if (!message.ParseFromArray(read.body.data(), static_cast<int>(read.body.size()))) return false;
      desktop_.push_back(std::move(message));
      return true;
    }
    // Any payload that is neither file nor desktop must be a session-state kind and parse as JSON,
    // or the call fails.
    Json::Value state;
    if (read.kind != peer::PayloadKind::kSessionState || !base::parseJson(payload, &state)) return false;
    states_.push_back(std::move(state));
    return true;
  }
}

// Returns a queued state first and reads only while none is queued. A desktop message read before
// a state, for example, lands in desktop_ and the loop reads again.
std::optional<Json::Value> ControllerPeer::nextState(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (states_.empty()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Once the time left is zero or below, readPayload returns false at once, which ends the wait.
    if (!readPayload(left)) return std::nullopt;
  }
  Json::Value state = std::move(states_.front());
  states_.pop_front();
  return state;
}

// Works like nextState but takes from the desktop queue.
std::optional<proto::HostToClient> ControllerPeer::nextDesktop(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (desktop_.empty()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!readPayload(left)) return std::nullopt;
  }
  proto::HostToClient message = std::move(desktop_.front());
  desktop_.pop_front();
  return message;
}

// Works like nextState but takes from the file-reply queue.
std::optional<proto::FileReply> ControllerPeer::nextFileReply(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (files_.empty()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!readPayload(left)) return std::nullopt;
  }
  proto::FileReply reply = std::move(files_.front());
  files_.pop_front();
  return reply;
}

bool ControllerPeer::sendFileRequest(const proto::FileRequest& request) {
  return sendData(peer::fileTransferPayload(request));
}

ControllerPeer::FileSent ControllerPeer::sendFile(const std::filesystem::path& source, const std::string& name,
                                                  SendOptions options) {
  FileSent sent;
  std::ifstream in(source, std::ios::binary);
  std::error_code error;
  // The error_code overload of file_size does not throw. Its error is checked on the next line
  // before the size is used.
  const auto size = static_cast<int64_t>(std::filesystem::file_size(source, error));
  // Returning here leaves every reply empty, so complete() is false.
  if (!in || error) return sent;
  proto::FileRequest announce;
  announce.mutable_disk_full_request()->set_path(name);
  announce.mutable_disk_full_request()->set_required_size(size);
  if (!sendFileRequest(announce)) return sent;
  // |last| always holds the most recent reply, so a caller can see where the exchange stopped.
  sent.last = sent.announced = nextFileReply();
  if (!sent.announced || sent.announced->error_code() != proto::FILE_ERROR_SUCCESS) return sent;
  proto::FileRequest upload;
  upload.mutable_upload_request()->set_path(name);
  upload.mutable_upload_request()->set_type(proto::UploadRequest::TYPE_SAME_NAME);
  if (!sendFileRequest(upload)) return sent;
  sent.last = sent.opened = nextFileReply();
  if (!sent.opened || sent.opened->error_code() != proto::FILE_ERROR_SUCCESS) return sent;

  int64_t offset = 0;
  uint32_t sequence = 0;
  int inFlight = 0;
  bool allSent = false;
  std::string data;
  // Runs until every byte is sent and every packet acknowledged. With window 8, packets are sent
  // until 8 are unacknowledged, and after that each acknowledgement lets one more go out.
  while (!allSent || inFlight > 0) {
    if (!allSent && inFlight < options.window) {
      // Stops with packets still unacknowledged; their replies stay unread.
      if (options.stopAfterPackets >= 0 && static_cast<int>(sequence) >= options.stopAfterPackets) return sent;
      // The last chunk is whatever remains. A 600 KiB file with 256 KiB packets sends 256, 256 and
      // 88 KiB.
      const int64_t chunk = std::min<int64_t>(static_cast<int64_t>(options.packetSize), size - offset);
      data.resize(static_cast<std::size_t>(chunk));
      if (!in.read(data.data(), chunk)) return sent;
      proto::FileRequest packet;
      proto::FilePacket* body = packet.mutable_file_packet();
      offset += chunk;
      // An empty file gives a zero-length chunk, so its one packet carries both the FIRST and LAST
      // flags.
      allSent = offset == size;
      body->set_flags((sequence == 0 ? proto::FilePacket::FIRST_PACKET : 0) |
                      (allSent ? proto::FilePacket::LAST_PACKET : 0));
      body->set_sequence(sequence++);
      body->set_file_size(size);
      body->set_data(data);
      if (!sendFileRequest(packet)) return sent;
      ++inFlight;
      continue;
    }
    // Uses the default 10-second limit. A missing reply or one that is not a success ends the send
    // with that reply in |last|.
    sent.last = nextFileReply();
    if (!sent.last || sent.last->error_code() != proto::FILE_ERROR_SUCCESS) return sent;
    ++sent.acks;
    --inFlight;
  }
  return sent;
}

bool ControllerPeer::sendDesktop(const proto::ClientToHost& message) { return sendData(peer::desktopPayload(message)); }

// Fails when there is no channel yet, when sealing fails, or when the frame cannot be written.
bool ControllerPeer::sendData(const std::string& payload) {
  std::string body;
  return channel_ && channel_->seal(payload, &body) && sendFrames({body});
}

// Reads and discards whatever arrives until recv returns 0 or below. Data keeps it waiting until
// the deadline, and a timeout returns false.
bool ControllerPeer::waitClosed(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[16384];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
  }
}

}  // namespace test
