// zr-screen-picture DISPLAY FILE.png: saves what the X screen DISPLAY shows as
// a PNG, so someone running the system on Xvfb screens (scripts/run) can
// look at them without a VNC viewer. Reads the root window's pixels through
// the core protocol (tests/support/x_screen_pixels.h) and writes them with
// Qt.
//
// Exit codes: 0 saved; 1 the display or the picture could not be had, or
// the file not written; 2 bad command line.
#include <cstdio>
#include <string>

#include "tests/support/x_screen_image.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DISPLAY FILE.png\n", argv[0]);
    return 2;
  }
  test::XScreenPixels pixels;
  std::string why;
  if (!test::readXScreen(argv[1], &pixels, &why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  if (!test::toImage(pixels).save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
