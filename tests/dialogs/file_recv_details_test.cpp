// The received-files window: two rows per report, added from any thread,
// emptied when hidden, the newest rows in view and the selected row marked.
#include "dialogs/file_recv_details.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/ui/pixels.h"
#include "ui/controls.h"
#include "ui/desktop.h"
#include "ui/messages.h"
#include "ui/testing.h"

namespace {

using dialogs::CFileRecvDetails;

// Expected pixel for the selected row's background; TheSelectedRowIsMarked compares against it
// with a tolerance of 3 per sample.
constexpr ui::Color kSelectedRow = 0xFFECF4FF;

class FileRecvDetailsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixes the work area at 1920x1040 so the window's corner position can be checked exactly;
    // each test that changes it again gets this size back in the next SetUp.
    ui::setWorkAreaForTesting(ui::Rect{0, 0, 1920, 1040});
    // createHidden must return a nonzero handle; the window is built but not shown, so the list
    // exists before any entry arrives.
    ASSERT_NE(window_.createHidden(), 0u);
    list_ = window_.list();
    ASSERT_NE(list_, nullptr);
  }
  void TearDown() override { ui::setWorkAreaForTesting(ui::Rect{}); }

  std::vector<std::string> rows() const {
    std::vector<std::string> texts;
    for (int i = 0; i < list_->count(); ++i) texts.push_back(list_->itemAt(i)->text());
    return texts;
  }
  // Entries reach the list through the UI message loop, not at once, so tests pump events until
  // the list holds exactly |n| rows or processUntil gives up after 10000.
  bool waitForRows(int n) {
    return ui::testing::processUntil([&] { return list_->count() == n; }, 10000);
  }
  // A row counts as in view only if both its top and bottom edges lie inside the list's viewport;
  // a partly clipped row fails.
  bool fullyInView(int index) const {
    ui::Rect row = list_->itemAt(index)->pos();
    ui::Rect view = list_->viewport();
    return row.top >= view.top && row.bottom <= view.bottom;
  }

  CFileRecvDetails window_;
  ui::List* list_ = nullptr;
};

TEST_F(FileRecvDetailsTest, StartsHiddenAboveThePanelCorner) {
  EXPECT_FALSE(window_.isVisible());
  EXPECT_FALSE(window_.isShown());
  // Window is 380x124, flush with the work area's right edge, its bottom 168 above the work
  // area's: 1040 - 168 = 872. With 1280x680 the same rule gives right 1280, left 900, bottom 512.
  EXPECT_EQ(window_.windowRect(), (ui::Rect{1540, 748, 1920, 872}));
  ui::setWorkAreaForTesting(ui::Rect{0, 0, 1280, 680});
  window_.moveToCorner();
  EXPECT_EQ(window_.windowRect(), (ui::Rect{900, 388, 1280, 512}));
}

// Each addEntry yields two rows, a status line with the file name and host, then the full path;
// the second entry appends below and leaves row 0 selected.
TEST_F(FileRecvDetailsTest, AStartedAndAFinishedTransferGiveFourRows) {
  window_.show(true);
  EXPECT_TRUE(window_.isShown());
  window_.addEntry(1, "/home/user/下载/季度报告.xlsx", "DESKTOP-7H2K");
  ASSERT_TRUE(waitForRows(2));
  EXPECT_TRUE(window_.isVisible());
  EXPECT_EQ(list_->currentSel(), 0);
  window_.addEntry(2, "/home/user/下载/季度报告.xlsx", "DESKTOP-7H2K");
  ASSERT_TRUE(waitForRows(4));
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "正在接收主机\"DESKTOP-7H2K\"的文件\"季度报告.xlsx\"",
                        "/home/user/下载/季度报告.xlsx",
                        "已接收主机\"DESKTOP-7H2K\"的文件\"季度报告.xlsx\"",
                        "/home/user/下载/季度报告.xlsx",
                    }));
  EXPECT_EQ(list_->currentSel(), 0);
  for (int i = 0; i < list_->count(); ++i) EXPECT_EQ(list_->itemAt(i)->fixedHeight(), 24);
}

// Codes 0 and 3 read as "receiving" like 1, 2 reads as "received", and only 1 selects its row.
// Each case uses its own hidden window, so rows arrive without any show.
TEST_F(FileRecvDetailsTest, TheControlCodeChoosesThePrefixAndOnlyAStartSelects) {
  struct Case {
    std::uint32_t control;
    std::string path;
    std::string first;
    int selected;
  } cases[] = {
      {0, "/tmp/a.txt", "正在接收主机\"手机\"的文件\"a.txt\"", -1},
      {1, "/tmp/a.txt", "正在接收主机\"手机\"的文件\"a.txt\"", 0},
      {2, "/tmp/a.txt", "已接收主机\"手机\"的文件\"a.txt\"", -1},
      {3, "/tmp/a.txt", "正在接收主机\"手机\"的文件\"a.txt\"", -1},
      {2, "plain.bin", "已接收主机\"手机\"的文件\"plain.bin\"", -1},  // no folder: the whole path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    SCOPED_TRACE(c.path);
    CFileRecvDetails w;
    ASSERT_NE(w.createHidden(), 0u);
    w.addEntry(c.control, c.path, "手机");
    ASSERT_TRUE(ui::testing::processUntil([&] { return w.list()->count() == 2; }));
    EXPECT_EQ(w.list()->itemAt(0)->text(), c.first);
    EXPECT_EQ(w.list()->itemAt(1)->text(), c.path);
    EXPECT_EQ(w.list()->currentSel(), c.selected);
  }
}

// show(false) empties the list whether or not the window is shown; an entry added while hidden
// fills the list but does not make the window visible.
TEST_F(FileRecvDetailsTest, HidingEmptiesTheListAndTheNextReportStartsAfresh) {
  window_.show(true);
  window_.addEntry(1, "/tmp/a.txt", "PC");
  window_.addEntry(2, "/tmp/a.txt", "PC");
  ASSERT_TRUE(waitForRows(4));
  window_.show(false);
  EXPECT_FALSE(window_.isShown());
  ASSERT_TRUE(waitForRows(0));
  EXPECT_FALSE(window_.isVisible());

  window_.show(true);
  window_.addEntry(1, "/tmp/b.txt", "PC");
  ASSERT_TRUE(waitForRows(2));
  EXPECT_TRUE(window_.isVisible());
  EXPECT_EQ(list_->itemAt(0)->text(), "正在接收主机\"PC\"的文件\"b.txt\"");

  // Hiding a window that is not shown still empties it.
  window_.show(false);
  ASSERT_TRUE(waitForRows(0));
  // The window is not shown here, so the two rows arrive while it stays hidden.
  window_.addEntry(2, "/tmp/c.txt", "PC");
  ASSERT_TRUE(waitForRows(2));
  EXPECT_FALSE(window_.isVisible());
  window_.show(false);
  EXPECT_TRUE(waitForRows(0));
}

// Six entries make 12 rows, more than fit; after each pair arrives both rows must be fully in
// view, so the list scrolls down.
TEST_F(FileRecvDetailsTest, NewRowsScrollIntoViewAndTheBarCanBeDragged) {
  window_.show(true);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    window_.addEntry(2, "/tmp/file" + std::to_string(i), "PC");
    ASSERT_TRUE(waitForRows(2 * (i + 1)));
    EXPECT_TRUE(fullyInView(2 * i));
    EXPECT_TRUE(fullyInView(2 * i + 1));
  }
  int bottom = list_->scrollPos();
  EXPECT_GT(bottom, 0);
  ui::Rect thumb = list_->thumbRect();
  ASSERT_FALSE(thumb.empty());
  ui::Point grip{(thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2};
  // Dragging the thumb 300 up from its centre must bring the list back to scroll position 0.
  ui::testing::drag(&window_, grip, ui::Point{grip.x, grip.y - 300});
  EXPECT_EQ(list_->scrollPos(), 0);
  EXPECT_TRUE(fullyInView(0));
}

TEST_F(FileRecvDetailsTest, EntriesComeFromAnyThreadInOrder) {
  window_.show(true);
  // Entries and the hide go through the UI queue in call order, so the hide wipes the first three
  // entries and only the last entry survives.
  std::thread worker([this] {
    for (int i = 0; i < 3; ++i) window_.addEntry(i == 0 ? 1 : 2, "/tmp/w" + std::to_string(i), "worker");
    window_.show(false);
    window_.addEntry(1, "/tmp/after", "worker");
  });
  worker.join();
  // The hide came after three entries and before the last one.
  ASSERT_TRUE(ui::testing::processUntil([&] { return CFileRecvDetails::pendingEntries() == 0; }, 10000));
  ui::testing::processEventsFor(20);
  EXPECT_EQ(rows(), (std::vector<std::string>{"正在接收主机\"worker\"的文件\"after\"", "/tmp/after"}));
  EXPECT_FALSE(window_.isShown());
}

// No queued record may outlive its window: none is kept when the window was never created, and the
// 5 queued ones are freed on WM_CLOSE or on destruction.
TEST_F(FileRecvDetailsTest, EntriesForAWindowThatIsGoneAreFreed) {
  struct Case {
    const char* what;
    bool create;
    bool closeFirst;  // the window ends by WM_CLOSE, the object stays
  } cases[] = {
      {"never created", false, false},
      {"deleted with entries on their way", true, false},
      {"closed with entries on their way", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      CFileRecvDetails w;
      if (c.create) {
        ASSERT_NE(w.createHidden(), 0u);
      }
      std::thread worker([&] {
        for (int i = 0; i < 5; ++i) w.addEntry(1, "/tmp/x", "PC");
      });
      worker.join();
      EXPECT_EQ(CFileRecvDetails::pendingEntries(), c.create ? 5 : 0);
      if (c.closeFirst) {
        ui::sendMessage(w.hwnd(), ui::WM_CLOSE);
        EXPECT_EQ(CFileRecvDetails::pendingEntries(), 0);
        // Entries and show after WM_CLOSE must not queue anything.
        w.addEntry(1, "/tmp/late", "PC");
        w.show(true);
        EXPECT_EQ(CFileRecvDetails::pendingEntries(), 0);
      }
    }
    EXPECT_EQ(CFileRecvDetails::pendingEntries(), 0);
    ui::testing::processEventsFor(20);  // the posted messages find no window
  }
}

TEST_F(FileRecvDetailsTest, AMessageThatCarriesNoRecordOfOursIsIgnored) {
  std::string notARecord = "not a record";
  // Zero, a foreign pointer and an arbitrary number are all refused: no row is added and the
  // string the pointer names is left untouched.
  for (ui::LPARAM l : {ui::LPARAM{0}, reinterpret_cast<ui::LPARAM>(&notARecord), ui::LPARAM{12345}}) {
    ui::sendMessage(window_.hwnd(), CFileRecvDetails::kAddEntryMessage, 0, l);
  }
  EXPECT_EQ(list_->count(), 0);
  EXPECT_EQ(notARecord, "not a record");
}

TEST_F(FileRecvDetailsTest, TheSelectedRowIsMarked) {
  window_.show(true);
  window_.addEntry(1, "/tmp/a.txt", "PC");
  ASSERT_TRUE(waitForRows(2));
  ui::testing::processEventsFor(20);
  ui::testing::Picture p = ui::testing::grab(&window_);
  ASSERT_FALSE(p.empty());
  // Right of the short texts: the first row's background, then the second's.
  ui::Rect first = list_->itemAt(0)->pos();
  ui::Rect second = list_->itemAt(1)->pos();
  // Samples 10 left of the first row's right edge, clear of the short texts, at each row's
  // vertical middle: row 0 (selected by code 1) must show kSelectedRow, row 1 plain white.
  int x = first.right - 10;
  EXPECT_TRUE(test::near(p.at(x, (first.top + first.bottom) / 2), kSelectedRow, 3))
      << std::hex << p.at(x, (first.top + first.bottom) / 2);
  EXPECT_TRUE(test::near(p.at(x, (second.top + second.bottom) / 2), 0xFFFFFFFF, 3))
      << std::hex << p.at(x, (second.top + second.bottom) / 2);
}

}  // namespace
