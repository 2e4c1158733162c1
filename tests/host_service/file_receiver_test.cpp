// The host's side of a file a controller sends, against a temporary download
// folder: whole files with their hash in the log, names that cannot leave the
// folder or overwrite anything, transfers that end early leaving nothing, a
// disk that is full before or during the transfer, and where the download
// folder is found.
#include "host_service/file_receiver.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <set>

#include "host_service/download_folder.h"
#include "peer/session_payload.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using proto::FileReply;
using proto::FileRequest;

// The same seed always yields the same bytes (mt19937, low 8 bits of each draw), so a failing
// transfer can be replayed exactly.
std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(generator());
  return out;
}

// Lowercase hex, two characters per digest byte (64 for SHA-256), which is the form the receiver's
// log line is searched for. The 3-byte buffer holds two digits and snprintf's terminator.
std::string sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  std::string out;
  char byte[3];
  for (unsigned i = 0; i < size; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    out += byte;
  }
  return out;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The error_code overload turns a missing folder into an empty set instead of an exception. Tests
// that expect "nothing written" rely on this when the download subfolder was never made.
std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) names.insert(entry.path().filename().string());
  return names;
}

// The announcement travels as a disk_full_request: name plus required size. The receiver answers
// with free space and must see it before an upload of the same name.
FileRequest announce(const std::string& name, int64_t size) {
  FileRequest request;
  request.mutable_disk_full_request()->set_path(name);
  request.mutable_disk_full_request()->set_required_size(size);
  return request;
}

FileRequest upload(const std::string& name) {
  FileRequest request;
  request.mutable_upload_request()->set_path(name);
  request.mutable_upload_request()->set_type(proto::UploadRequest::TYPE_SAME_NAME);
  return request;
}

// Every packet repeats the announced file size. The flags mark the first and the last packet, and
// a one-packet file carries both.
FileRequest packet(uint32_t sequence, int64_t fileSize, std::string data, uint32_t flags) {
  FileRequest request;
  request.mutable_file_packet()->set_sequence(sequence);
  request.mutable_file_packet()->set_file_size(fileSize);
  request.mutable_file_packet()->set_data(std::move(data));
  request.mutable_file_packet()->set_flags(flags);
  return request;
}

FileRequest cancel() {
  FileRequest request;
  request.mutable_file_packet_request()->set_flags(proto::FilePacketRequest::CANCEL);
  return request;
}

// The fixture is itself the receiver's client, so every reply and every started/received callback
// lands in the vectors below, in order.
class FileReceiverTest : public ::testing::Test, public hostsvc::FileReceiver::Client {
 protected:
  void SetUp() override { makeReceiver(dir_.path() / "Downloads"); }

  void makeReceiver(const fs::path& downloads) {
    downloads_ = downloads;
    // The folder callable reads downloads_ when called, so makeReceiver can point a new receiver
    // elsewhere. Assigning receiver_ destroys the previous receiver first.
    receiver_ = std::make_unique<hostsvc::FileReceiver>(
        3, [this] { return downloads_; }, this);
  }
  // Files go to a subfolder of the download folder, never into the download folder itself.
  fs::path folder() const { return downloads_ / hostsvc::kDownloadSubFolder; }

  // FileReceiver::Client
  bool sendFileReply(const std::string& payload) override {
    // Each reply is a session payload of the file-transfer kind whose body is a FileReply.
    // Returning true tells the receiver that every reply was sent.
    const peer::SessionPayload read = peer::readSessionPayload(payload);
    EXPECT_EQ(read.kind, peer::PayloadKind::kFileTransfer);
    FileReply reply;
    EXPECT_TRUE(reply.ParseFromArray(read.body.data(), static_cast<int>(read.body.size())));
    replies_.push_back(reply);
    return true;
  }
  void onFileStarted(const fs::path& path) override { started_.push_back(path); }
  void onFileReceived(const fs::path& path) override { received_.push_back(path); }

  // Sends |request| and returns the one reply it got (an empty one, with a
  // failure, when it got none or several).
  FileReply send(const FileRequest& request) {
    // Each request must produce exactly one reply; zero or several fail the test and return an
    // empty FileReply.
    const std::size_t before = replies_.size();
    receiver_->onRequest(request.SerializeAsString());
    EXPECT_EQ(replies_.size(), before + 1) << "one reply per request";
    return replies_.size() == before + 1 ? replies_.back() : FileReply();
  }

  // Announces and opens |name| for |size| bytes; the open's reply.
  FileReply open(const std::string& name, int64_t size) {
    // A failed announcement is reported here, but the upload is still sent so that its own refusal
    // can be checked.
    const FileReply announced = send(announce(name, size));
    EXPECT_EQ(announced.error_code(), proto::FILE_ERROR_SUCCESS);
    return send(upload(name));
  }

  // The whole sequence for |content| in packets of |packetSize|: the last
  // reply.
  FileReply sendWhole(const std::string& name, const std::string& content,
                      std::size_t packetSize = peer::kFilePacketMaxData) {
    const int64_t size = static_cast<int64_t>(content.size());
    const FileReply opened = open(name, size);
    if (opened.error_code() != proto::FILE_ERROR_SUCCESS) return opened;
    FileReply last;
    uint32_t sequence = 0;
    std::size_t offset = 0;
    // do-while so that empty content still sends one packet: sequence 0, no data,
    // FIRST_PACKET|LAST_PACKET. Content of 3·max+1234 bytes goes out as sequences 0..3, the last
    // carrying 1234 bytes.
    do {
      const std::size_t chunk = std::min(packetSize, content.size() - offset);
      const bool end = offset + chunk == content.size();
      last = send(
          packet(sequence, size, content.substr(offset, chunk),
                 (sequence == 0 ? proto::FilePacket::FIRST_PACKET : 0) | (end ? proto::FilePacket::LAST_PACKET : 0)));
      // The first refused packet ends the loop, and its reply is what the caller sees.
      if (last.error_code() != proto::FILE_ERROR_SUCCESS) return last;
      EXPECT_EQ(last.file_packet().sequence(), sequence);
      ++sequence;
      offset += chunk;
    } while (offset < content.size());
    return last;
  }

  test::TempDir dir_;
  fs::path downloads_;
  std::unique_ptr<hostsvc::FileReceiver> receiver_;
  std::vector<FileReply> replies_;
  std::vector<fs::path> started_;
  std::vector<fs::path> received_;
};

TEST_F(FileReceiverTest, AFileArrivesWholeUnderItsNameWithItsHashInTheLog) {
  test::LogCapture log;
  // 3·kFilePacketMaxData+1234 bytes means four packets, so three plain acknowledgements precede
  // the final reply.
  const std::string content = randomBytes(3 * peer::kFilePacketMaxData + 1234, 1);
  const FileReply announced = send(announce("report.pdf", static_cast<int64_t>(content.size())));
  EXPECT_EQ(announced.error_code(), proto::FILE_ERROR_SUCCESS);
  EXPECT_GT(announced.free_space(), static_cast<int64_t>(content.size()));
  EXPECT_FALSE(announced.disk_full());

  const FileReply opened = send(upload("report.pdf"));
  EXPECT_EQ(opened.error_code(), proto::FILE_ERROR_SUCCESS);
  EXPECT_EQ(opened.upload_result().flags(), uint32_t(proto::UploadResult::OPENSUCCESS));
  EXPECT_EQ(opened.upload_result().path(), "report.pdf");
  EXPECT_EQ(opened.upload_result().rename_path(), "report.pdf");
  EXPECT_EQ(opened.upload_result().file_size(), static_cast<int64_t>(content.size()));
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0], folder() / "report.pdf");
  // While the file arrives, only "<name>.part" exists, mode 0600, inside a 0700 folder.
  EXPECT_EQ(namesIn(folder()), std::set<std::string>{"report.pdf.part"}) << "only the .part while it arrives";
  struct stat info {};
  ASSERT_EQ(::stat((folder() / "report.pdf.part").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u) << "a half-received file is the user's alone";
  ASSERT_EQ(::stat(folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  const std::size_t chunk = peer::kFilePacketMaxData;
  FileReply last;
  // With size 3·chunk+1234, sequences 0,1,2,3 are sent. end first holds at 3 because 4·chunk ≥
  // size, and substr clamps that last piece to 1234 bytes.
  for (uint32_t sequence = 0; sequence * chunk < content.size(); ++sequence) {
    const bool end = (sequence + 1) * chunk >= content.size();
    last = send(
        packet(sequence, static_cast<int64_t>(content.size()), content.substr(sequence * chunk, chunk),
               (sequence == 0 ? proto::FilePacket::FIRST_PACKET : 0) | (end ? proto::FilePacket::LAST_PACKET : 0)));
    ASSERT_EQ(last.error_code(), proto::FILE_ERROR_SUCCESS);
    EXPECT_EQ(last.file_packet().sequence(), sequence);
    if (!end) {
      EXPECT_EQ(last.file_packet().flags(), 0u) << "an acknowledgement";
      EXPECT_FALSE(last.has_upload_result());
      EXPECT_TRUE(received_.empty());
    }
  }
  // The final reply echoes LAST_PACKET and carries the upload result. Only then is the .part
  // renamed to the plain name with mode 0644, the received callback made and the hash logged once.
  EXPECT_EQ(last.file_packet().flags(), uint32_t(proto::FilePacket::LAST_PACKET));
  EXPECT_EQ(last.file_packet().sequence(), 3u);
  EXPECT_EQ(last.upload_result().flags(), uint32_t(proto::UploadResult::OPENSUCCESS));
  EXPECT_EQ(last.upload_result().rename_path(), "report.pdf");
  EXPECT_EQ(last.upload_result().file_size(), static_cast<int64_t>(content.size()));

  EXPECT_EQ(namesIn(folder()), std::set<std::string>{"report.pdf"});
  EXPECT_EQ(readAll(folder() / "report.pdf"), content);
  ASSERT_EQ(::stat((folder() / "report.pdf").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0], folder() / "report.pdf");
  EXPECT_EQ(log.countLines("SHA-256 " + sha256Hex(content)), 1) << log.text();
  EXPECT_FALSE(receiver_->receiving());
}

TEST_F(FileReceiverTest, AnEmptyFileIsOnePacketAndArrivesEmpty) {
  // sendWhole's do-while sends the single FIRST|LAST packet with no data; the file must then exist
  // with size 0 and no .part beside it.
  const FileReply last = sendWhole("empty.txt", "");
  EXPECT_EQ(last.error_code(), proto::FILE_ERROR_SUCCESS);
  EXPECT_EQ(last.upload_result().rename_path(), "empty.txt");
  EXPECT_TRUE(fs::exists(folder() / "empty.txt"));
  EXPECT_EQ(fs::file_size(folder() / "empty.txt"), 0u);
  EXPECT_EQ(namesIn(folder()).size(), 1u);
}

TEST(SafeFileNameTest, NamesFromTheControllerBecomeOneVisibleNameInTheFolder) {
  const std::string longAscii = std::string(296, 'a') + ".txt";  // 300 bytes
  std::string longUtf8;
  for (int i = 0; i < 150; ++i) longUtf8 += "\xC3\xA9";  // 300 bytes of é
  // Per the table: only the last path component counts, with '/' and '\' both separators and a
  // trailing separator skipped. Outer spaces and dots are trimmed, and dot-only or empty names
  // become "file". Control bytes, bytes that are not valid UTF-8 (one '_' each) and the override
  // character become '_'. Names over 255 bytes are cut with the extension kept (251 'a' + ".txt"),
  // or at 254 bytes so that no two-byte é is split. The 14-byte constructor keeps the embedded
  // NUL, which a plain C string would end at.
  const struct {
    std::string sent;
    std::string expected;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\me\\notes.txt", "notes.txt"},
      {"report.txt/", "report.txt"},
      {"dir/sub\\", "sub"},
      {"..", "file"},
      {".", "file"},
      {"", "file"},
      {"....", "file"},
      {"/", "file"},
      {"  .hidden ", "hidden"},
      {std::string("a\nb\x1b[31m\0c.txt", 14), "a_b_[31m_c.txt"},
      {"tab\there\x7f.txt", "tab_here_.txt"},
      {"bad\xff\xfename.txt", "bad__name.txt"},
      {"\xC0\xAF.txt", "__.txt"},           // an overlong '/' is no separator and no character
      {"\xE2\x80\xAEgpj.exe", "_gpj.exe"},  // right-to-left override
      {"caf\xC3\xA9 \xE6\x96\x87.txt", "caf\xC3\xA9 \xE6\x96\x87.txt"},  // UTF-8 stays
      {longAscii, std::string(251, 'a') + ".txt"},
      {longUtf8, longUtf8.substr(0, 254)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hostsvc::safeFileName(c.sent), c.expected) << "sent: " << c.sent;
  }
}

TEST_F(FileReceiverTest, HostileNamesLandInsideTheFolderUnderSafeNames) {
  const fs::path root = dir_.path();
  const std::string longAscii = std::string(296, 'a') + ".txt";
  std::string longUtf8;
  for (int i = 0; i < 150; ++i) longUtf8 += "\xC3\xA9";
  // Here the name must leave room for ".part" (5 bytes) in a 255-byte entry: 246 'a' + ".txt" =
  // 250 bytes, or 125 é = 250 bytes. Order matters: ".." takes "file", so "" becomes "file (1)"
  // and "..." becomes "file (2)".
  const struct {
    std::string sent;
    std::string saved;
  } cases[] = {
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"line\nbreak\x1b[2J.txt", "line_break_[2J.txt"},
      // The name and its ".part" fit one directory entry: the name is cut.
      {longAscii, std::string(246, 'a') + ".txt"},
      {longUtf8, longUtf8.substr(0, 250)},
      {"..", "file"},
      {"", "file (1)"},
      {"...", "file (2)"},
      {"folder/", "folder"},
  };
  std::set<std::string> expected;
  for (const auto& c : cases) {
    const std::string content = "contents of " + c.saved;
    // Each case is a whole transfer. The distinct content shows which request each saved file came
    // from.
    const FileReply last = sendWhole(c.sent, content);
    ASSERT_EQ(last.error_code(), proto::FILE_ERROR_SUCCESS) << c.sent;
    EXPECT_EQ(last.upload_result().rename_path(), c.saved) << c.sent;
    EXPECT_EQ(readAll(folder() / c.saved), content) << c.sent;
    expected.insert(c.saved);
  }
  // A name that is not UTF-8 does not even parse (a proto3 string): the
  // request is dropped unanswered and nothing is written.
  FileRequest notUtf8 = announce("ok.txt", 1);
  notUtf8.mutable_disk_full_request()->set_path("bad\xff\xfename.txt");
  const std::string body = notUtf8.SerializePartialAsString();
  const std::size_t before = replies_.size();
  // The receiver cannot parse this body and sends no reply. The folder still holds exactly the
  // names saved above, the download folder holds only its subfolder, and the temporary root holds
  // only Downloads.
  receiver_->onRequest(body);
  EXPECT_EQ(replies_.size(), before);
  EXPECT_EQ(namesIn(folder()), expected);
  EXPECT_EQ(namesIn(downloads_), std::set<std::string>{hostsvc::kDownloadSubFolder});
  EXPECT_EQ(namesIn(root), std::set<std::string>{"Downloads"}) << "nothing beside the download folder";
  EXPECT_FALSE(fs::exists("/etc/passwd.part"));
}

TEST_F(FileReceiverTest, ASecondFileOfTheSameNameGetsANewNameAndNothingIsOverwritten) {
  ASSERT_EQ(sendWhole("notes.txt", "first").upload_result().rename_path(), "notes.txt");
  const FileReply opened = open("notes.txt", 6);
  // A taken name gives the open both OPENSUCCESS and HOMONYM. " (1)" goes before the extension, or
  // at the end of a name without one ("README (1)").
  EXPECT_EQ(opened.upload_result().flags(), uint32_t(proto::UploadResult::OPENSUCCESS | proto::UploadResult::HOMONYM));
  EXPECT_EQ(opened.upload_result().rename_path(), "notes (1).txt");
  ASSERT_EQ(send(packet(0, 6, "second", proto::FilePacket::FIRST_PACKET | proto::FilePacket::LAST_PACKET))
                .upload_result()
                .rename_path(),
            "notes (1).txt");
  ASSERT_EQ(sendWhole("README", "third").upload_result().rename_path(), "README");
  ASSERT_EQ(sendWhole("README", "fourth").upload_result().rename_path(), "README (1)");

  // Taken while the file arrives (the user saved one of that name meanwhile):
  // the arriving file takes the next free name, the user's stays.
  EXPECT_EQ(open("notes.txt", 5).upload_result().rename_path(), "notes (2).txt");
  std::ofstream(folder() / "notes (2).txt") << "the user's";
  const FileReply last = send(packet(0, 5, "fifth", proto::FilePacket::FIRST_PACKET | proto::FilePacket::LAST_PACKET));
  EXPECT_EQ(last.error_code(), proto::FILE_ERROR_SUCCESS);
  EXPECT_EQ(last.upload_result().rename_path(), "notes (3).txt");
  // Five completed files: notes, notes (1), README, README (1), notes (3). The user's file made no
  // callback.
  ASSERT_EQ(received_.size(), 5u);
  EXPECT_EQ(received_.back(), folder() / "notes (3).txt");

  EXPECT_EQ(readAll(folder() / "notes.txt"), "first");
  EXPECT_EQ(readAll(folder() / "notes (1).txt"), "second");
  EXPECT_EQ(readAll(folder() / "notes (2).txt"), "the user's");
  EXPECT_EQ(readAll(folder() / "notes (3).txt"), "fifth");
  EXPECT_EQ(readAll(folder() / "README"), "third");
  EXPECT_EQ(readAll(folder() / "README (1)"), "fourth");
  // Six files and no .part left behind.
  EXPECT_EQ(namesIn(folder()).size(), 6u);
}

TEST_F(FileReceiverTest, ACancelledOrAbandonedTransferLeavesNothing) {
  const std::string content = randomBytes(2 * peer::kFilePacketMaxData, 2);
  const int64_t size = static_cast<int64_t>(content.size());
  ASSERT_EQ(open("big.bin", size).error_code(), proto::FILE_ERROR_SUCCESS);
  ASSERT_EQ(send(packet(0, size, content.substr(0, 1000), proto::FilePacket::FIRST_PACKET)).error_code(),
            proto::FILE_ERROR_SUCCESS);
  EXPECT_TRUE(fs::exists(folder() / "big.bin.part"));
  // The cancel is answered with success plus the CANCEL flag and the announced name. The .part is
  // deleted and no received callback is made.
  const FileReply cancelled = send(cancel());
  EXPECT_EQ(cancelled.error_code(), proto::FILE_ERROR_SUCCESS);
  EXPECT_EQ(cancelled.upload_result().flags(), uint32_t(proto::UploadResult::CANCEL));
  EXPECT_EQ(cancelled.upload_result().path(), "big.bin");
  EXPECT_TRUE(namesIn(folder()).empty());
  EXPECT_TRUE(received_.empty());
  // A packet after the cancel has nothing to go to.
  EXPECT_EQ(send(packet(1, size, "x", 0)).error_code(), proto::FILE_ERROR_INVALID_REQUEST);

  // The session ends while a file arrives: the receiver goes, the .part too.
  ASSERT_EQ(open("big.bin", size).error_code(), proto::FILE_ERROR_SUCCESS);
  ASSERT_EQ(send(packet(0, size, content.substr(0, 1000), proto::FilePacket::FIRST_PACKET)).error_code(),
            proto::FILE_ERROR_SUCCESS);
  // partPath() names the .part of the transfer under way. Destroying the receiver mid-transfer
  // deletes it.
  EXPECT_EQ(receiver_->partPath(), folder() / "big.bin.part");
  receiver_.reset();
  EXPECT_TRUE(namesIn(folder()).empty());
}

TEST_F(FileReceiverTest, APacketThatBreaksTheAnnouncedTransferEndsItAndLeavesNothing) {
  // Each case opens file.bin for 10 bytes. Every packet but the last is accepted; the last breaks
  // the announced transfer and must be refused, with the transfer ended and its .part deleted.
  const uint32_t first = proto::FilePacket::FIRST_PACKET;
  const uint32_t last = proto::FilePacket::LAST_PACKET;
  const struct {
    const char* what;
    std::vector<FileRequest> packets;  // all but the last are accepted
  } cases[] = {
      {"more bytes than announced", {packet(0, 10, "0123456789", first), packet(1, 10, "x", last)}},
      {"more bytes than announced in one packet", {packet(0, 10, "0123456789A", first | last)}},
      {"a sequence gap", {packet(0, 10, "01234", first), packet(2, 10, "56789", last)}},
      {"a repeated sequence", {packet(0, 10, "01234", first), packet(0, 10, "56789", last)}},
      {"the last packet short of the size", {packet(0, 10, "01234", first), packet(1, 10, "567", last)}},
      {"another file size", {packet(0, 10, "01234", first), packet(1, 11, "56789", last)}},
      {"a second first packet", {packet(0, 10, "01234", first), packet(1, 10, "56789", first | last)}},
      {"data above the packet size", {packet(0, 10, std::string(peer::kFilePacketMaxData + 1, 'x'), first)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Reopening the same name in every case works only because the previous case's refused packet
    // ended that transfer. Otherwise the open would be refused as a second concurrent file.
    ASSERT_EQ(open("file.bin", 10).error_code(), proto::FILE_ERROR_SUCCESS);
    for (std::size_t i = 0; i + 1 < c.packets.size(); ++i) {
      ASSERT_EQ(send(c.packets[i]).error_code(), proto::FILE_ERROR_SUCCESS);
    }
    EXPECT_EQ(send(c.packets.back()).error_code(), proto::FILE_ERROR_INVALID_REQUEST);
    EXPECT_FALSE(receiver_->receiving());
    EXPECT_TRUE(namesIn(folder()).empty());
    EXPECT_TRUE(received_.empty());
  }
}

TEST_F(FileReceiverTest, RequestsOutOfTurnAreRefusedAndGarbageIsDroppedWithOneLogLine) {
  test::LogCapture log;
  // An upload needs its announcement, of the same name.
  FileReply reply = send(upload("a.txt"));
  // An upload with no announcement is refused, and its result carries OPENERROR.
  EXPECT_EQ(reply.error_code(), proto::FILE_ERROR_INVALID_REQUEST);
  EXPECT_EQ(reply.upload_result().flags(), uint32_t(proto::UploadResult::OPENERROR));
  ASSERT_EQ(send(announce("a.txt", 3)).error_code(), proto::FILE_ERROR_SUCCESS);
  EXPECT_EQ(send(upload("b.txt")).error_code(), proto::FILE_ERROR_INVALID_REQUEST);
  // The mismatched upload of "b.txt" consumed the "a.txt" announcement, so this upload of "a.txt"
  // is refused too. A negative size is refused, and so is a packet with no open upload.
  EXPECT_EQ(send(upload("a.txt")).error_code(), proto::FILE_ERROR_INVALID_REQUEST) << "the announcement is used up";
  EXPECT_EQ(send(announce("a.txt", -1)).error_code(), proto::FILE_ERROR_INVALID_REQUEST);
  EXPECT_EQ(send(packet(0, 3, "abc", proto::FilePacket::FIRST_PACKET)).error_code(), proto::FILE_ERROR_INVALID_REQUEST);

  // One file at a time: neither an announcement nor an upload interrupts it.
  ASSERT_EQ(open("a.txt", 3).error_code(), proto::FILE_ERROR_SUCCESS);
  // During a transfer, a new announcement or upload is refused, yet the transfer goes on: the next
  // single packet completes "a.txt".
  EXPECT_EQ(send(announce("b.txt", 3)).error_code(), proto::FILE_ERROR_INVALID_REQUEST);
  EXPECT_EQ(send(upload("a.txt")).error_code(), proto::FILE_ERROR_INVALID_REQUEST);
  EXPECT_EQ(send(packet(0, 3, "abc", proto::FilePacket::FIRST_PACKET | proto::FilePacket::LAST_PACKET)).error_code(),
            proto::FILE_ERROR_SUCCESS);
  EXPECT_EQ(readAll(folder() / "a.txt"), "abc");

  // What this host does not serve, and requests naming several operations.
  FileRequest listing;
  listing.mutable_file_list_request()->set_path("/");
  // Listing, download, a request naming two operations and an empty request are all refused as
  // invalid.
  EXPECT_EQ(send(listing).error_code(), proto::FILE_ERROR_INVALID_REQUEST);
  FileRequest download;
  download.mutable_download_request()->set_path("/etc/shadow");
  EXPECT_EQ(send(download).error_code(), proto::FILE_ERROR_INVALID_REQUEST);
  FileRequest several = announce("c.txt", 1);
  several.mutable_upload_request()->set_path("c.txt");
  EXPECT_EQ(send(several).error_code(), proto::FILE_ERROR_INVALID_REQUEST);
  EXPECT_EQ(send(FileRequest()).error_code(), proto::FILE_ERROR_INVALID_REQUEST);

  // Garbage and oversized requests get no answer, and one log line each kind.
  const std::size_t before = replies_.size();
  // Three rounds of each kind: no reply at all, and the log gets exactly one line per kind, not
  // one per request.
  for (int i = 0; i < 3; ++i) {
    receiver_->onRequest("\xff\xff\xff\xff garbage");
    receiver_->onRequest(std::string(peer::kMaxFileRequest + 1, '\0'));
  }
  EXPECT_EQ(replies_.size(), before);
  EXPECT_EQ(log.countLines("a request that does not parse dropped"), 1);
  EXPECT_EQ(log.countLines("bytes dropped"), 1);
  EXPECT_EQ(namesIn(folder()), std::set<std::string>{"a.txt"});
}

TEST_F(FileReceiverTest, ASymbolicLinkPlantedAsTheFolderOrAsThePartIsNeverFollowed) {
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(downloads_);
  // With the download subfolder replaced by a link, the announcement is refused with
  // ACCESS_DENIED, so the upload has nothing announced. Nothing may appear in the link's target.
  fs::create_directory_symlink(elsewhere, folder());
  EXPECT_EQ(send(announce("a.txt", 1)).error_code(), proto::FILE_ERROR_ACCESS_DENIED);
  EXPECT_EQ(send(upload("a.txt")).error_code(), proto::FILE_ERROR_INVALID_REQUEST);
  EXPECT_TRUE(namesIn(elsewhere).empty());

  // A link planted where the .part would go: another name is taken and the
  // link's target stays as it was.
  fs::remove(folder());
  fs::create_directory(folder());
  const fs::path target = elsewhere / "victim";
  std::ofstream(target) << "untouched";
  // The link sits at "a.txt.part", so the receiver writes through "a (1).txt.part" instead and the
  // link's target keeps its content.
  fs::create_symlink(target, folder() / "a.txt.part");
  const FileReply last = sendWhole("a.txt", "data");
  EXPECT_EQ(last.error_code(), proto::FILE_ERROR_SUCCESS);
  EXPECT_EQ(last.upload_result().rename_path(), "a (1).txt");
  EXPECT_EQ(readAll(target), "untouched");
  EXPECT_EQ(readAll(folder() / "a (1).txt"), "data");

  // A folder that cannot be made (a file holds its place).
  makeReceiver(dir_.path() / "plain-file");
  std::ofstream(dir_.path() / "plain-file") << "x";
  EXPECT_EQ(send(announce("a.txt", 1)).error_code(), proto::FILE_ERROR_ACCESS_DENIED);
}

// A 1 MiB tmpfs of the test's own, unmounted at the end.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& where) : where_(where) {
    fs::create_directories(where_);
    // Mounting needs privileges the test may lack. On failure the errno text is kept so the test
    // can be skipped with the reason.
    mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=1m,mode=0700") == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~SmallDisk() {
    // MNT_DETACH unmounts even if something still holds the mount. The local is destroyed at the
    // test's end, before the fixture's TempDir goes.
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  fs::path where_;
  bool mounted_ = false;
  std::string why_;
};

TEST_F(FileReceiverTest, AFullDiskIsRefusedUpFrontAndWhenItFillsDuringTheTransfer) {
  const fs::path disk = dir_.path() / "disk";
  SmallDisk small(disk);
  if (!small.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (" << small.why() << ")";
  makeReceiver(disk / "Downloads");

  // Up front: more than the disk has.
  const FileReply refused = send(announce("huge.iso", 2 << 20));
  EXPECT_EQ(refused.error_code(), proto::FILE_ERROR_DISK_FULL);
  EXPECT_TRUE(refused.disk_full());
  EXPECT_GT(refused.free_space(), 0);
  EXPECT_LE(refused.free_space(), 1 << 20);
  // A refused announcement leaves nothing announced, so the upload is invalid and no folder
  // content appears.
  EXPECT_EQ(send(upload("huge.iso")).error_code(), proto::FILE_ERROR_INVALID_REQUEST) << "nothing was announced";
  EXPECT_TRUE(namesIn(folder()).empty());

  // During: it fitted when announced, then something else filled the disk.
  const std::string content = randomBytes(512 << 10, 3);
  const int64_t size = static_cast<int64_t>(content.size());
  ASSERT_EQ(open("fits.bin", size).error_code(), proto::FILE_ERROR_SUCCESS);
  ASSERT_EQ(send(packet(0, size, content.substr(0, 64 << 10), proto::FilePacket::FIRST_PACKET)).error_code(),
            proto::FILE_ERROR_SUCCESS);
  {
    std::ofstream filler(disk / "filler", std::ios::binary);
    const std::string block(64 << 10, 'f');
    // Up to 32 blocks of 64 KiB (2 MiB) are written, and the loop stops at the first failed write,
    // once the tmpfs is full. The body is empty because the condition does the writing.
    for (int i = 0; i < 32 && filler.write(block.data(), static_cast<std::streamsize>(block.size())); ++i) {
    }
  }
  FileReply failed;
  uint32_t sequence = 1;
  // The rest goes in 64 KiB pieces, sequences 1..7, with LAST_PACKET at offset 448 KiB. The first
  // refused packet stops the loop, and it must be DISK_FULL with the .part deleted.
  for (std::size_t offset = 64 << 10; offset < content.size(); offset += 64 << 10, ++sequence) {
    const bool end = offset + (64 << 10) >= content.size();
    failed = send(packet(sequence, size, content.substr(offset, 64 << 10), end ? proto::FilePacket::LAST_PACKET : 0));
    if (failed.error_code() != proto::FILE_ERROR_SUCCESS) break;
  }
  EXPECT_EQ(failed.error_code(), proto::FILE_ERROR_DISK_FULL);
  EXPECT_TRUE(failed.disk_full());
  EXPECT_TRUE(namesIn(folder()).empty()) << "the .part is gone";
  EXPECT_TRUE(received_.empty());
}

// Where the download folder is found.
TEST(DownloadFolderTest, UserDirsLinesAreReadOnlyInTheirPlainForms) {
  const fs::path home = "/home/me";
  // Only "$HOME" as a whole prefix (followed by '/' or the end) is expanded, and '\"' is
  // unescaped. ".." is resolved, and a later line wins. Relative paths, other variables, $(...),
  // backticks, unquoted or unterminated values and trailing text give nullopt. A bad later line
  // rejects the text even after a good one.
  const struct {
    const char* text;
    std::optional<fs::path> expected;
  } cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", fs::path("/home/me/Downloads")},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR=\"/data/dl\"  \n", fs::path("/data/dl")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Down\\\"loads\"", fs::path("/home/me/Down\"loads")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", fs::path("/home/me/b")},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", fs::path("/home/me")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/x/../y\"\n", fs::path("/home/me/y")},
      {"XDG_DOWNLOAD_DIR=\"relative/dir\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$OTHER/dir\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/dir\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/a/$(rm -rf ~)\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/a/`id`\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/unterminated\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=/unquoted\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/a\" ; rm x\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/good\"\nXDG_DOWNLOAD_DIR=\"bad\"\n", std::nullopt},
      {"XDG_MUSIC_DIR=\"/music\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hostsvc::parseUserDirsDownload(c.text, home), c.expected) << c.text;
  }
}

// Order of precedence: the override variable, then the program's first output line if it is
// absolute, then user-dirs.dirs under XDG_CONFIG_HOME, then ~/Downloads. The ScopedEnv objects
// restore the environment when the test ends.
TEST(DownloadFolderTest, TheFolderComesFromTheOverrideXdgUserDirTheUserDirsFileOrTheHome) {
  test::TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path config = dir.path() / "config";
  fs::create_directories(home);
  test::ScopedEnv homeEnv("HOME", home.c_str());
  test::ScopedEnv configEnv("XDG_CONFIG_HOME", config.c_str());
  test::ScopedEnv unset(hostsvc::kDownloadDirVariable, nullptr);
  const std::string missing = (dir.path() / "no-such-program").string();
  // Each helper is a shell script with owner-only rwx permissions, passed to findDownloadFolder as
  // the program to run.
  auto script = [&](const std::string& name, const std::string& body) {
    const fs::path path = dir.writeFile(name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  };

  // Nothing set anywhere: ~/Downloads.
  EXPECT_EQ(hostsvc::findDownloadFolder(missing), home / "Downloads");
  // The user-dirs file when the program is missing, fails or says too much.
  dir.writeFile("config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  EXPECT_EQ(hostsvc::findDownloadFolder(missing), home / "Téléchargements");
  EXPECT_EQ(hostsvc::findDownloadFolder(script("fails", "exit 1")), home / "Téléchargements");
  // 100000 'a' bytes with no newline are too much output, so the user-dirs file decides instead.
  EXPECT_EQ(hostsvc::findDownloadFolder(script("chatty", "head -c 100000 /dev/zero | tr '\\0' a")),
            home / "Téléchargements");
  EXPECT_EQ(hostsvc::findDownloadFolder(script("relative", "echo relative/path")), home / "Téléchargements");
  // What the program prints, first line only.
  EXPECT_EQ(hostsvc::findDownloadFolder(script("prints", "echo /srv/dl; echo /second")), fs::path("/srv/dl"));
  // The home itself is what it prints when nothing is set: ~/Downloads.
  EXPECT_EQ(hostsvc::findDownloadFolder(script("prints-home", "echo \"$HOME\"")), home / "Downloads");
  // The real program reads the same file.
  if (::access("/usr/bin/xdg-user-dir", X_OK) == 0) {
    // Run only where xdg-user-dir is installed; it reads the same user-dirs.dirs through
    // XDG_CONFIG_HOME.
    EXPECT_EQ(hostsvc::findDownloadFolder("xdg-user-dir"), home / "Téléchargements");
  }
  // A file too large to be a user-dirs file is not read.
  dir.writeFile("config/user-dirs.dirs",
                std::string(hostsvc::kMaxUserDirsFile, '#') + "\nXDG_DOWNLOAD_DIR=\"$HOME/late\"\n");
  // kMaxUserDirsFile '#' bytes before the line push the file past the limit. It is not read at
  // all, so the home's Downloads is used.
  EXPECT_EQ(hostsvc::findDownloadFolder(missing), home / "Downloads");
  // The override beats everything.
  test::ScopedEnv overridden(hostsvc::kDownloadDirVariable, "/override/dl");
  EXPECT_EQ(hostsvc::findDownloadFolder(script("prints2", "echo /srv/dl")), fs::path("/override/dl"));
}

}  // namespace
