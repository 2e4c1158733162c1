// zr-screen-picture DISPLAY FILE.png: saves what the X screen DISPLAY shows as
// a PNG, so someone running the system on Xvfb screens (scripts/run) can
// look at them without a VNC viewer. Reads the root window's pixels through
// the core protocol (no extension needed) and writes them with Qt.
//
// Exit codes: 0 saved; 1 the display or the picture could not be had, or
// the file not written; 2 bad command line.
#include <xcb/xcb.h>

#include <QImage>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DISPLAY FILE.png\n", argv[0]);
    return 2;
  }
  const std::string display = argv[1];
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection)) {
    std::fprintf(stderr, "cannot open display %s\n", display.c_str());
    xcb_disconnect(connection);
    return 1;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const int width = screen->width_in_pixels;
  const int height = screen->height_in_pixels;
  QImage picture(width, height, QImage::Format_RGB32);
  // Row bands keep each reply well under the server's request size limit.
  constexpr int kBand = 64;
  bool ok = screen->root_depth == 24 || screen->root_depth == 32;
  for (int top = 0; ok && top < height; top += kBand) {
    const int rows = std::min(kBand, height - top);
    std::unique_ptr<xcb_get_image_reply_t, FreeDeleter> reply(xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, static_cast<int16_t>(top),
                      static_cast<uint16_t>(width), static_cast<uint16_t>(rows), ~0u),
        nullptr));
    // 24-bit screens come as 32 bits per pixel, BGRX on little-endian X.
    if (!reply || xcb_get_image_data_length(reply.get()) < width * rows * 4) {
      ok = false;
      break;
    }
    const uint8_t* data = xcb_get_image_data(reply.get());
    for (int row = 0; row < rows; ++row) {
      auto* line = reinterpret_cast<QRgb*>(picture.scanLine(top + row));
      const uint8_t* source = data + static_cast<size_t>(row) * width * 4;
      for (int x = 0; x < width; ++x) line[x] = qRgb(source[x * 4 + 2], source[x * 4 + 1], source[x * 4]);
    }
  }
  xcb_disconnect(connection);
  if (!ok) {
    std::fprintf(stderr, "cannot read the picture of display %s\n", display.c_str());
    return 1;
  }
  if (!picture.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
