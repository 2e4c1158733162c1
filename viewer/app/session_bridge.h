// Carries the core's observer calls from its thread to the UI thread as Qt
// signals, so the windows only ever run on the UI thread.
//
// One bridge per ViewerSession: it must outlive the session (the core
// borrows it), and deleting it after the session drops whatever the core
// posted but the UI has not handled yet, so a new session never sees an old
// one's events. Pictures are coalesced: while one waits for the UI thread, a
// newer one replaces it instead of queueing behind it.
//
// Thread: observer methods from the core's thread (they never block); the
// signals are emitted on the thread the bridge lives on (the UI thread).
// Owned by the application object, next to its session.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <mutex>
#include <vector>

#include "viewer/core/viewer_session.h"

namespace viewer::ui {

class SessionBridge : public QObject, public SessionObserver {
  Q_OBJECT

 public:
  explicit SessionBridge(QObject* parent = nullptr);
  ~SessionBridge() override;

  void onStage(Stage stage) override;
  void onFailed(const Failure& failure) override;
  void onOpened() override;
  void onScreens(const std::vector<Screen>& screens, int64_t current) override;
  void onPicture(std::shared_ptr<const Picture> picture) override;
  void onCursor(std::shared_ptr<const CursorImage> cursor) override;
  void onClipboard(const std::string& utf8) override;
  void onStats(const Stats& stats) override;
  void onEnded(EndReason reason) override;
  void onFileProgress(int id, uint64_t sent, uint64_t total) override;
  void onFileDone(int id, const std::string& savedAs) override;
  void onFileFailed(int id, FileFailure failure, const std::string& detail) override;

 signals:
  void stageChanged(viewer::Stage stage);
  void failed(const viewer::Failure& failure);
  void opened();
  void screensChanged(const std::vector<viewer::Screen>& screens, qint64 current);
  void pictureChanged(std::shared_ptr<const viewer::Picture> picture);
  void cursorChanged(std::shared_ptr<const viewer::CursorImage> cursor);
  void clipboardReceived(const QString& text);
  void statsChanged(const viewer::Stats& stats);
  void ended(viewer::EndReason reason);
  void fileProgress(int id, quint64 sent, quint64 total);
  void fileDone(int id, const QString& savedAs);
  void fileFailed(int id, viewer::FileFailure failure, const QString& detail);

 protected:
  void customEvent(QEvent* event) override;

 private:
  // Runs |task| on the bridge's thread, unless the bridge is gone by then.
  template <typename Task>
  void post(Task&& task);
  void deliverPicture();

  std::mutex pictureMutex_;
  std::shared_ptr<const Picture> pendingPicture_;  // guarded by pictureMutex_
};

}  // namespace viewer::ui
