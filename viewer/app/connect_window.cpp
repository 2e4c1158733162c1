/*
 * Builds the connect form and turns what the user enters into a connectRequested signal. The code
 * box is an editable list of recent codes; each item shows the grouped code and carries the bare
 * digits as its data. Leaving the code field regroups a valid code, and Return there moves on to
 * the password. Return in the password field, or Connect, runs tryConnect, which checks the code
 * and then the password, clears the password field and emits. The owner drives the rest:
 * showConnecting locks the form, setStage updates the stage line, and showError or showInformation
 * unlock it with a message, while busy_ makes any tryConnect during connecting do nothing.
 */
#include "viewer/app/connect_window.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "viewer/app/code_format.h"
#include "viewer/app/messages.h"

namespace viewer::ui {

namespace {

// A password longer than this is not one a PC shows; typing on is refused.
constexpr int kMaxPasswordLength = 64;

}  // namespace

// Widgets are created without parents; once the layouts are installed on this window they are
// reparented to it, so the window owns and deletes them.
ConnectWindow::ConnectWindow(QWidget* parent) : QWidget(parent) {
  setWindowTitle(tr("ZentriRemote Lite Viewer"));
  setAccessibleName(tr("Connect to a PC"));

  auto* heading = new QLabel(tr("Connect to a PC"));
  QFont headingFont = heading->font();
  headingFont.setPointSizeF(headingFont.pointSizeF() * 1.4);
  headingFont.setBold(true);
  heading->setFont(headingFont);
  heading->setAccessibleName(tr("Connect to a PC"));
  auto* logo = new QLabel;
  logo->setPixmap(QIcon(QStringLiteral(":/zr-viewer/icons/zr-viewer.png")).pixmap(48, 48));
  logo->setAccessibleName(tr("ZentriRemote Lite Viewer"));
  auto* hint = new QLabel(tr("Enter the code and the password the PC shows."));
  hint->setWordWrap(true);
  hint->setAccessibleName(tr("What to enter"));

  // NoInsert keeps typed codes out of the list, so it holds only what setRecentCodes puts there,
  // capped at eight entries.
  codeBox_ = new QComboBox;
  codeBox_->setEditable(true);
  codeBox_->setInsertPolicy(QComboBox::NoInsert);
  codeBox_->setMaxCount(8);
  codeBox_->setAccessibleName(tr("PC code"));
  codeBox_->setToolTip(tr("The PC's nine-digit code; earlier codes are in the list"));
  codeBox_->lineEdit()->setPlaceholderText(tr("123 456 789"));
  codeBox_->lineEdit()->setAccessibleName(tr("PC code"));
  // Thirty-two characters leave room for nine digits with blanks or dashes and spaces around them;
  // normalizeCode refuses anything longer than 64 anyway.
  codeBox_->lineEdit()->setMaxLength(32);
  connect(codeBox_->lineEdit(), &QLineEdit::editingFinished, this, &ConnectWindow::showCodeGrouped);
  connect(codeBox_->lineEdit(), &QLineEdit::returnPressed, this, [this] { passwordEdit_->setFocus(); });

  passwordEdit_ = new QLineEdit;
  passwordEdit_->setEchoMode(QLineEdit::Password);
  passwordEdit_->setMaxLength(kMaxPasswordLength);
  passwordEdit_->setAccessibleName(tr("Password"));
  // Asks on-screen keyboards and input methods not to show, predict or remember what is typed.
  passwordEdit_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
  connect(passwordEdit_, &QLineEdit::returnPressed, this, &ConnectWindow::tryConnect);

  auto* form = new QFormLayout;
  form->addRow(tr("&Code:"), codeBox_);
  form->addRow(tr("&Password:"), passwordEdit_);

  stageLabel_ = new QLabel;
  stageLabel_->setAccessibleName(tr("Connection stage"));
  stageLabel_->hide();
  busyBar_ = new QProgressBar;
  // A 0..0 range turns the bar into an indeterminate busy indicator that shows activity without
  // progress.
  busyBar_->setRange(0, 0);
  busyBar_->setTextVisible(false);
  busyBar_->setMaximumHeight(8);
  busyBar_->setAccessibleName(tr("Connecting"));
  busyBar_->hide();

  messageLabel_ = new QLabel;
  messageLabel_->setWordWrap(true);
  messageLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  messageLabel_->setAccessibleName(tr("Message"));
  // Reserves room for two lines, so a short message and a two-line one take the same space once
  // the label is shown.
  messageLabel_->setMinimumHeight(messageLabel_->fontMetrics().lineSpacing() * 2);
  messageLabel_->hide();

  connectButton_ = new QPushButton(tr("Connect"));
  // As the default button, Connect is what Enter triggers.
  connectButton_->setDefault(true);
  connectButton_->setAccessibleName(tr("Connect"));
  connect(connectButton_, &QPushButton::clicked, this, &ConnectWindow::tryConnect);
  cancelButton_ = new QPushButton(tr("Cancel"));
  cancelButton_->setAccessibleName(tr("Cancel connecting"));
  cancelButton_->hide();
  connect(cancelButton_, &QPushButton::clicked, this, &ConnectWindow::cancelRequested);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancelButton_);
  buttons->addWidget(connectButton_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(10);
  auto* top = new QHBoxLayout;
  top->setSpacing(14);
  top->addWidget(logo, 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(4);
  titles->addWidget(heading);
  titles->addWidget(hint);
  top->addLayout(titles, 1);
  layout->addLayout(top);
  layout->addSpacing(6);
  layout->addLayout(form);
  layout->addWidget(stageLabel_);
  layout->addWidget(busyBar_);
  layout->addWidget(messageLabel_);
  layout->addStretch(1);
  layout->addLayout(buttons);

  setMinimumWidth(420);
}

QLineEdit* ConnectWindow::codeEdit() const { return codeBox_->lineEdit(); }

// The text being typed is saved before the list is refilled and is put back afterwards, so
// refreshing the recent codes does not lose a half-typed code.
void ConnectWindow::setRecentCodes(const std::vector<std::string>& codes) {
  const QString typed = codeBox_->currentText();
  codeBox_->clear();
  for (const std::string& code : codes) codeBox_->addItem(formatCode(code), QString::fromStdString(code));
  codeBox_->setEditText(typed);
}

// Only a valid code is regrouped, so "123456789" becomes "123 456 789". Anything else stays
// exactly as typed so the user can correct it.
void ConnectWindow::showCodeGrouped() {
  if (const std::optional<std::string> digits = normalizeCode(codeBox_->currentText())) {
    codeBox_->setEditText(formatCode(*digits));
  }
}

void ConnectWindow::tryConnect() {
  if (busy_) return;  // already connecting
  // " 123-456-789 " gives "123456789"; eight digits, letters or more than 64 characters give
  // nothing.
  const std::optional<std::string> digits = normalizeCode(codeBox_->currentText());
  if (!digits) {
    showError(tr("Enter the nine-digit code the PC shows, for example 123 456 789."));
    codeBox_->setFocus();
    // Selecting the whole text means the next keystroke replaces the rejected code.
    codeBox_->lineEdit()->selectAll();
    return;
  }
  // The code is regrouped before the password check, so a user sent back to the password already
  // sees the tidy code.
  codeBox_->setEditText(formatCode(*digits));
  if (passwordEdit_->text().isEmpty()) {
    showError(tr("Enter the password the PC shows."));
    passwordEdit_->setFocus();
    return;
  }
  // toStdString gives the UTF-8 bytes of the password.
  const std::string password = passwordEdit_->text().toStdString();
  // The core has the password now; the field does not keep it around.
  passwordEdit_->clear();
  emit connectRequested(*digits, password);
}

// While busy, Cancel takes both the default-button role and the focus, so Enter cancels.
// Afterwards Connect gets the default role back; focus is restored by showMessage, not here.
void ConnectWindow::setBusy(bool busy) {
  busy_ = busy;
  codeBox_->setEnabled(!busy);
  passwordEdit_->setEnabled(!busy);
  connectButton_->setVisible(!busy);
  cancelButton_->setVisible(busy);
  stageLabel_->setVisible(busy);
  busyBar_->setVisible(busy);
  if (busy) {
    cancelButton_->setDefault(true);
    cancelButton_->setFocus();
  } else {
    connectButton_->setDefault(true);
  }
}

// The previous message is cleared first, so an old error does not stay under the new attempt's
// stage line.
void ConnectWindow::showConnecting() {
  messageLabel_->hide();
  messageLabel_->clear();
  stageLabel_->setText(tr("Connecting…"));
  setBusy(true);
}

void ConnectWindow::setStage(Stage stage) { stageLabel_->setText(Messages::stage(stage)); }

// Every message first unlocks the form, so any error or information ends the connecting state.
// Information uses the window's normal text colour, which undoes the colour of an earlier error.
// An empty message hides the label.
void ConnectWindow::showMessage(const QString& message, bool error) {
  setBusy(false);
  messageLabel_->setText(message);
  QPalette palette = messageLabel_->palette();
  palette.setColor(QPalette::WindowText,
                   error ? QColor(0xb0, 0x1c, 0x1c) : this->palette().color(QPalette::WindowText));
  messageLabel_->setPalette(palette);
  messageLabel_->setVisible(!message.isEmpty());
  // Focus goes to the password field, which tryConnect leaves empty after each send and which
  // setBusy(false) has just re-enabled.
  if (passwordEdit_->isEnabled()) passwordEdit_->setFocus();
}

void ConnectWindow::showError(const QString& message) { showMessage(message, true); }

void ConnectWindow::showInformation(const QString& message) { showMessage(message, false); }

}  // namespace viewer::ui
