// The list: scrolling by wheel, scroll bar and code, so new rows can be seen.
#include <gtest/gtest.h>

#include "tests/ui/test_window.h"
#include "ui/controls.h"
#include "ui/testing.h"

namespace {

// Each test gets a fresh window built from the FileRecvDetailsWnd layout. The list is found by its
// control name, and the ASSERTs in SetUp stop the test before any test body runs with a null list.
class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(w.create(0, "FileRecvDetailsWnd", ui::WS_VISIBLE, 0), 0u);
    list = w.findControl<ui::List>("file_recv_list");
    ASSERT_NE(list, nullptr);
  }
  // Each row is 24 pixels high and is labelled with the count before it is added, so rows read
  // "row 0", "row 1" and so on. layoutNow recomputes positions, so viewport, contentHeight and
  // item rectangles include the new rows before a test reads them.
  void addRows(int n) {
    for (int i = 0; i < n; ++i) {
      auto row = std::make_unique<ui::ListLabelElement>();
      row->setText("row " + std::to_string(list->count()));
      row->setFixedHeight(24);
      list->add(std::move(row));
    }
    w.layoutNow();
  }
  // A row that is only partly clipped by the viewport counts as not shown.
  bool fullyShown(int index) const {
    ui::Rect row = list->itemAt(index)->pos();
    ui::Rect view = list->viewport();
    return row.top >= view.top && row.bottom <= view.bottom;
  }
  // Content height minus view height. With 8 rows this is 192 - 100 = 92; with 12 rows it is 288 -
  // 100 = 188.
  int maxScroll() const { return list->contentHeight() - list->viewport().height(); }

  test::TestWindow w{"FileRecvDetailsWnd.xml"};
  ui::List* list = nullptr;
};

// Rows are added and brought into view one at a time, so after the twelfth row the list must be at
// its bottom. SCOPED_TRACE tags any failure with the row index.
TEST_F(ListTest, ANewRowAtTheEndIsBroughtIntoView) {
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    addRows(1);
    list->ensureVisible(i);
    EXPECT_TRUE(fullyShown(i));
  }
  EXPECT_EQ(list->scrollPos(), maxScroll());
  // Back to the first row, and a row that does not exist changes nothing.
  list->ensureVisible(0);
  EXPECT_EQ(list->scrollPos(), 0);
  EXPECT_TRUE(fullyShown(0));
  // Indices past either end must leave the position at 0 rather than moving it.
  list->ensureVisible(99);
  list->ensureVisible(-1);
  EXPECT_EQ(list->scrollPos(), 0);
}

TEST_F(ListTest, TheWheelScrollsWithinTheContent) {
  addRows(8);  // 192 pixels in a 100-pixel view
  // One notch of -120 scrolls down 30 pixels. Six notches ask for 180, which must clamp to
  // maxScroll (92). Five notches back up ask for 150 and must clamp to 0.
  ui::testing::wheel(list, -120);
  EXPECT_EQ(list->scrollPos(), 30);
  for (int i = 0; i < 5; ++i) ui::testing::wheel(list, -120);
  EXPECT_EQ(list->scrollPos(), maxScroll());
  for (int i = 0; i < 5; ++i) ui::testing::wheel(list, 120);
  EXPECT_EQ(list->scrollPos(), 0);
}

TEST_F(ListTest, TheScrollBarThumbCanBeDragged) {
  addRows(8);
  ASSERT_FALSE(list->thumbRect().empty());
  ui::Rect thumb = list->thumbRect();
  // The thumb can move over the viewport height minus its own height. Moving it 20 pixels should
  // scroll 20 * maxScroll / travel, within 1 for integer rounding.
  int travel = list->viewport().height() - thumb.height();
  ui::Point grip{(thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2};
  ui::testing::drag(&w, grip, ui::Point{grip.x, grip.y + 20});
  EXPECT_NEAR(list->scrollPos(), 20 * maxScroll() / travel, 1);
  // Dragged far past either end it stops there.
  thumb = list->thumbRect();
  grip = ui::Point{(thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2};
  ui::testing::drag(&w, grip, ui::Point{grip.x, grip.y + 400});
  EXPECT_EQ(list->scrollPos(), maxScroll());
  thumb = list->thumbRect();
  grip = ui::Point{(thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2};
  ui::testing::drag(&w, grip, ui::Point{grip.x, grip.y - 400});
  EXPECT_EQ(list->scrollPos(), 0);
}

TEST_F(ListTest, APressOnTheTrackMovesByAPage) {
  addRows(12);
  ui::Rect thumb = list->thumbRect();
  // A press and release at the same point acts as a single click on the track below the thumb.
  ui::Point below{thumb.left + 1, list->viewport().bottom - 2};
  // This guarantees the press lands on the track and not on the thumb.
  ASSERT_GT(below.y, thumb.bottom);
  ui::testing::drag(&w, below, below);
  // With 12 rows, one page down is 100, which is below maxScroll (188), so no clamping applies.
  EXPECT_EQ(list->scrollPos(), list->viewport().height());
  ui::Point above{thumb.left + 1, list->viewport().top + 1};
  // After the page down, the thumb has moved down, so the top of the track is above it, and one
  // page up returns to 0.
  ui::testing::drag(&w, above, above);
  EXPECT_EQ(list->scrollPos(), 0);
}

TEST_F(ListTest, NoScrollBarWhileEverythingFits) {
  // Three rows are 72 pixels and fit in the view, so there is no thumb and the wheel has nothing
  // to scroll.
  addRows(3);
  EXPECT_TRUE(list->thumbRect().empty());
  ui::testing::wheel(list, -120);
  EXPECT_EQ(list->scrollPos(), 0);
}

}  // namespace
