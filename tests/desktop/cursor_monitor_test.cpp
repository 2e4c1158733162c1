#include "desktop/cursor_monitor.h"

#include <gtest/gtest.h>

#include "desktop/x11_display.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_painter.h"
#include "tests/support/xvfb_server.h"

namespace desktop {
namespace {

// A 16x16 two-colour cursor: a red square (source and mask set) in the top
// left quarter, a blue band (mask only) below it, the rest transparent.
xcb_cursor_t makeCursor(xcb_connection_t* connection, xcb_window_t root) {
  const xcb_pixmap_t source = xcb_generate_id(connection), mask = xcb_generate_id(connection);
  xcb_create_pixmap(connection, 1, source, root, 16, 16);
  xcb_create_pixmap(connection, 1, mask, root, 16, 16);
  const xcb_gcontext_t gc = xcb_generate_id(connection);
  uint32_t value = 0;
  xcb_create_gc(connection, gc, source, XCB_GC_FOREGROUND, &value);
  const xcb_rectangle_t all{0, 0, 16, 16}, square{0, 0, 8, 8}, band{0, 8, 16, 4};
  xcb_poly_fill_rectangle(connection, source, gc, 1, &all);
  xcb_poly_fill_rectangle(connection, mask, gc, 1, &all);
  value = 1;
  xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &value);
  xcb_poly_fill_rectangle(connection, source, gc, 1, &square);
  xcb_poly_fill_rectangle(connection, mask, gc, 1, &square);
  xcb_poly_fill_rectangle(connection, mask, gc, 1, &band);
  const xcb_cursor_t cursor = xcb_generate_id(connection);
  xcb_create_cursor(connection, cursor, source, mask, 0xffff, 0, 0, 0, 0, 0xffff, /*x=*/3, /*y=*/5);
  xcb_free_gc(connection, gc);
  xcb_free_pixmap(connection, source);
  xcb_free_pixmap(connection, mask);
  return cursor;
}

// B, G, R, A of pixel (x, y) of a cursor 16 wide.
std::array<uint8_t, 4> bgraAt(const proto::internal::MouseCursor& cursor, int x, int y) {
  const size_t i = (static_cast<size_t>(y) * cursor.width() + x) * 4;
  const std::string& d = cursor.data();
  return {uint8_t(d[i]), uint8_t(d[i + 1]), uint8_t(d[i + 2]), uint8_t(d[i + 3])};
}

TEST(CursorMonitor, SendsEachNewShapeOnceAndThePosition) {
  test::XvfbServer xvfb(test::XvfbServer::Options{320, 240, 24});
  ASSERT_TRUE(xvfb.start());
  auto painter = test::X11Painter::open(xvfb.display());
  ASSERT_TRUE(painter);
  std::string error;
  auto display = X11Display::open(xvfb.display().c_str(), &error);
  ASSERT_TRUE(display) << error;
  auto monitor = CursorMonitor::create(display.get(), &error);
  ASSERT_TRUE(monitor) << error;

  // The first call gives the shape shown now (the server's default).
  proto::internal::MouseCursor shape;
  ASSERT_TRUE(monitor->shapeChanged());
  ASSERT_TRUE(monitor->takeChangedShape(&shape));
  EXPECT_GT(shape.width(), 0);
  EXPECT_EQ(shape.data().size(), size_t(shape.width()) * shape.height() * 4);
  EXPECT_FALSE(monitor->takeChangedShape(&shape));

  // A window with a cursor of its own; the pointer moves into it.
  xcb_connection_t* connection = painter->connection();
  const xcb_window_t window = painter->openWindow(100, 100, 50, 50, 0x000000);
  const xcb_cursor_t cursor = makeCursor(connection, painter->root());
  xcb_change_window_attributes(connection, window, XCB_CW_CURSOR, &cursor);
  xcb_warp_pointer(connection, XCB_NONE, painter->root(), 0, 0, 0, 0, 120, 130);
  painter->sync();
  ASSERT_TRUE(test::waitUntil([&] {
    display->dispatch();
    return monitor->shapeChanged();
  }));
  ASSERT_TRUE(monitor->takeChangedShape(&shape));
  EXPECT_EQ(shape.width(), 16);
  EXPECT_EQ(shape.height(), 16);
  EXPECT_EQ(shape.hotspot_x(), 3);
  EXPECT_EQ(shape.hotspot_y(), 5);
  ASSERT_EQ(shape.data().size(), 16u * 16u * 4u);
  EXPECT_EQ(bgraAt(shape, 2, 2), (std::array<uint8_t, 4>{0, 0, 255, 255}));    // red, opaque
  EXPECT_EQ(bgraAt(shape, 12, 10), (std::array<uint8_t, 4>{255, 0, 0, 255}));  // blue, opaque
  EXPECT_EQ(bgraAt(shape, 12, 14)[3], 0);                                      // transparent
  EXPECT_FALSE(monitor->takeChangedShape(&shape));
  EXPECT_EQ(monitor->position(), (std::pair{120, 130}));

  // Back out over the root: its shape again, a change as well.
  xcb_warp_pointer(connection, XCB_NONE, painter->root(), 0, 0, 0, 0, 10, 10);
  painter->sync();
  ASSERT_TRUE(test::waitUntil([&] {
    display->dispatch();
    return monitor->shapeChanged();
  }));
  ASSERT_TRUE(monitor->takeChangedShape(&shape));
  EXPECT_NE(shape.width() * 1000 + shape.hotspot_x(), 16 * 1000 + 3);
  EXPECT_EQ(monitor->position(), (std::pair{10, 10}));
  xcb_free_cursor(connection, cursor);
}

}  // namespace
}  // namespace desktop
