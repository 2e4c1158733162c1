// The viewer's file sending alone, against a scripted host: what goes out in
// which order, the limit of packets in flight, progress from the host's
// acknowledgements, cancel, the host's errors, and a session that ends.
#include "viewer/core/file_sender.h"

#include <gtest/gtest.h>

#include <deque>

#include "peer/session_payload.h"
#include "tests/support/temp_dir.h"

namespace {

using viewer::FileFailure;

// Records what the sender reports.
class FileObserver : public viewer::SessionObserver {
 public:
  void onStage(viewer::Stage) override {}
  void onFailed(const viewer::Failure&) override {}
  void onOpened() override {}
  void onScreens(const std::vector<viewer::Screen>&, int64_t) override {}
  void onPicture(std::shared_ptr<const viewer::Picture>) override {}
  void onCursor(std::shared_ptr<const viewer::CursorImage>) override {}
  void onClipboard(const std::string&) override {}
  void onStats(const viewer::Stats&) override {}
  void onEnded(viewer::EndReason) override {}
  // Each report is appended in order under its id, so a test reads back() for the latest progress
  // and can check that nothing was reported at all.
  void onFileProgress(int id, uint64_t sent, uint64_t total) override { progress[id].emplace_back(sent, total); }
  void onFileDone(int id, const std::string& savedAs) override { done[id] = savedAs; }
  void onFileFailed(int id, FileFailure failure, const std::string&) override { failed[id] = failure; }

  std::map<int, std::vector<std::pair<uint64_t, uint64_t>>> progress;
  std::map<int, std::string> done;
  std::map<int, FileFailure> failed;
};

// The sender's send function is the lambda on sender_: it queues each payload in sent_ while
// linkUp_ is true and returns false otherwise, which is how a link that refuses a request is
// played.
class FileSenderTest : public ::testing::Test {
 protected:
  // The requests sent so far, parsed; taken from the front.
  proto::FileRequest next() {
    // The early return keeps a missing request a test failure instead of calling front() on an
    // empty deque.
    EXPECT_FALSE(sent_.empty());
    if (sent_.empty()) return {};
    const std::string payload = std::move(sent_.front());
    sent_.pop_front();
    // Every payload is a session payload of the file transfer kind whose body is a serialized
    // FileRequest; both layers are checked here.
    const peer::SessionPayload read = peer::readSessionPayload(payload);
    EXPECT_EQ(read.kind, peer::PayloadKind::kFileTransfer);
    proto::FileRequest request;
    EXPECT_TRUE(request.ParseFromArray(read.body.data(), static_cast<int>(read.body.size())));
    return request;
  }
  // Replies go in as serialized bytes through onReply, the same path the host's bytes take.
  void reply(const proto::FileReply& reply) { sender_.onReply(reply.SerializeAsString()); }
  void replyError(proto::FileError error) {
    proto::FileReply r;
    r.set_error_code(error);
    reply(r);
  }
  void replyOk() { replyError(proto::FILE_ERROR_SUCCESS); }
  // The host's answer to an upload request: the file is open, and rename_path is the name the host
  // will save it under, which later comes back as savedAs.
  void replyOpened(const std::string& finalName) {
    proto::FileReply r;
    r.set_error_code(proto::FILE_ERROR_SUCCESS);
    r.mutable_upload_result()->set_flags(proto::UploadResult::OPENSUCCESS);
    r.mutable_upload_result()->set_rename_path(finalName);
    reply(r);
  }
  // Acknowledgements are cumulative. With last set, the reply also carries the upload result,
  // whose rename_path the sender reports in onFileDone.
  void ack(uint32_t sequence, bool last = false, const std::string& finalName = {}) {
    proto::FileReply r;
    r.set_error_code(proto::FILE_ERROR_SUCCESS);
    r.mutable_file_packet()->set_sequence(sequence);
    if (last) {
      r.mutable_file_packet()->set_flags(proto::FilePacket::LAST_PACKET);
      r.mutable_upload_result()->set_flags(proto::UploadResult::OPENSUCCESS);
      r.mutable_upload_result()->set_rename_path(finalName);
    }
    reply(r);
  }
  // Announce and open answered for a file of |size| bytes.
  void openUpload(const std::string& name, int64_t size, const std::string& finalName) {
    const proto::FileRequest announce = next();
    ASSERT_TRUE(announce.has_disk_full_request());
    EXPECT_EQ(announce.disk_full_request().path(), name);
    EXPECT_EQ(announce.disk_full_request().required_size(), size);
    replyOk();
    const proto::FileRequest upload = next();
    ASSERT_TRUE(upload.has_upload_request());
    EXPECT_EQ(upload.upload_request().path(), name);
    EXPECT_EQ(upload.upload_request().type(), proto::UploadRequest::TYPE_SAME_NAME);
    replyOpened(finalName);
  }

  test::TempDir dir_;
  FileObserver observer_;
  std::deque<std::string> sent_;
  // Set to false to make every later send fail.
  bool linkUp_ = true;
  // Declared after observer_ and sent_, so both exist before the sender is built and outlive it
  // when the fixture is destroyed.
  viewer::FileSender sender_{&observer_, [this](const std::string& payload) {
                               if (!linkUp_) return false;
                               sent_.push_back(payload);
                               return true;
                             }};
};

TEST_F(FileSenderTest, PacketsGoInOrderWithAtMostEightInFlightAndProgressFollowsTheAcknowledgements) {
  // The size gives four packets: three of kFilePacketMaxData and one of 1000 bytes. The i / 1000
  // term keeps the byte pattern from repeating at short periods, so packets swapped or resent
  // would change received.
  std::string contents(3 * peer::kFilePacketMaxData + 1000, '\0');
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 7 + i / 1000);
  const auto path = dir_.writeFile("report.bin", contents);
  // Nothing goes before the session is open.
  sender_.add(1, path.string());
  EXPECT_TRUE(sent_.empty());
  sender_.start();
  openUpload("report.bin", static_cast<int64_t>(contents.size()), "report (1).bin");

  std::string received;
  uint32_t expected = 0;
  // Checks that sequences run from 0 with no gap, that each packet carries the whole file size,
  // and that only sequence 0 is flagged FIRST_PACKET. Returns whether the packet was the last.
  auto take = [&] {
    const proto::FileRequest request = next();
    EXPECT_TRUE(request.has_file_packet());
    const proto::FilePacket& packet = request.file_packet();
    EXPECT_EQ(packet.sequence(), expected);
    EXPECT_EQ(packet.file_size(), static_cast<int64_t>(contents.size()));
    EXPECT_EQ((packet.flags() & proto::FilePacket::FIRST_PACKET) != 0, expected == 0);
    EXPECT_LE(packet.data().size(), peer::kFilePacketMaxData);
    received += packet.data();
    ++expected;
    return (packet.flags() & proto::FilePacket::LAST_PACKET) != 0;
  };
  // Four packets: every one goes at once (fewer than eight).
  EXPECT_EQ(sent_.size(), 4u);
  bool last = false;
  while (!sent_.empty()) last = take();
  EXPECT_TRUE(last);
  EXPECT_EQ(received, contents);
  // Sending alone reports no progress; progress comes only from the host's acknowledgements.
  EXPECT_TRUE(observer_.progress[1].empty());
  ack(0);
  // After the acknowledgement of 2, sequences 0 to 2 count: 3 × kFilePacketMaxData bytes of
  // contents.size().
  ack(2);  // acknowledges 1 too
  EXPECT_EQ(observer_.progress[1].back(),
            std::make_pair(uint64_t(3 * peer::kFilePacketMaxData), uint64_t(contents.size())));
  EXPECT_TRUE(observer_.done.empty());
  ack(3, true, "report (1).bin");
  EXPECT_EQ(observer_.done[1], "report (1).bin");
  // The last acknowledgement brings progress to the whole size, as well as the done report with
  // the host's name.
  EXPECT_EQ(observer_.progress[1].back(), std::make_pair(uint64_t(contents.size()), uint64_t(contents.size())));
}

TEST_F(FileSenderTest, ABigFileKeepsEightPacketsInFlight) {
  const std::size_t packets = 20;
  const auto path = dir_.writeFile("big.bin", std::string(packets * peer::kFilePacketMaxData, 'b'));
  sender_.start();
  sender_.add(1, path.string());
  openUpload("big.bin", static_cast<int64_t>(packets * peer::kFilePacketMaxData), "big.bin");
  // Twenty packets, so the window of eight fills at once after the open.
  EXPECT_EQ(sent_.size(), 8u);
  for (uint32_t acked = 0; acked < packets; ++acked) {
    // The next goes only when one is acknowledged.
    sent_.clear();
    ack(acked, acked + 1 == packets, "big.bin");
    // Acknowledging 0 sends packet 8 and acknowledging 11 sends packet 19; from 12 on all twenty
    // have gone, so nothing more is sent.
    EXPECT_EQ(sent_.size(), acked + 8 < packets ? 1u : 0u) << acked;
  }
  EXPECT_EQ(observer_.done[1], "big.bin");
}

TEST_F(FileSenderTest, AnEmptyFileIsOnePacketThatIsFirstAndLast) {
  const auto path = dir_.writeFile("empty.txt", "");
  sender_.start();
  sender_.add(4, path.string());
  openUpload("empty.txt", 0, "empty.txt");
  const proto::FileRequest packet = next();
  // An empty file still sends one packet, with no data, flagged both first and last, and its
  // acknowledgement completes it.
  EXPECT_EQ(packet.file_packet().flags(), uint32_t(proto::FilePacket::FIRST_PACKET | proto::FilePacket::LAST_PACKET));
  EXPECT_TRUE(packet.file_packet().data().empty());
  ack(0, true, "empty.txt");
  EXPECT_EQ(observer_.done[4], "empty.txt");
}

TEST_F(FileSenderTest, CancelWaitsForTheHostThenTheNextFileGoes) {
  const auto big = dir_.writeFile("big.bin", std::string(10 * peer::kFilePacketMaxData, 'b'));
  const auto small = dir_.writeFile("small.txt", "small");
  sender_.start();
  sender_.add(1, big.string());
  sender_.add(2, small.string());
  sender_.add(3, small.string());
  // A queued file is dropped at once.
  sender_.cancel(3);
  EXPECT_EQ(observer_.failed[3], FileFailure::kCancelled);
  openUpload("big.bin", 10 * peer::kFilePacketMaxData, "big.bin");
  sent_.clear();
  // The file under way is cancelled by a file_packet_request flagged CANCEL, and it is not
  // reported as failed until the host confirms.
  sender_.cancel(1);
  const proto::FileRequest cancel = next();
  EXPECT_EQ(cancel.file_packet_request().flags(), uint32_t(proto::FilePacketRequest::CANCEL));
  // An acknowledgement the host sent before it saw the cancel changes nothing.
  ack(0);
  EXPECT_TRUE(sent_.empty());
  EXPECT_FALSE(observer_.failed.count(1));
  proto::FileReply confirmed;
  confirmed.set_error_code(proto::FILE_ERROR_SUCCESS);
  confirmed.mutable_upload_result()->set_flags(proto::UploadResult::CANCEL);
  // The host's confirmation is an upload result flagged CANCEL. Only then is file 1 reported
  // cancelled and file 2 announced.
  reply(confirmed);
  EXPECT_EQ(observer_.failed[1], FileFailure::kCancelled);
  // The next file starts.
  EXPECT_TRUE(next().has_disk_full_request());
}

TEST_F(FileSenderTest, TheHostsErrorsAreToldAsWhatTheyAre) {
  const auto path = dir_.writeFile("notes.txt", std::string(2 * peer::kFilePacketMaxData, 'n'));
  // Where in the handshake the host's error arrives: after the announcement, after the upload
  // request, or after the first packet.
  enum When { kAtAnnounce, kAtOpen, kWhileSending };
  struct Case {
    const char* name;
    When when;
    proto::FileError error;
    FileFailure failure;
  } cases[] = {
      {"disk full at the announcement", kAtAnnounce, proto::FILE_ERROR_DISK_FULL, FileFailure::kDiskFull},
      {"no folder", kAtAnnounce, proto::FILE_ERROR_ACCESS_DENIED, FileFailure::kRefused},
      {"a transfer already runs", kAtAnnounce, proto::FILE_ERROR_INVALID_REQUEST, FileFailure::kRefused},
      {"cannot create", kAtOpen, proto::FILE_ERROR_FILE_CREATE_ERROR, FileFailure::kRefused},
      {"disk full while writing", kWhileSending, proto::FILE_ERROR_DISK_FULL, FileFailure::kDiskFull},
      {"write error", kWhileSending, proto::FILE_ERROR_FILE_WRITE_ERROR, FileFailure::kRefused},
  };
  sender_.start();
  int id = 0;
  // One sender serves every case in turn, so each failure must also free the sender for the next
  // added file, or the next announcement never comes.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Drops whatever the previous case left queued, such as packets sent after the open.
    sent_.clear();
    sender_.add(++id, path.string());
    ASSERT_TRUE(next().has_disk_full_request());
    if (k.when != kAtAnnounce) {
      replyOk();
      ASSERT_TRUE(next().has_upload_request());
    }
    if (k.when == kWhileSending) {
      replyOpened("notes.txt");
      ASSERT_TRUE(next().has_file_packet());
    }
    replyError(k.error);
    // Only a full disk is reported as kDiskFull; every other host error here becomes kRefused.
    EXPECT_EQ(observer_.failed[id], k.failure);
    EXPECT_FALSE(observer_.done.count(id));
  }
}

TEST_F(FileSenderTest, UnreadableFilesLostLinksAndOddNames) {
  sender_.start();
  // A file that is not there fails here; the host hears nothing of it.
  sender_.add(1, (dir_.path() / "missing.txt").string());
  EXPECT_EQ(observer_.failed[1], FileFailure::kReadError);
  sender_.add(2, dir_.path().string());  // a folder
  EXPECT_EQ(observer_.failed[2], FileFailure::kReadError);
  EXPECT_TRUE(sent_.empty());

  // A name that is not UTF-8 goes as one (the host could not parse it).
  const auto odd = dir_.writeFile("caf\xe9-\xff.txt", "x");
  // Each byte of the name that is not valid UTF-8 is sent as '_', as the expected path shows.
  sender_.add(3, odd.string());
  const proto::FileRequest announce = next();
  EXPECT_EQ(announce.disk_full_request().path(), "caf_-_.txt");

  // The session ends: the file under way and the queued ones fail.
  sender_.add(4, odd.string());
  // failAll reports both the file under way (3) and the queued one (4) with the given failure.
  sender_.failAll(FileFailure::kLinkLost, "the session ended");
  EXPECT_EQ(observer_.failed[3], FileFailure::kLinkLost);
  EXPECT_EQ(observer_.failed[4], FileFailure::kLinkLost);

  // A link that cannot take the request.
  linkUp_ = false;
  // start again after failAll; with the link refusing, the announcement cannot be sent and the
  // file fails as kLinkLost during add.
  sender_.start();
  sender_.add(5, odd.string());
  EXPECT_EQ(observer_.failed[5], FileFailure::kLinkLost);
}

}  // namespace
