// The desktop half of an open session, as the viewer plays it: answers the
// host's offer with the codec (VP9 when offered, else VP8), decodes the
// video into the whole screen's picture, passes on the pointer's shape, the
// screens and the clipboard, turns the UI's input into ClientToHost
// messages, probes the latency and counts what the statistics show.
//
// Pictures: the decoder's output is copied into one of a few Picture buffers
// that are handed out as shared_ptr<const Picture>; a buffer is written only
// when nobody else holds it. The UI may keep the picture it shows; while it
// also holds the next one (it has not taken it yet) newer pictures are not
// delivered but skipped, and the latest is delivered as soon as a buffer is
// free again, so a slow UI sees a later picture, never a queue of old ones.
//
// Thread: the viewer core's thread (the io_context's); every call and every
// observer call on it. Owner: the viewer session; the observer is borrowed.
#pragma once

#include <array>
#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "proto/desktop.pb.h"
#include "proto/desktop_extensions.pb.h"
#include "video/vpx_decoder.h"
#include "viewer/core/viewer_session.h"

namespace viewer {

class DesktopClient {
 public:
  // Sends one channel payload; false when the channel cannot take it.
  using Sender = std::function<bool(const std::string& payload)>;

  DesktopClient(asio::io_context& io, SessionObserver* observer, Sender sender, std::function<void()> onReady);
  ~DesktopClient();
  DesktopClient(const DesktopClient&) = delete;
  DesktopClient& operator=(const DesktopClient&) = delete;

  // The body of a desktop payload from the host.
  void onMessage(std::string_view body);
  // Bytes received on the channel (for the statistics).
  void countReceived(std::size_t bytes) { receivedBytes_ += bytes; }
  // Once a second: sends a latency probe and reports the statistics of the
  // second gone by.
  void tick();
  // Whether the host has made its offer (the desktop is there).
  bool ready() const { return ready_; }

  void sendPointer(int x, int y, uint32_t buttonMask);
  void sendWheel(int x, int y, int deltaY);
  void sendKey(uint32_t keysym, bool pressed);
  void sendClipboard(const std::string& utf8);
  void selectScreen(int64_t id);

 private:
  void onOffer(const proto::DesktopConfigRequest& request);
  void onVideo(const proto::VideoPacket& packet);
  void onCursor(const proto::CursorShape& shape);
  void onScreenList(const proto::ScreenList& list);
  void deliverPicture();
  void armPictureRetry();
  void askForKeyFrame();
  bool send(const proto::ClientToHost& message);
  void logDropOnce(const std::string& what);

  asio::io_context& io_;
  SessionObserver* observer_;
  Sender sender_;
  std::function<void()> onReady_;
  bool ready_ = false;

  video::VpxEncoder::Codec codec_ = video::VpxEncoder::Codec::kVp8;
  std::unique_ptr<video::VpxDecoder> decoder_;
  bool keyFrameAsked_ = false;
  // The buffers handed out in turn; a picture owed when none was free.
  std::array<std::shared_ptr<Picture>, 3> pictures_;
  bool pictureOwed_ = false;
  asio::steady_timer pictureRetry_;
  bool retryArmed_ = false;
  proto::Rect shownArea_;  // the shown screen's area of the desktop

  uint32_t buttons_ = 0;  // held buttons, repeated in wheel events

  // The statistics of the running second.
  uint64_t framesDecoded_ = 0;
  uint64_t receivedBytes_ = 0;
  std::chrono::steady_clock::time_point lastTick_;
  int latencyMs_ = -1;

  std::map<std::string, bool> loggedDrops_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace viewer
