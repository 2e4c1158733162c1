#include "dialogs/file_recv_details.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "ui/controls.h"
#include "ui/desktop.h"
#include "ui/messages.h"

namespace dialogs {

// One reported transfer, carried to the window's thread with its message.
struct TransferRecord {
  std::uint32_t control = 0;
  std::string path;
  std::string deviceName;
};

namespace {

constexpr std::uint32_t kStyle = ui::kHiddenPopupStyle;  // shown by the first report
constexpr std::uint32_t kExStyle = ui::kCornerWindowExStyle;

// Records on their way to a window. The handler takes its record back from
// here; a window that goes first frees those still addressed to it, so a
// message that is never delivered loses nothing and a number that is not a
// record of ours is never freed.
class PendingRecords {
 public:
  // Registers and posts |record| to the window |handle| names now; false
  // (record freed) when there is none.
  bool post(const std::atomic<ui::HWND>& handle, std::unique_ptr<TransferRecord> record) {
    std::lock_guard<std::mutex> lock(mutex_);
    ui::HWND hwnd = handle.load();
    if (!hwnd) return false;
    TransferRecord* raw = record.get();
    auto [it, inserted] = records_.emplace(raw, Slot{hwnd, std::move(record)});
    if (ui::postMessage(hwnd, CFileRecvDetails::kAddEntryMessage, 0, reinterpret_cast<ui::LPARAM>(raw))) return true;
    records_.erase(it);
    return false;
  }
  // The record |lParam| posted to |hwnd|, now the caller's; null otherwise.
  std::unique_ptr<TransferRecord> take(ui::HWND hwnd, ui::LPARAM lParam) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = records_.find(reinterpret_cast<TransferRecord*>(lParam));
    if (it == records_.end() || it->second.hwnd != hwnd) return nullptr;
    std::unique_ptr<TransferRecord> record = std::move(it->second.record);
    records_.erase(it);
    return record;
  }
  // Frees every record addressed to |hwnd|, after |beforeFree| ran under the
  // lock (it clears the handle, so no post can slip in after).
  template <class F>
  void dropAll(ui::HWND hwnd, F&& beforeFree) {
    std::lock_guard<std::mutex> lock(mutex_);
    beforeFree();
    for (auto it = records_.begin(); it != records_.end();) {
      it = it->second.hwnd == hwnd ? records_.erase(it) : std::next(it);
    }
  }
  int size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(records_.size());
  }

 private:
  struct Slot {
    ui::HWND hwnd;
    std::unique_ptr<TransferRecord> record;
  };
  std::mutex mutex_;
  std::unordered_map<TransferRecord*, Slot> records_;
};

// Never destroyed: a worker thread may still report while the process ends.
PendingRecords& pending() {
  static auto* records = new PendingRecords;
  return *records;
}

// The last component of |path|; the whole path when it has no '/'.
std::string_view fileNameOf(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::unique_ptr<ui::ListLabelElement> row(std::string text) {
  auto r = std::make_unique<ui::ListLabelElement>();
  r->setText(std::move(text));
  r->setFixedHeight(CFileRecvDetails::kRowHeight);
  return r;
}

}  // namespace

CFileRecvDetails::CFileRecvDetails() = default;

CFileRecvDetails::~CFileRecvDetails() { forgetWindow(); }

ui::HWND CFileRecvDetails::createHidden() {
  ui::Rect area = ui::workArea();
  ui::HWND h = create(0, kTitle, kStyle, kExStyle, area.right - kWidth, area.bottom - kAboveBottom, 0, 0);
  handle_ = h;
  return h;
}

void CFileRecvDetails::initWindow() {
  // The layout styles the list (row colours, a slim scroll bar); without the
  // list no rows can be shown.
  list_ = findControl<ui::List>("file_recv_list");
}

void CFileRecvDetails::forgetWindow() {
  ui::HWND h = handle_.load();
  if (h) pending().dropAll(h, [this] { handle_ = 0; });
}

void CFileRecvDetails::onFinalMessage(ui::HWND) {
  forgetWindow();
  list_ = nullptr;
}

void CFileRecvDetails::show(bool on) {
  bool was = shown_.exchange(on);
  if (on && was) return;
  // Through the window's queue even on its own thread, so a show or hide
  // keeps its place among the entries posted before it.
  if (ui::HWND h = handle_.load()) ui::postMessage(h, kShowMessage, on ? 1 : 0);
}

void CFileRecvDetails::addEntry(std::uint32_t control, std::string_view path, std::string_view deviceName) {
  auto record = std::make_unique<TransferRecord>();
  record->control = control;
  record->path = std::string(path);
  record->deviceName = std::string(deviceName);
  pending().post(handle_, std::move(record));
}

void CFileRecvDetails::moveToCorner() {
  ui::Rect area = ui::workArea();
  moveWindow(area.right - kWidth, area.bottom - kAboveBottom, kWidth, kHeight);
}

void CFileRecvDetails::applyShow(bool on) {
  if (on) {
    if (!isVisible()) showWindow(ui::SW_SHOW);
    return;
  }
  if (isVisible()) showWindow(ui::SW_HIDE);
  if (list_) list_->removeAll();
}

void CFileRecvDetails::addRows(const TransferRecord& record) {
  if (!list_) return;
  std::string prefix = record.control == kControlReceived ? "已接收主机\"" : "正在接收主机\"";
  list_->add(row(prefix + record.deviceName + "\"的文件\"" + std::string(fileNameOf(record.path)) + "\""));
  if (record.control == kControlStarted) list_->selectItem(0);
  list_->add(row(record.path));
  // The newest transfer is what the user wants to see.
  list_->ensureVisible(list_->count() - 1);
}

ui::LRESULT CFileRecvDetails::handleCustomMessage(std::uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam,
                                                  bool& handled) {
  handled = false;
  if (msg == kShowMessage) {
    applyShow(wParam != 0);
    handled = true;
  } else if (msg == kAddEntryMessage) {
    // Then the default handling, which does nothing more.
    if (std::unique_ptr<TransferRecord> record = pending().take(hwnd(), lParam)) addRows(*record);
  }
  return 0;
}

int CFileRecvDetails::pendingEntries() { return pending().size(); }

}  // namespace dialogs
