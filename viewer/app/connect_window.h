// The first window: the PC's code (typed, pasted in any grouping, or picked
// from the recent ones) and its password, Connect, and while connecting the
// stage reached and Cancel; afterwards what went wrong or why the session
// ended.
//
// Thread: UI thread. Owned by the application object.
#pragma once

#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "viewer/core/viewer_session.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace viewer::ui {

class ConnectWindow : public QWidget {
  Q_OBJECT

 public:
  explicit ConnectWindow(QWidget* parent = nullptr);

  // Digits only, newest first; shown grouped.
  void setRecentCodes(const std::vector<std::string>& codes);

  // While connecting: the fields are locked, Cancel replaces Connect.
  void showConnecting();
  void setStage(Stage stage);
  // Back to the fields, with |message| (empty: none) shown as an error or as
  // plain information.
  void showError(const QString& message);
  void showInformation(const QString& message);

  QComboBox* codeBox() const { return codeBox_; }
  QLineEdit* codeEdit() const;
  QLineEdit* passwordEdit() const { return passwordEdit_; }
  QPushButton* connectButton() const { return connectButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  QLabel* stageLabel() const { return stageLabel_; }
  QLabel* messageLabel() const { return messageLabel_; }
  bool isConnecting() const { return busy_; }

 signals:
  void connectRequested(const std::string& digits, const std::string& password);
  void cancelRequested();

 private:
  void tryConnect();
  void showCodeGrouped();
  void setBusy(bool busy);
  void showMessage(const QString& message, bool error);

  QComboBox* codeBox_;
  QLineEdit* passwordEdit_;
  QPushButton* connectButton_;
  QPushButton* cancelButton_;
  QLabel* stageLabel_;
  QProgressBar* busyBar_;
  QLabel* messageLabel_;
  bool busy_ = false;
};

}  // namespace viewer::ui
