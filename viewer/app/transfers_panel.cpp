/*
 * Shows one row per file being sent: addFile builds the row and files it under the core's id in
 * rows_, and the later calls find it there. setProgress updates a running row's bar and byte text.
 * setDone and setFailed both go through finish, which marks the row finished so later progress
 * reports are ignored, hides its Cancel button and enables Clear finished. clearFinished deletes
 * every finished row and disables that button until another row finishes. A Cancel click only
 * emits cancelRequested with the id; the row stays running until the core reports it done or
 * failed.
 */
#include "viewer/app/transfers_panel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "viewer/app/messages.h"

namespace viewer::ui {

namespace {

// The bar counts in permille: a file's bytes do not fit QProgressBar's int.
constexpr int kBarRange = 1000;

// Scales sent/total into 0..kBarRange, clamping sent to total so an overshoot still reads full;
// e.g. 3,000,000 of 12,000,000 bytes gives 3,000,000 * 1000 / 12,000,000 = 250. A zero total
// counts as complete rather than dividing by zero.
int permille(uint64_t sent, uint64_t total) {
  if (total == 0) return kBarRange;
  return static_cast<int>(std::min<uint64_t>(sent, total) * kBarRange / total);
}

}  // namespace

// Builds a scrolling list of rows above a right-aligned Clear finished button; the button starts
// disabled because no row is finished yet.
TransfersPanel::TransfersPanel(QWidget* parent) : QWidget(parent) {
  setAccessibleName(tr("File transfers"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 6);

  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // Long names wrap instead of widening the panel.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* list = new QWidget;
  rowsLayout_ = new QVBoxLayout(list);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  // This stretch must stay the layout's last item: addFile relies on count() - 1 being its index.
  rowsLayout_->addStretch(1);
  scroll->setWidget(list);
  outer->addWidget(scroll, 1);

  setMinimumWidth(280);
  clearButton_ = new QPushButton(tr("Clear finished"));
  clearButton_->setAccessibleName(tr("Clear finished transfers"));
  clearButton_->setEnabled(false);
  connect(clearButton_, &QPushButton::clicked, this, &TransfersPanel::clearFinished);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(clearButton_);
  outer->addLayout(buttons);
}

// A second call with an id already present is ignored, keeping the first row and its name. Once
// inserted, the row widget and its children belong to the list widget; rows_ keeps only raw
// pointers so the later calls can reach them.
void TransfersPanel::addFile(int id, const QString& name, uint64_t size) {
  if (rows_.count(id)) return;
  auto* widget = new QWidget;
  widget->setObjectName(QStringLiteral("transfer-%1").arg(id));
  widget->setAccessibleName(tr("Transfer of %1").arg(name));
  auto* grid = new QGridLayout(widget);
  grid->setContentsMargins(0, 4, 0, 4);

  auto* nameLabel = new QLabel(name);
  nameLabel->setObjectName(QStringLiteral("name"));
  nameLabel->setToolTip(name);
  nameLabel->setWordWrap(true);
  nameLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  nameLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  nameLabel->setAccessibleName(tr("File name"));
  auto* progress = new QProgressBar;
  progress->setObjectName(QStringLiteral("progress"));
  progress->setRange(0, kBarRange);
  progress->setValue(0);
  progress->setTextVisible(false);
  progress->setAccessibleName(tr("Progress of %1").arg(name));
  // Shown until the first progress report, which replaces it with sent of total.
  auto* status = new QLabel(tr("Waiting… (%1)").arg(Messages::byteSize(static_cast<double>(size))));
  status->setObjectName(QStringLiteral("status"));
  status->setWordWrap(true);
  status->setAccessibleName(tr("State of %1").arg(name));
  auto* cancel = new QPushButton(tr("Cancel"));
  cancel->setObjectName(QStringLiteral("cancel"));
  cancel->setAccessibleName(tr("Cancel sending %1").arg(name));
  // The id is captured by value, so each button reports its own row; the click itself does not
  // change the row.
  connect(cancel, &QPushButton::clicked, this, [this, id] { emit cancelRequested(id); });
  // Finished rows keep their bars as long as the running ones.
  QSizePolicy cancelPolicy = cancel->sizePolicy();
  cancelPolicy.setRetainSizeWhenHidden(true);
  cancel->setSizePolicy(cancelPolicy);

  grid->addWidget(nameLabel, 0, 0);
  // Cancel spans the name and bar rows in column 1; the status text spans both columns below them.
  grid->addWidget(cancel, 0, 1, 2, 1, Qt::AlignVCenter);
  grid->addWidget(progress, 1, 0);
  grid->addWidget(status, 2, 0, 1, 2);
  grid->setColumnStretch(0, 1);

  // Above the stretch that keeps the rows at the top.
  rowsLayout_->insertWidget(rowsLayout_->count() - 1, widget);
  // Each Row starts unfinished. find and row return pointers into this map, and those pointers
  // stay valid until clearFinished erases the entry.
  rows_.emplace(id, Row{widget, nameLabel, progress, status, cancel});
}

TransfersPanel::Row* TransfersPanel::find(int id) {
  auto it = rows_.find(id);
  return it == rows_.end() ? nullptr : &it->second;
}

QWidget* TransfersPanel::row(int id) const {
  auto it = rows_.find(id);
  return it == rows_.end() ? nullptr : it->second.widget;
}

// Ignored for unknown ids and for finished rows, so a late progress report cannot overwrite the
// saved or failed text.
void TransfersPanel::setProgress(int id, uint64_t sent, uint64_t total) {
  Row* row = find(id);
  if (!row || row->finished) return;
  row->progress->setValue(permille(sent, total));
  row->status->setText(
      tr("%1 of %2")
          .arg(Messages::byteSize(static_cast<double>(sent)), Messages::byteSize(static_cast<double>(total))));
}

void TransfersPanel::setDone(int id, const QString& savedAs) {
  Row* row = find(id);
  if (!row) return;
  // The bar is forced full because the last progress report may not have reached total.
  row->progress->setValue(kBarRange);
  finish(*row, Messages::fileSaved(savedAs), false);
}

void TransfersPanel::setFailed(int id, FileFailure failure, const QString& detail) {
  Row* row = find(id);
  if (!row) return;
  // A cancellation arrives as a failure kind but is not coloured as an error; every other failure
  // kind is.
  finish(*row, Messages::fileFailure(failure), failure != FileFailure::kCancelled);
  // The core's detail is for whoever looks closer, not the sentence itself.
  if (!detail.isEmpty()) row->status->setToolTip(detail);
}

// Only WindowText in the status label's own palette changes, so the other labels keep their
// colours. The row stays in rows_ and in the layout until clearFinished.
void TransfersPanel::finish(Row& row, const QString& status, bool failed) {
  row.finished = true;
  row.status->setText(status);
  if (failed) {
    QPalette palette = row.status->palette();
    palette.setColor(QPalette::WindowText, QColor(0xb0, 0x1c, 0x1c));
    row.status->setPalette(palette);
  }
  row.cancel->hide();
  clearButton_->setEnabled(true);
}

// Erases while iterating: erase returns the next iterator, so only the else branch advances.
// Deleting the widget takes it out of rowsLayout_ and deletes the labels, bar and button that the
// Row pointed to.
void TransfersPanel::clearFinished() {
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (it->second.finished) {
      delete it->second.widget;
      it = rows_.erase(it);
    } else {
      ++it;
    }
  }
  // Disabled unconditionally, since no finished row is left after the loop.
  clearButton_->setEnabled(false);
}

}  // namespace viewer::ui
