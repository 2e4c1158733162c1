/*
 * Records each observer call under one mutex so the test's thread reads consistent records through
 * waitFor, read and waitForPicture. Session callbacks pass through note, which counts any call
 * that comes after a failure or an end. File callbacks only fill the per-id FileEvents.
 * pictureNear checks one BGRX pixel against an 0xRRGGBB colour.
 */
#include "tests/viewer/core/recording_observer.h"

#include <cstdlib>

#include "tests/support/wait_until.h"

namespace test {

// Called with mutex_ held; a second onEnded or onFailed also counts, since the first has already
// set failure or ended.
void RecordingObserver::note() {
  if (failure || ended) ++callsAfterEnd;
}

void RecordingObserver::onStage(viewer::Stage stage) {
  std::lock_guard<std::mutex> lock(mutex_);
  note();
  stages.push_back(stage);
}

void RecordingObserver::onFailed(const viewer::Failure& f) {
  std::lock_guard<std::mutex> lock(mutex_);
  note();
  failure = f;
}

void RecordingObserver::onOpened() {
  std::lock_guard<std::mutex> lock(mutex_);
  note();
  opened = true;
}

void RecordingObserver::onScreens(const std::vector<viewer::Screen>& list, int64_t current) {
  std::lock_guard<std::mutex> lock(mutex_);
  note();
  screens = list;
  currentScreen = current;
  ++screenLists;
}

void RecordingObserver::onPicture(std::shared_ptr<const viewer::Picture> p) {
  std::lock_guard<std::mutex> lock(mutex_);
  note();
  picture = std::move(p);
  ++pictures;
}

void RecordingObserver::onCursor(std::shared_ptr<const viewer::CursorImage> c) {
  std::lock_guard<std::mutex> lock(mutex_);
  note();
  cursor = std::move(c);
}

void RecordingObserver::onClipboard(const std::string& utf8) {
  std::lock_guard<std::mutex> lock(mutex_);
  note();
  clipboard.push_back(utf8);
}

void RecordingObserver::onStats(const viewer::Stats& s) {
  std::lock_guard<std::mutex> lock(mutex_);
  note();
  stats.push_back(s);
}

void RecordingObserver::onEnded(viewer::EndReason reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  note();
  ended = reason;
}

// File callbacks skip note, so file events arriving after the end never raise callsAfterEnd.
void RecordingObserver::onFileProgress(int id, uint64_t sent, uint64_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  files[id].progress.emplace_back(sent, total);
}

void RecordingObserver::onFileDone(int id, const std::string& savedAs) {
  std::lock_guard<std::mutex> lock(mutex_);
  files[id].savedAs = savedAs;
}

void RecordingObserver::onFileFailed(int id, viewer::FileFailure f, const std::string& detail) {
  std::lock_guard<std::mutex> lock(mutex_);
  files[id].failure = f;
  files[id].detail = detail;
}

bool RecordingObserver::waitFor(const std::function<bool(const RecordingObserver&)>& condition,
                                std::chrono::milliseconds limit) {
  // The condition runs under mutex_ on every poll, so callbacks wait meanwhile; it must not call
  // read or dropPicture, as std::mutex is not recursive.
  return waitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        return condition(*this);
      },
      limit);
}

bool RecordingObserver::waitForPicture(const std::function<bool(const viewer::Picture&)>& condition,
                                       std::chrono::milliseconds limit) {
  // Stays false until a first picture has arrived.
  return waitFor([&](const RecordingObserver& o) { return o.picture && condition(*o.picture); }, limit);
}

bool pictureNear(const viewer::Picture& picture, int x, int y, uint32_t rgb, int tolerance) {
  // A point outside the picture is a mismatch, so the buffer is never read out of bounds.
  if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) return false;
  // Bytes go blue, green, red per pixel; for 0x3060a0 with tolerance 16, px[2] must lie within
  // 0x20..0x40.
  const uint8_t* px = picture.bgrx.data() + static_cast<std::size_t>(y) * picture.stride + x * 4;
  return std::abs(px[2] - static_cast<int>((rgb >> 16) & 0xff)) <= tolerance &&
         std::abs(px[1] - static_cast<int>((rgb >> 8) & 0xff)) <= tolerance &&
         std::abs(px[0] - static_cast<int>(rgb & 0xff)) <= tolerance;
}

}  // namespace test
