// A main window for tests that only records the private messages posted to
// it, with their parameters, in order. Posts come from any thread; the test
// reads on its own, so everything is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/window_message_sink.h"

namespace test {

struct PostedMessage {
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  bool operator==(const PostedMessage&) const = default;
};

class RecordingMessageSink : public base::WindowMessageSink {
 public:
  void postWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back({message, wParam, lParam});
  }
  // Kept until the sink goes; the recorded lParam names it, so a test can
  // take what a message carried (base::takeMessageObject).
  bool postWindowObject(uint32_t message, uintptr_t wParam, std::unique_ptr<base::MessageObject> object) override {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back({message, wParam, object ? object->lParam() : 0});
    objects_.push_back(std::move(object));
    return true;
  }

  std::vector<PostedMessage> posted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return posted_;
  }
  // The message numbers alone.
  std::vector<uint32_t> messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint32_t> numbers;
    for (const PostedMessage& posted : posted_) numbers.push_back(posted.message);
    return numbers;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<PostedMessage> posted_;
  std::vector<std::unique_ptr<base::MessageObject>> objects_;
};

}  // namespace test
