// The files being sent to the PC: one row per file with its name, a progress
// bar, what became of it ("Saved as NAME", "The PC's disk is full.") and a
// Cancel button while it is still going.
//
// Thread: UI thread. Owned by the session window (inside a dock).
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <map>

#include "viewer/core/viewer_session.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace viewer::ui {

class TransfersPanel : public QWidget {
  Q_OBJECT

 public:
  explicit TransfersPanel(QWidget* parent = nullptr);

  // A row for file |id| (the core's id from sendFile).
  void addFile(int id, const QString& name, uint64_t size);
  void setProgress(int id, uint64_t sent, uint64_t total);
  void setDone(int id, const QString& savedAs);
  void setFailed(int id, FileFailure failure, const QString& detail);

  // For tests and the accessibility tree: the row of |id|, or null.
  QWidget* row(int id) const;
  int rowCount() const { return static_cast<int>(rows_.size()); }

 signals:
  void cancelRequested(int id);

 private:
  struct Row {
    QWidget* widget;
    QLabel* name;
    QProgressBar* progress;
    QLabel* status;
    QPushButton* cancel;
    bool finished = false;
  };
  Row* find(int id);
  void finish(Row& row, const QString& status, bool failed);
  void clearFinished();

  QVBoxLayout* rowsLayout_;
  QPushButton* clearButton_;
  std::map<int, Row> rows_;
};

}  // namespace viewer::ui
