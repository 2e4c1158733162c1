#include "viewer/app/session_bridge.h"

#include <QCoreApplication>
#include <QEvent>
#include <functional>

// Qt's event queue orders a posted call before its run, but Qt is not built
// with ThreadSanitizer, which cannot see the queue's lock: the hand-over is
// told to it, so the calls' captures do not read as races in TSan builds
// (as the companion's toolkit does, ui/qt/application.cpp).
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define ZR_HANDED_OVER(address) __tsan_release(address)
#define ZR_TAKEN_OVER(address) __tsan_acquire(address)
#else
#define ZR_HANDED_OVER(address) static_cast<void>(address)
#define ZR_TAKEN_OVER(address) static_cast<void>(address)
#endif

namespace viewer::ui {

namespace {

constexpr QEvent::Type kBridgeCall = static_cast<QEvent::Type>(QEvent::User + 72);

// One observer call on its way to the UI thread.
class BridgeCall : public QEvent {
 public:
  explicit BridgeCall(std::function<void()> task) : QEvent(kBridgeCall), task(std::move(task)) {}
  std::function<void()> task;
};

}  // namespace

SessionBridge::SessionBridge(QObject* parent) : QObject(parent) {}

SessionBridge::~SessionBridge() = default;

template <typename Task>
void SessionBridge::post(Task&& task) {
  auto* call = new BridgeCall(std::forward<Task>(task));
  ZR_HANDED_OVER(call);
  // To the bridge: Qt drops the call with the bridge when it is deleted
  // before the UI thread gets to it.
  QCoreApplication::postEvent(this, call);
}

void SessionBridge::customEvent(QEvent* event) {
  ZR_TAKEN_OVER(event);
  if (event->type() != kBridgeCall) return;
  static_cast<BridgeCall*>(event)->task();
}

void SessionBridge::onStage(Stage stage) {
  post([this, stage] { emit stageChanged(stage); });
}

void SessionBridge::onFailed(const Failure& failure) {
  post([this, failure] { emit failed(failure); });
}

void SessionBridge::onOpened() {
  post([this] { emit opened(); });
}

void SessionBridge::onScreens(const std::vector<Screen>& screens, int64_t current) {
  post([this, screens, current] { emit screensChanged(screens, current); });
}

void SessionBridge::onPicture(std::shared_ptr<const Picture> picture) {
  bool alreadyPosted;
  {
    std::lock_guard<std::mutex> lock(pictureMutex_);
    alreadyPosted = pendingPicture_ != nullptr;
    pendingPicture_ = std::move(picture);
  }
  if (!alreadyPosted) post([this] { deliverPicture(); });
}

void SessionBridge::deliverPicture() {
  std::shared_ptr<const Picture> picture;
  {
    std::lock_guard<std::mutex> lock(pictureMutex_);
    picture = std::move(pendingPicture_);
    pendingPicture_.reset();
  }
  if (picture) emit pictureChanged(std::move(picture));
}

void SessionBridge::onCursor(std::shared_ptr<const CursorImage> cursor) {
  post([this, cursor = std::move(cursor)] { emit cursorChanged(cursor); });
}

void SessionBridge::onClipboard(const std::string& utf8) {
  post([this, text = QString::fromStdString(utf8)] { emit clipboardReceived(text); });
}

void SessionBridge::onStats(const Stats& stats) {
  post([this, stats] { emit statsChanged(stats); });
}

void SessionBridge::onEnded(EndReason reason) {
  post([this, reason] { emit ended(reason); });
}

void SessionBridge::onFileProgress(int id, uint64_t sent, uint64_t total) {
  post([this, id, sent, total] { emit fileProgress(id, sent, total); });
}

void SessionBridge::onFileDone(int id, const std::string& savedAs) {
  post([this, id, name = QString::fromStdString(savedAs)] { emit fileDone(id, name); });
}

void SessionBridge::onFileFailed(int id, FileFailure failure, const std::string& detail) {
  post([this, id, failure, text = QString::fromStdString(detail)] { emit fileFailed(id, failure, text); });
}

}  // namespace viewer::ui
