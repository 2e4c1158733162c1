// CFileRecvDetails: the received-files window. A small topmost window at the
// bottom-right corner of the work area, just above the session panel, lists
// the files a controlling device sends to this PC: for each report a row
// saying that a file is being (or has been) received from which device, and
// a row with the file's full path. The newest rows are scrolled into view;
// the selected row is highlighted.
//
// Threads: isShown(), show() and addEntry() may be called from any thread
// (the main window calls them on its callback worker thread); the rows are
// made only on the window's thread, through messages posted to the window,
// so calls from one thread take effect in their order. Everything else: UI
// thread. Owner: the main window, which creates it hidden at start-up and
// keeps it as long as it lives.
//
// Wiring (the main window):
//   recvDetails_ = std::make_unique<dialogs::CFileRecvDetails>();
//   recvDetails_->createHidden();
//   on "FileTransferInfo" (control 5 is filtered out by the caller):
//     if (!recvDetails_->isShown()) recvDetails_->show(true);
//     recvDetails_->addEntry(control, path, deviceName);
//   no file-transfer client left: if (recvDetails_->isShown()) recvDetails_->show(false);
//   WM_DISPLAYCHANGE: recvDetails_->moveToCorner();
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/main_window_messages.h"
#include "ui/window.h"

namespace ui {
class List;
}

namespace dialogs {

struct TransferRecord;

class CFileRecvDetails : public ui::WindowImplBase {
 public:
  static constexpr char kTitle[] = "FileRecvDetailsWnd";
  static constexpr char kClassName[] = "FileRecvDetailsWnd";
  // A transfer record (lParam, made by addEntry) for the window to list and
  // free.
  static constexpr std::uint32_t kAddEntryMessage = base::UM_ADD_RECEIVED_FILE;
  // The window's own: show (wParam 1) or hide and empty (wParam 0).
  static constexpr std::uint32_t kShowMessage = 1075;
  // Control codes of a report: 2 means the file has arrived, anything else
  // that it is arriving; 1 (a transfer starts) also selects the first row.
  static constexpr std::uint32_t kControlStarted = 1;
  static constexpr std::uint32_t kControlReceived = 2;
  static constexpr int kRowHeight = 24;
  static constexpr int kWidth = 380;
  static constexpr int kHeight = 124;
  static constexpr int kAboveBottom = 292;  // 20 pixels above the 148-pixel session panel

  CFileRecvDetails();
  // Closes the window; records still on their way are freed.
  ~CFileRecvDetails() override;

  // Creates the window (no parent, topmost tool window) at work-area
  // right - 380, bottom - 292, sized by its layout, and leaves it hidden.
  // 0 on failure.
  ui::HWND createHidden();

  // Any thread.
  bool isShown() const { return shown_; }
  // Any thread. true shows the window if it is not shown; false hides it if
  // it is shown and removes every row. isShown() changes at once, the window
  // on its thread's next turn (in order with addEntry).
  void show(bool on);
  // Any thread, never waits: lists one report. |path| and |deviceName| are
  // UTF-8; the file's name is the part of |path| after its last '/'.
  void addEntry(std::uint32_t control, std::string_view path, std::string_view deviceName);

  // Back to the corner after a display change.
  void moveToCorner();

  // UI thread: the list of rows (null when the layout lacks it).
  ui::List* list() const { return list_; }

  // Records posted by addEntry and not yet listed or freed, process-wide.
  static int pendingEntries();

 protected:
  std::string windowClassName() const override { return kClassName; }
  std::string skinFile() const override { return "FileRecvDetailsWnd.xml"; }
  void initWindow() override;
  ui::LRESULT handleCustomMessage(std::uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;
  void onFinalMessage(ui::HWND hwnd) override;

 private:
  void applyShow(bool on);
  void addRows(const TransferRecord& record);
  // Frees the records still on their way to this window; no more are taken.
  void forgetWindow();

  ui::List* list_ = nullptr;
  std::atomic<bool> shown_{false};
  // The window's handle for other threads (0 before creation and once gone).
  std::atomic<ui::HWND> handle_{0};
};

}  // namespace dialogs
