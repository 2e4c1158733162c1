// The window of an open session: the PC's screen (RemoteArea), a screen
// switcher, fit / actual size, full screen, the "Send keys" menu for keys the
// local desktop would keep, clipboard text both ways, files to the PC (menu
// and drag and drop) with their transfers panel, the frame rate, latency and
// bandwidth in the status bar, and Disconnect.
//
// Closing the window disconnects (disconnectRequested); the application then
// deletes it. When the session ends from the other side the application
// deletes it directly, so no closeEvent asks to disconnect again.
//
// Clipboard: a local change is sent unless it is the text the PC just sent
// (setting the PC's text locally fires the same change signal; sending it
// back would bounce it forever).
//
// Thread: UI thread. Owned by the application object; the control and the
// config are borrowed until detach().
#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "viewer/app/key_mapping.h"
#include "viewer/app/viewer_config.h"
#include "viewer/core/viewer_session.h"

class QAction;
class QActionGroup;
class QComboBox;
class QDockWidget;
class QLabel;
class QMenu;
class QToolBar;

namespace viewer::ui {

class RemoteArea;
class RemoteView;
class TransfersPanel;

class SessionWindow : public QMainWindow {
  Q_OBJECT

 public:
  SessionWindow(SessionControl& control, ViewerConfig& config, const QString& code, QWidget* parent = nullptr);
  ~SessionWindow() override;

  RemoteArea* remoteArea() const { return area_; }
  RemoteView* remoteView() const;
  TransfersPanel* transfers() const { return transfers_; }
  QComboBox* screenBox() const { return screenBox_; }
  QMenu* keysMenu() const { return keysMenu_; }
  QAction* fullScreenAction() const { return fullScreenAction_; }
  QAction* disconnectAction() const { return disconnectAction_; }
  QLabel* frameRateLabel() const { return frameRateLabel_; }
  QLabel* latencyLabel() const { return latencyLabel_; }
  QLabel* bandwidthLabel() const { return bandwidthLabel_; }

  // Stops every use of the control (the session is about to go) and of the
  // config, keeping the window's geometry there.
  void detach();

  void setScaleMode(ScaleMode mode);
  // Queues each regular file with the core and adds its transfers row.
  void sendFiles(const QStringList& paths);
  void sendCombination(SpecialCombination combination);

 public slots:
  void setScreens(const std::vector<viewer::Screen>& screens, qint64 current);
  void setPicture(std::shared_ptr<const viewer::Picture> picture);
  void setCursorImage(std::shared_ptr<const viewer::CursorImage> cursor);
  void setRemoteClipboard(const QString& text);
  void setStats(const viewer::Stats& stats);
  void fileProgress(int id, quint64 sent, quint64 total);
  void fileDone(int id, const QString& savedAs);
  void fileFailed(int id, viewer::FileFailure failure, const QString& detail);

 signals:
  void disconnectRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void buildMenusAndToolBar();
  void chooseFiles();
  void setFullScreen(bool on);
  void localClipboardChanged();
  void selectScreenAt(int index);

  SessionControl* control_;  // null once detached
  ViewerConfig& config_;
  RemoteArea* area_;
  TransfersPanel* transfers_;
  QDockWidget* transfersDock_;
  QToolBar* toolBar_ = nullptr;
  QComboBox* screenBox_ = nullptr;
  QMenu* screenMenu_ = nullptr;
  QActionGroup* screenGroup_ = nullptr;
  QMenu* keysMenu_ = nullptr;
  QAction* fitAction_ = nullptr;
  QAction* actualSizeAction_ = nullptr;
  QAction* fullScreenAction_ = nullptr;
  QAction* disconnectAction_ = nullptr;
  QLabel* frameRateLabel_;
  QLabel* latencyLabel_;
  QLabel* bandwidthLabel_;
  std::vector<int64_t> screenIds_;
  // The PC's latest clipboard text, set locally: not to be sent back.
  QString remoteClipboard_;
  bool remoteClipboardKnown_ = false;
};

}  // namespace viewer::ui
