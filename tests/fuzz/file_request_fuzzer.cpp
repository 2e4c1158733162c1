// libFuzzer target: the host service's FileReceiver fed a sequence of file
// payloads from a controller (each a 2-byte little-endian length and that
// many bytes, taken as the body after the tag byte) against a folder of its
// own. Nothing may crash; every reply must be a FileReply; whatever lands in
// the folder has a safe name; once the receiver goes no .part remains.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "host_service/download_folder.h"
#include "host_service/file_receiver.h"
#include "peer/session_payload.h"

namespace {

namespace fs = std::filesystem;

class Client : public hostsvc::FileReceiver::Client {
 public:
  bool sendFileReply(const std::string& payload) override {
    const peer::SessionPayload read = peer::readSessionPayload(payload);
    proto::FileReply reply;
    if (read.kind != peer::PayloadKind::kFileTransfer ||
        !reply.ParseFromArray(read.body.data(), static_cast<int>(read.body.size()))) {
      __builtin_trap();
    }
    return true;
  }
  void onFileStarted(const fs::path& path) override { checkInside(path); }
  void onFileReceived(const fs::path& path) override {
    checkInside(path);
    if (!fs::is_regular_file(path)) __builtin_trap();
  }
  void checkInside(const fs::path& path) const {
    if (path.parent_path() != folder) __builtin_trap();
  }
  fs::path folder;
};

const fs::path& downloads() {
  static const fs::path dir = [] {
    char pattern[] = "/tmp/zr-file-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) std::abort();
    return fs::path(made);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Client client;
  client.folder = downloads() / hostsvc::kDownloadSubFolder;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  {
    hostsvc::FileReceiver receiver(
        1, [] { return downloads(); }, &client);
    while (input.size() >= 2) {
      const std::size_t length = static_cast<uint8_t>(input[0]) | (static_cast<std::size_t>(input[1]) & 0xFF) << 8;
      input.remove_prefix(2);
      const std::string_view body = input.substr(0, length);
      input.remove_prefix(body.size());
      receiver.onRequest(body);
    }
  }
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(client.folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.front() == '.' || name.size() > 255 || name.find('/') != std::string::npos) {
      __builtin_trap();
    }
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".part") == 0) __builtin_trap();
    fs::remove(entry.path(), error);
  }
  return 0;
}
