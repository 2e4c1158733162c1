// The one way code below the main window reports to it: a private window
// message (message, wParam, lParam), posted and never waited for. The numbers
// and what each carries are in base/main_window_messages.h.
//
// The main window hands its implementation (ui::WindowMessagePoster, which
// posts through the window toolkit) to the objects that report to it; tests
// record what arrives. Posting never blocks and any thread may post.
//
// An object handed over with a message always has an owner: the poster wraps
// it (postOwned), the posting path holds it while the message waits, and the
// receiving handler takes it out of lParam (takeMessageObject). Whatever is
// not taken (the post failed, the window was gone when the message came up,
// the handler did not want it, the queue was dropped at exit) is freed with
// the message, so no object is ever lost or freed twice.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

namespace base {

// The owner of what one message carries in its lParam. Made by
// messageObject(); the message (or, for a message sent synchronously, the
// sender) owns it, and the handler takes its content. Any thread may make
// one; only the receiving handler takes from it.
class MessageObject {
 public:
  virtual ~MessageObject() = default;
  MessageObject(const MessageObject&) = delete;
  MessageObject& operator=(const MessageObject&) = delete;

  // The value for the message's lParam.
  intptr_t lParam() { return reinterpret_cast<intptr_t>(this); }

 protected:
  explicit MessageObject(const void* type) : type_(type) {}

 private:
  template <class T>
  friend std::unique_ptr<T> takeMessageObject(intptr_t lParam);
  const void* const type_;  // what it holds, so a handler never takes the wrong type
};

namespace internal {

template <class T>
struct MessageObjectType {
  static constexpr char tag = 0;
};

template <class T>
class MessageObjectOf final : public MessageObject {
 public:
  explicit MessageObjectOf(std::unique_ptr<T> object)
      : MessageObject(&MessageObjectType<T>::tag), object_(std::move(object)) {}
  std::unique_ptr<T> take() { return std::move(object_); }

 private:
  std::unique_ptr<T> object_;
};

}  // namespace internal

template <class T>
std::unique_ptr<MessageObject> messageObject(std::unique_ptr<T> object) {
  return std::make_unique<internal::MessageObjectOf<T>>(std::move(object));
}

// In the handler of a message that carries a T: the T, now the caller's.
// Null for lParam 0, for an object of another type and for one taken
// already. |lParam| must be 0 or come from MessageObject::lParam().
template <class T>
std::unique_ptr<T> takeMessageObject(intptr_t lParam) {
  auto* holder = reinterpret_cast<MessageObject*>(lParam);
  if (!holder || holder->type_ != &internal::MessageObjectType<T>::tag) return nullptr;
  return static_cast<internal::MessageObjectOf<T>*>(holder)->take();
}

class WindowMessageSink {
 public:
  virtual ~WindowMessageSink() = default;
  // A message with plain values in wParam and lParam.
  virtual void postWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
  // A message that hands |object| over in its lParam. False when it could
  // not be posted (no window, no application): the object is freed then.
  virtual bool postWindowObject(uint32_t message, uintptr_t wParam, std::unique_ptr<MessageObject> object) = 0;
};

// Hands |object| over to the window behind |sink| with |message|; false
// (and |object| freed) when the post failed.
template <class T>
bool postOwned(WindowMessageSink& sink, uint32_t message, uintptr_t wParam, std::unique_ptr<T> object) {
  return sink.postWindowObject(message, wParam, messageObject(std::move(object)));
}

}  // namespace base
