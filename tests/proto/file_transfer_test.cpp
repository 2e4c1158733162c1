// Wire-exact checks of the file-transfer messages.
#include "proto/file_transfer.pb.h"

#include <gtest/gtest.h>

#include "tests/proto/wire.h"

namespace proto_test {
namespace {

// Sets every FileRequest sub-message once. The expected bytes run through fields 1 to 10 in order,
// and each enum value below is checked by number.
TEST(FileTransferTest, FullyPopulatedFileRequest) {
  proto::FileRequest m;
  m.mutable_drive_list_request()->set_flags(1);
  m.mutable_file_list_request()->set_path("/home");
  m.mutable_file_list_request()->set_type(proto::FileListRequest::ALL_SUBDIR_SIZE);
  m.mutable_create_directory_request()->set_path("/new");
  m.mutable_rename_request()->set_old_name("a");
  m.mutable_rename_request()->set_new_name("b");
  m.mutable_remove_request()->set_path("/old");
  m.mutable_download_request()->set_path("/f");
  // 5,000,000,000 needs more than 32 bits, so the golden shows the offset is carried as a 64-bit
  // varint without truncation.
  m.mutable_download_request()->set_offset(5000000000LL);
  m.mutable_upload_request()->set_path("/u");
  // TYPE_APPWRITE encodes as 3, ALL_SUBDIR_SIZE as 2 and CANCEL as 1 in the expected bytes.
  m.mutable_upload_request()->set_type(proto::UploadRequest::TYPE_APPWRITE);
  m.mutable_file_packet_request()->set_flags(proto::FilePacketRequest::CANCEL);
  auto* packet = m.mutable_file_packet();
  // FIRST_PACKET|LAST_PACKET gives 3 at field 1.
  packet->set_flags(proto::FilePacket::FIRST_PACKET | proto::FilePacket::LAST_PACKET);
  packet->set_file_size(3);
  packet->set_data("abc");
  packet->set_sequence(1);
  packet->set_path("/p");
  m.mutable_disk_full_request()->set_path("/d");
  m.mutable_disk_full_request()->set_required_size(1 << 20);

  const std::string expected =
      Wire()
          .message(1, Wire().varint(1, 1))
          .message(2, Wire().bytes(1, "/home").varint(2, 2))
          .message(3, Wire().bytes(1, "/new"))
          .message(4, Wire().bytes(1, "a").bytes(2, "b"))
          .message(5, Wire().bytes(1, "/old"))
          .message(6, Wire().bytes(1, "/f").varint(2, 5000000000ULL))
          .message(7, Wire().bytes(1, "/u").varint(2, 3))
          .message(8, Wire().varint(1, 1))
          .message(9, Wire().varint(1, 3).varint(2, 3).bytes(3, "abc").varint(4, 1).bytes(5, "/p"))
          .message(10, Wire().bytes(1, "/d").varint(2, 1 << 20));
  expectGoldens({golden<proto::FileRequest>(
      "fully populated", [&](proto::FileRequest& out) { out = m; }, expected)});
}

// FileReply mixes top-level scalars (fields 1, 5 and 6) with sub-messages.
// FILE_ERROR_DISK_NOT_READY encodes as 14.
TEST(FileTransferTest, FullyPopulatedFileReply) {
  proto::FileReply m;
  m.set_error_code(proto::FILE_ERROR_DISK_NOT_READY);
  auto* drive = m.mutable_drive_list()->add_items();
  drive->set_type(proto::DriveList::Item::TYPE_ROOT_DIRECTORY);
  drive->set_path("/");
  drive->set_name("root");
  drive->set_total_space(100);
  // A negative free_space is written as the 64-bit all-ones varint, ten bytes long, which matches
  // ~0ULL in the expected bytes.
  drive->set_free_space(-1);
  auto* file = m.mutable_file_list()->add_items();
  file->set_name("f.txt");
  file->set_size(12);
  file->set_modification_time(1700000000);
  // The bool true encodes as varint 1. TYPE_ROOT_DIRECTORY is 8 and ALL_SUBDIR is 1 in the
  // expected bytes.
  file->set_is_directory(true);
  file->set_path("/f.txt");
  m.mutable_file_list()->set_type(proto::FileList::ALL_SUBDIR);
  // Only FilePacket field 3 (data) is set. Its two raw bytes, NUL included, go out verbatim.
  m.mutable_file_packet()->set_data(std::string("\xff\x00", 2));
  m.set_free_space(77);
  m.set_disk_full(true);
  auto* upload = m.mutable_upload_result();
  // HOMONYM|OPENSUCCESS is 9, the same value the smaller UploadResult golden checks as "08 09".
  upload->set_flags(proto::UploadResult::HOMONYM | proto::UploadResult::OPENSUCCESS);
  upload->set_path("/u");
  upload->set_rename_path("/u (1)");
  upload->set_file_size(9);
  m.mutable_rename_result()->set_new_name("n");
  // REBANE_SUCCESS and OPENERROR both encode as 1.
  m.mutable_rename_result()->set_result(proto::RenameResult::REBANE_SUCCESS);
  m.mutable_download_result()->set_flags(proto::DownloadResult::OPENERROR);
  m.mutable_download_result()->set_path("/d");

  const std::string expected =
      Wire()
          .varint(1, 14)
          .message(
              2, Wire().message(1, Wire().varint(1, 8).bytes(2, "/").bytes(3, "root").varint(4, 100).varint(5, ~0ULL)))
          .message(
              3,
              Wire()
                  .message(1,
                           Wire().bytes(1, "f.txt").varint(2, 12).varint(3, 1700000000).varint(4, 1).bytes(5, "/f.txt"))
                  .varint(2, 1))
          .message(4, Wire().bytes(3, std::string("\xff\x00", 2)))
          .varint(5, 77)
          .varint(6, 1)
          .message(7, Wire().varint(1, 9).bytes(2, "/u").bytes(3, "/u (1)").varint(4, 9))
          .message(8, Wire().bytes(1, "n").varint(2, 1))
          .message(9, Wire().varint(1, 1).bytes(2, "/d"));
  expectGoldens({golden<proto::FileReply>(
      "fully populated", [&](proto::FileReply& out) { out = m; }, expected)});
}

// Each default value here writes nothing: FILE_ERROR_UNKNOWN, empty strings, an empty repeated
// list and UNDOWNO. So those enum members are the zero values.
TEST(FileTransferTest, DefaultsAndOrder) {
  expectGoldens({
      golden<proto::FileReply>(
          "FILE_ERROR_UNKNOWN and nothing else",
          [](proto::FileReply& m) { m.set_error_code(proto::FILE_ERROR_UNKNOWN); }, ""),
      golden<proto::FilePacket>(
          "empty data and path", [](proto::FilePacket& m) { m.set_data(""); }, ""),
      golden<proto::DriveList>(
          "no items", [](proto::DriveList&) {}, ""),
      golden<proto::DriveList>(
          "items keep their order",
          [](proto::DriveList& m) {
            // "0a 04 12 02 2f 62" is an item holding path "/b" at field 2. The empty second item
            // still writes "0a 00", because every repeated element is its own entry.
            m.add_items()->set_path("/b");
            m.add_items();
            m.add_items()->set_path("/a");
          },
          fromHex("0a 04 12 02 2f 62 0a 00 0a 04 12 02 2f 61")),
      golden<proto::UploadResult>(
          "several flags at once",
          [](proto::UploadResult& m) { m.set_flags(proto::UploadResult::HOMONYM | proto::UploadResult::OPENSUCCESS); },
          fromHex("08 09")),
      golden<proto::RenameResult>(
          "UNDOWNO is the default", [](proto::RenameResult& m) { m.set_result(proto::RenameResult::UNDOWNO); }, ""),
  });

  // An empty input is a valid message whose string fields read back as empty.
  proto::FilePacket packet;
  ASSERT_TRUE(packet.ParseFromString(""));
  EXPECT_EQ(packet.data(), "");
  EXPECT_EQ(packet.path(), "");
  // Pins enum numbers that no golden above exercises.
  EXPECT_EQ(proto::FileRequest::NO_Type, 0);
  EXPECT_EQ(proto::RenameResult::RENAME_ERROR, 2);
}

}  // namespace
}  // namespace proto_test
