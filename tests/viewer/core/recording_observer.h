// A SessionObserver for tests: records every call (they come on the viewer
// core's thread) and lets the test's thread wait for what it expects. It
// keeps the latest picture, as a UI keeps the one it shows.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "viewer/core/viewer_session.h"

namespace test {

class RecordingObserver : public viewer::SessionObserver {
 public:
  struct FileEvents {
    std::vector<std::pair<uint64_t, uint64_t>> progress;  // sent, total
    std::optional<std::string> savedAs;
    std::optional<viewer::FileFailure> failure;
    std::string detail;
  };

  void onStage(viewer::Stage stage) override;
  void onFailed(const viewer::Failure& failure) override;
  void onOpened() override;
  void onScreens(const std::vector<viewer::Screen>& screens, int64_t current) override;
  void onPicture(std::shared_ptr<const viewer::Picture> picture) override;
  void onCursor(std::shared_ptr<const viewer::CursorImage> cursor) override;
  void onClipboard(const std::string& utf8) override;
  void onStats(const viewer::Stats& stats) override;
  void onEnded(viewer::EndReason reason) override;
  void onFileProgress(int id, uint64_t sent, uint64_t total) override;
  void onFileDone(int id, const std::string& savedAs) override;
  void onFileFailed(int id, viewer::FileFailure failure, const std::string& detail) override;

  // Waits until |condition| holds over the records (checked under the lock).
  bool waitFor(const std::function<bool(const RecordingObserver&)>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Waits until the latest picture satisfies |condition|.
  bool waitForPicture(const std::function<bool(const viewer::Picture&)>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The session is over (failed or ended).
  bool waitForEnd(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return waitFor([](const RecordingObserver& o) { return o.failure || o.ended; }, limit);
  }

  // Read under the lock (inside waitFor) or once the session is over.
  std::vector<viewer::Stage> stages;
  std::optional<viewer::Failure> failure;
  bool opened = false;
  std::vector<viewer::Screen> screens;
  int64_t currentScreen = -1;
  int screenLists = 0;
  std::shared_ptr<const viewer::Picture> picture;
  int pictures = 0;
  std::shared_ptr<const viewer::CursorImage> cursor;
  std::vector<std::string> clipboard;
  std::vector<viewer::Stats> stats;
  std::optional<viewer::EndReason> ended;
  std::map<int, FileEvents> files;
  // Calls after the end (there must be none).
  int callsAfterEnd = 0;

  // Lets go of the latest picture, as a UI does when it shows the next.
  void dropPicture() {
    std::lock_guard<std::mutex> lock(mutex_);
    picture.reset();
  }

  // A copy of the records, taken under the lock.
  template <typename T>
  T read(const std::function<T(const RecordingObserver&)>& reader) {
    std::lock_guard<std::mutex> lock(mutex_);
    return reader(*this);
  }

 private:
  void note();
  std::mutex mutex_;
};

// The colour of the latest picture at (x, y) as 0xRRGGBB; nearby colours
// count as equal within |tolerance| a channel (the codec's loss).
bool pictureNear(const viewer::Picture& picture, int x, int y, uint32_t rgb, int tolerance = 16);

}  // namespace test
