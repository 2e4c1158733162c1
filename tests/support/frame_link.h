// Both ends of a host link for tests, over Unix stream sockets with the
// links' frame format (4-byte little-endian length, then the payload):
// FrameLink is one connected end, FrameLinkListener a scripted server that
// hands out the ends it accepts. Blocking calls with time limits; each object
// is used on one thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace test {

class FrameLink {
 public:
  explicit FrameLink(int fd) : fd_(fd) {}
  ~FrameLink();
  FrameLink(const FrameLink&) = delete;
  FrameLink& operator=(const FrameLink&) = delete;

  // Connects to the socket at |path|; null when nothing accepts there.
  static std::unique_ptr<FrameLink> connect(const std::filesystem::path& path);

  bool sendFrame(const std::string& payload);
  bool sendRaw(const std::string& bytes);
  // The next whole frame's payload; nullopt on time-out or when the peer closed.
  std::optional<std::string> readFrame(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // True once the peer has closed its end (any pending data is discarded).
  bool waitClosed(std::chrono::milliseconds limit = std::chrono::seconds(5));
  void close();

 private:
  bool readExactly(char* out, std::size_t size, std::chrono::steady_clock::time_point deadline);

  int fd_;
};

class FrameLinkListener {
 public:
  // Listens at |path| (parent folders created, a leftover file replaced).
  explicit FrameLinkListener(const std::filesystem::path& path);
  ~FrameLinkListener();
  FrameLinkListener(const FrameLinkListener&) = delete;
  FrameLinkListener& operator=(const FrameLinkListener&) = delete;

  bool listening() const { return fd_ >= 0; }
  std::unique_ptr<FrameLink> accept(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Stops listening and removes the socket file (the service went away).
  void close();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace test
