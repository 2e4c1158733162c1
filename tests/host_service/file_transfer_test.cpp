// Files sent to the PC through the real host service: a controller that ran
// the real handshake over loopback sends them as a viewer does, the service
// writes them into the folder $ZR_DOWNLOAD_DIR names, and the companion's
// session link hears of each file and of the controller's new session bit.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <random>
#include <set>

#include "base/json.h"
#include "host_service/download_folder.h"
#include "host_service/session_manager.h"
#include "proto/common.pb.h"
#include "proto/host_internal.pb.h"
#include "tests/host_service/in_process_host.h"
#include "tests/support/frame_link.h"
#include "tests/support/json_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using proto::internal::ServiceToUi;
using proto::internal::UiToService;

constexpr char kCode[] = "123456789";
constexpr char kPassword[] = "pa55word";

// SHA-256 of a file, in hex, read in pieces.
std::string sha256OfFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::string buffer(1 << 20, '\0');
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_DigestFinal_ex(context.get(), digest, &size);
  std::string hex;
  char byte[3];
  for (unsigned i = 0; i < size; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

fs::path writeRandomFile(const fs::path& path, std::size_t size, unsigned seed) {
  std::mt19937_64 generator(seed);
  std::ofstream out(path, std::ios::binary);
  std::vector<uint64_t> block(1 << 17);
  for (std::size_t written = 0; written < size;) {
    for (uint64_t& word : block) word = generator();
    const std::size_t chunk = std::min(size - written, block.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(chunk));
    written += chunk;
  }
  return path;
}

std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) names.insert(entry.path().filename().string());
  return names;
}

class FileTransferTest : public ::testing::Test {
 protected:
  void startHost(bool agreeVerify) {
    fs::create_directories(dir_.path() / "config");
    std::ofstream(dir_.path() / "config" / "setting.cfg")
        << "[SecureSet]\nCode=" << kCode << "\n[sys]\nVerifyCode=" << kPassword
        << "\nEnter_VerifyCode=true\nAgree_Verify=" << (agreeVerify ? "true" : "false") << "\n";
    host_ = std::make_unique<test::InProcessHost>(dir_.path());
    ASSERT_TRUE(host_->start());
    companion_ = test::FrameLink::connect(host_->socketDir() / "kelpa.ipc_ui_sos");
    ASSERT_TRUE(companion_);
  }

  std::optional<ServiceToUi> nextUi() {
    auto frame = companion_->readFrame(std::chrono::seconds(20));
    ServiceToUi message;
    if (!frame || !message.ParseFromString(*frame)) return std::nullopt;
    return message;
  }

  // The next FileTransferInfo on the session link.
  Json::Value nextFileInfo() {
    auto message = nextUi();
    if (!message || !message->has_common_commands()) {
      ADD_FAILURE() << "no FileTransferInfo came";
      return Json::Value();
    }
    const Json::Value command = test::parseJsonText(message->common_commands().commands_json());
    EXPECT_EQ(command["op"].asString(), "FileTransferInfo");
    return command;
  }

  // A controller let in without being asked (Agree_Verify off); its
  // connect_event's JSON in |*connected|.
  std::unique_ptr<test::ControllerPeer> admittedController(
      Json::Value* connected, proto::SessionType type = proto::SESSION_TYPE_DESKTOP_MANAGE) {
    auto controller = host_->connectController();
    EXPECT_TRUE(controller && controller->handshake(kCode, kPassword, type));
    auto event = nextUi();
    EXPECT_TRUE(event && event->has_connect_event());
    if (event && event->has_connect_event()) *connected = test::parseJsonText(event->connect_event().jsondata());
    auto state = controller->nextState();
    EXPECT_TRUE(state && (*state)["state"].asString() == "admitted");
    return controller;
  }

  fs::path folder() const { return downloads_ / hostsvc::kDownloadSubFolder; }

  test::TempDir dir_;
  fs::path downloads_ = dir_.path() / "dl";
  test::ScopedEnv downloadEnv_{hostsvc::kDownloadDirVariable, downloads_.c_str()};
  std::unique_ptr<test::InProcessHost> host_;
  std::unique_ptr<test::FrameLink> companion_;
};

TEST_F(FileTransferTest, A100MegabyteFileArrivesIntactAndTheCompanionListsIt) {
  test::LogCapture log;
  startHost(/*agreeVerify=*/false);
  Json::Value connected;
  auto controller = admittedController(&connected);
  // Reported once, with the file bit from the start: the companion drops a
  // second report of a client it knows.
  EXPECT_EQ(connected["session_type"].asInt(), proto::SESSION_TYPE_DESKTOP_MANAGE | proto::SESSION_TYPE_FILE_TRANSFER);

  const fs::path source = writeRandomFile(dir_.path() / "source.bin", 100u << 20, 7);
  const test::ControllerPeer::FileSent sent = controller->sendFile(source, "Big File.bin");
  ASSERT_TRUE(sent.complete()) << (sent.last ? sent.last->DebugString() : std::string("no reply"));
  EXPECT_EQ(sent.acks, 400) << "one reply for each 256 KiB packet";
  EXPECT_EQ(sent.opened->upload_result().rename_path(), "Big File.bin");
  const fs::path arrived = folder() / "Big File.bin";
  EXPECT_EQ(namesIn(folder()), std::set<std::string>{"Big File.bin"});
  const std::string hash = sha256OfFile(source);
  EXPECT_EQ(sha256OfFile(arrived), hash);
  EXPECT_EQ(log.countLines("SHA-256 " + hash), 1);

  // The companion: the file as it starts and once it has arrived, with the
  // device the user was shown (nextFileInfo fails on any other message).
  for (int control : {1, 2}) {
    const Json::Value info = nextFileInfo();
    EXPECT_EQ(info["control"].asInt(), control);
    EXPECT_EQ(info["path"].asString(), arrived.string());
    const Json::Value device = test::parseJsonText(info["dev_info"].asString());
    EXPECT_EQ(device["computer_name"].asString(), "Helper-PC");
    EXPECT_EQ(device["remark"].asString(), "test");
    EXPECT_EQ(device["guid"].asString(), connected["guid"].asString());
  }

  // A second file of the same name: a new name, and no new client report.
  const fs::path small = dir_.path() / "small.txt";
  std::ofstream(small) << "second";
  const auto second = controller->sendFile(small, "Big File.bin");
  ASSERT_TRUE(second.complete());
  EXPECT_EQ(second.last->upload_result().rename_path(), "Big File (1).bin");
  EXPECT_EQ(nextFileInfo()["path"].asString(), (folder() / "Big File (1).bin").string());
  EXPECT_EQ(nextFileInfo()["control"].asInt(), 2);

  controller.reset();
  auto gone = nextUi();
  ASSERT_TRUE(gone && gone->has_disconnect_event());
  EXPECT_EQ(gone->disconnect_event().id(), 1u);
}

TEST_F(FileTransferTest, ALinkLostMidTransferLeavesNothingBehind) {
  startHost(/*agreeVerify=*/false);
  Json::Value connected;
  auto controller = admittedController(&connected);
  const fs::path source = writeRandomFile(dir_.path() / "source.bin", 4u << 20, 8);
  test::ControllerPeer::SendOptions options;
  options.stopAfterPackets = 4;
  const auto sent = controller->sendFile(source, "cut.bin", options);
  ASSERT_TRUE(sent.opened && sent.opened->error_code() == proto::FILE_ERROR_SUCCESS);
  ASSERT_TRUE(test::waitUntil([&] { return fs::exists(folder() / "cut.bin.part"); }));
  EXPECT_EQ(nextFileInfo()["control"].asInt(), 1);

  controller.reset();  // the stream closes mid-file
  auto gone = nextUi();
  ASSERT_TRUE(gone && gone->has_disconnect_event());
  EXPECT_TRUE(test::waitUntil([&] { return namesIn(folder()).empty(); })) << "left: " << namesIn(folder()).size();
  EXPECT_TRUE(namesIn(folder()).empty());
}

TEST_F(FileTransferTest, AControllerThatNeverReadsTheAnswersHasItsRequestsDropped) {
  test::LogCapture log;
  startHost(/*agreeVerify=*/false);
  Json::Value connected;
  auto controller = admittedController(&connected);
  // Each refused upload echoes its 64 KiB name: 1000 of them are far more
  // than the socket buffers and the backlog cap hold.
  proto::FileRequest upload;
  upload.mutable_upload_request()->set_path(std::string(64 << 10, 'n'));
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(controller->sendFileRequest(upload)) << i;
  EXPECT_TRUE(test::waitUntil([&] { return log.countLines("the controller reads no answers") == 1; }));
  // The answers that were queued still arrive in order.
  auto reply = controller->nextFileReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->error_code(), proto::FILE_ERROR_INVALID_REQUEST);
}

TEST_F(FileTransferTest, FilesGoNowhereBeforeConsentOrInASessionThatOnlyViews) {
  test::LogCapture log;
  startHost(/*agreeVerify=*/true);
  auto controller = host_->connectController();
  ASSERT_TRUE(controller && controller->handshake(kCode, kPassword));
  auto request = nextUi();
  ASSERT_TRUE(request && request->has_request_event());
  // Sent while the user is still asked: dropped, never answered.
  proto::FileRequest announce;
  announce.mutable_disk_full_request()->set_path("early.txt");
  announce.mutable_disk_full_request()->set_required_size(5);
  ASSERT_TRUE(controller->sendFileRequest(announce));
  ASSERT_TRUE(test::waitUntil([&] { return log.countLines("input before consent dropped") == 1; }));
  UiToService consent;
  consent.mutable_request_result()->set_status(proto::internal::CONSENT);
  consent.mutable_request_result()->set_json_data(request->request_event().request_info());
  ASSERT_TRUE(companion_->sendFrame(consent.SerializeAsString()));
  auto connected = nextUi();
  ASSERT_TRUE(connected && connected->has_connect_event());
  // The first answer the controller gets is to what it sent after consent.
  proto::FileRequest cancel;
  cancel.mutable_file_packet_request()->set_flags(proto::FilePacketRequest::CANCEL);
  ASSERT_TRUE(controller->sendFileRequest(cancel));
  auto reply = controller->nextFileReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->upload_result().flags(), uint32_t(proto::UploadResult::CANCEL));
  EXPECT_EQ(reply->upload_result().path(), "") << "the early announcement was never taken";
  EXPECT_FALSE(fs::exists(folder()));
  controller.reset();
  ASSERT_TRUE(nextUi().has_value());  // disconnect_event

  // A session that only views takes no files.
  auto viewer = host_->connectController("s-2");
  ASSERT_TRUE(viewer && viewer->handshake(kCode, kPassword, proto::SESSION_TYPE_DESKTOP_VIEW));
  request = nextUi();
  ASSERT_TRUE(request && request->has_request_event());
  consent.mutable_request_result()->set_json_data(request->request_event().request_info());
  ASSERT_TRUE(companion_->sendFrame(consent.SerializeAsString()));
  auto viewing = nextUi();
  ASSERT_TRUE(viewing && viewing->has_connect_event());
  EXPECT_EQ(test::parseJsonText(viewing->connect_event().jsondata())["session_type"].asInt(),
            proto::SESSION_TYPE_DESKTOP_VIEW)
      << "no file bit for a session that takes no files";
  auto state = viewer->nextState();
  ASSERT_TRUE(state && (*state)["state"].asString() == "waitConsent");
  state = viewer->nextState();
  ASSERT_TRUE(state && (*state)["state"].asString() == "admitted");
  ASSERT_TRUE(viewer->sendFileRequest(announce));
  EXPECT_TRUE(test::waitUntil([&] { return log.countLines("no file transfer in this session") == 1; }));
  EXPECT_FALSE(fs::exists(folder()));
}

}  // namespace
