// Sends files to the PC inside the open desktop session, one at a time as
// the host takes them:
//   1. FileRequest{disk_full_request{name, size}}: the host checks the space
//      and remembers the announced transfer;
//   2. FileRequest{upload_request{name, TYPE_SAME_NAME}}: the host opens
//      "<final name>.part" in its download folder and says the final name;
//   3. FileRequest{file_packet{FIRST/LAST flags, sequence 0,1,..., size,
//      data <= 256 KiB}}: each packet is acknowledged once written; at most
//      kMaxUnacked packets are out at a time (flow control; progress counts
//      acknowledged bytes); the last one's acknowledgement carries the
//      final name;
//   cancel: FileRequest{file_packet_request{CANCEL}}, confirmed by
//      upload_result CANCEL; the host removes what it had written.
// The local file is read in packet-sized chunks as the packets go, never
// whole. Failures: the host's disk is full (kDiskFull), the host refused
// (kRefused: a request it did not take, a file it could not create or
// write), the session ended (kLinkLost), the local file could not be read
// (kReadError), cancelled (kCancelled).
//
// Thread: the viewer core's thread; every call and every observer call on
// it. Owner: the viewer session; the observer is borrowed.
#pragma once

#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "proto/file_transfer.pb.h"
#include "viewer/core/viewer_session.h"

namespace viewer {

class FileSender {
 public:
  // Sends one channel payload; false when the channel cannot take it.
  using Sender = std::function<bool(const std::string& payload)>;
  static constexpr int kMaxUnacked = 8;

  FileSender(SessionObserver* observer, Sender sender);
  ~FileSender();
  FileSender(const FileSender&) = delete;
  FileSender& operator=(const FileSender&) = delete;

  // Queues |path| under |id|; it goes once the session is open and the
  // files before it are done.
  void add(int id, std::string path);
  void cancel(int id);
  // The session is open: the queue may start.
  void start();
  // The body of a file-transfer payload from the host.
  void onReply(std::string_view body);
  // The session is over: every file not done fails with |failure|.
  void failAll(FileFailure failure, const std::string& detail);

 private:
  enum class Phase { kAnnouncing, kOpening, kSending, kCancelling };
  struct Job {
    int id = 0;
    std::string path;
  };
  struct Upload {
    Job job;
    std::string name;  // the file's base name, as the host is told
    uint64_t size = 0;
    std::ifstream file;
    Phase phase = Phase::kAnnouncing;
    uint32_t nextSequence = 0;
    uint64_t readBytes = 0;
    uint64_t ackedBytes = 0;
    bool lastSent = false;
    std::deque<std::pair<uint32_t, uint64_t>> unacked;  // sequence, bytes
    std::string savedAs;
  };

  void next();
  void pump();
  void finish(std::optional<FileFailure> failure, const std::string& detail);
  bool send(const proto::FileRequest& request);

  SessionObserver* observer_;
  Sender sender_;
  bool started_ = false;
  std::deque<Job> queue_;
  std::unique_ptr<Upload> upload_;
};

}  // namespace viewer
