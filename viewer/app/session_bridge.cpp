#include "viewer/app/session_bridge.h"

#include <QMetaObject>

namespace viewer::ui {

SessionBridge::SessionBridge(QObject* parent) : QObject(parent) {}

SessionBridge::~SessionBridge() = default;

template <typename Task>
void SessionBridge::post(Task&& task) {
  // The bridge as the context: Qt drops the call when the bridge is deleted
  // before the UI thread gets to it.
  QMetaObject::invokeMethod(this, std::forward<Task>(task), Qt::QueuedConnection);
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
