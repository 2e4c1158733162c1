/*
 * Paints synthetic test pictures into a BGRX pixel buffer, four bytes per pixel in blue, green,
 * red and an unused byte set to zero. fill covers the whole buffer by handing its full rectangle
 * to paint, which clips the given area to the buffer and seeds a Mersenne Twister with the seed,
 * so the same seed and area give the same pixels each time. Each picture kind is solid colour,
 * colour bars over gradients, terminal-like text strokes, or per-pixel noise. pictureName gives
 * each kind a readable name.
 */
#include "tests/support/bgrx_picture.h"

#include <random>

namespace test {

std::string pictureName(Picture picture) {
  switch (picture) {
    case Picture::kSolid:
      return "Solid";
    case Picture::kPattern:
      return "Pattern";
    case Picture::kText:
      return "Text";
    case Picture::kNoise:
      return "Noise";
  }
  // Reached only for a value outside the four named kinds.
  return "Unknown";
}

void BgrxPicture::set(int x, int y, uint8_t b, uint8_t g, uint8_t r) {
  // The offset is the row-major pixel index times 4 bytes; in a 640-wide buffer, pixel (3, 2)
  // starts at (2 × 640 + 3) × 4 = 5132.
  uint8_t* p = &pixels_[(size_t(y) * width_ + x) * 4];
  p[0] = b;
  p[1] = g;
  p[2] = r;
  p[3] = 0;
}

void BgrxPicture::fill(Picture picture, uint32_t seed) { paint({0, 0, width_, height_}, picture, seed); }

void BgrxPicture::paint(const video::Rect& area, Picture picture, uint32_t seed) {
  // Clipping first keeps every loop below inside the buffer, whatever area the caller passes.
  const video::Rect rect = area.intersection({0, 0, width_, height_});
  std::mt19937 random(seed);
  switch (picture) {
    case Picture::kSolid: {
      // One colour drawn from the seeded generator fills the whole area.
      const uint8_t b = random() & 0xff, g = random() & 0xff, r = random() & 0xff;
      for (int y = rect.y; y < rect.bottom(); ++y)
        for (int x = rect.x; x < rect.right(); ++x) set(x, y, b, g, r);
      break;
    }
    case Picture::kPattern: {
      // Eight colour bars over the top half, colour gradients below.
      static const uint8_t bars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                         {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
      // Shifted by whole chroma samples: 4:2:0 cannot hold a colour edge at an odd column.
      const int shift = (seed % 32) * 2;
      for (int y = rect.y; y < rect.bottom(); ++y) {
        for (int x = rect.x; x < rect.right(); ++x) {
          if (y < height_ / 2) {
            // The bar index comes from the shifted column; in a 640-wide buffer with shift 0, x =
            // 100 gives 800 / 640 = bar 1, and the modulo wraps the columns pushed past the right
            // edge.
            const uint8_t* c = bars[((x + shift) * 8 / std::max(1, width_)) % 8];
            set(x, y, c[0], c[1], c[2]);
          } else {
            // The shift is added to the divisor as well, so the ramp stays within 0–255; with
            // width 640 and shift 10, x = 639 gives 649 × 255 / 649 = 255.
            const uint8_t ramp = static_cast<uint8_t>((x + shift) * 255 / std::max(1, width_ - 1 + shift));
            const uint8_t down = static_cast<uint8_t>(y * 255 / std::max(1, height_ - 1));
            set(x, y, ramp, ramp, down);
          }
        }
      }
      break;
    }
    case Picture::kText: {
      // Dark 1-2 px strokes in 8x16 cells on a light background, as a terminal.
      for (int y = rect.y; y < rect.bottom(); ++y)
        for (int x = rect.x; x < rect.right(); ++x) set(x, y, 245, 245, 245);
      // Cells are laid out from the clipped rectangle's corner, and only whole 8×16 cells get
      // strokes; a partial cell at the edge keeps the plain background.
      for (int cell_y = rect.y; cell_y + 16 <= rect.bottom(); cell_y += 16) {
        for (int cell_x = rect.x; cell_x + 8 <= rect.right(); cell_x += 8) {
          if (random() % 5 == 0) continue;  // a space
          const int strokes = 2 + random() % 3;
          for (int s = 0; s < strokes; ++s) {
            if (random() % 2) {  // vertical
              const int x = cell_x + 1 + random() % 6, y0 = cell_y + 3 + random() % 4, len = 5 + random() % 6;
              // Vertical strokes lie in columns 1–6 of the cell and stop before its last row.
              for (int y = y0; y < std::min(cell_y + 15, y0 + len); ++y) set(x, y, 20, 20, 20);
            } else {  // horizontal
              // Horizontal strokes lie in rows 3–13 and stop before column 7, leaving a gap to the
              // next cell.
              const int y = cell_y + 3 + random() % 11, x0 = cell_x + 1 + random() % 3, len = 2 + random() % 4;
              for (int x = x0; x < std::min(cell_x + 7, x0 + len); ++x) set(x, y, 20, 20, 20);
            }
          }
        }
      }
      break;
    }
    case Picture::kNoise: {
      for (int y = rect.y; y < rect.bottom(); ++y)
        for (int x = rect.x; x < rect.right(); ++x) {
          // One 32-bit draw per pixel; its three low bytes become blue, green and red.
          const uint32_t value = random();
          set(x, y, value & 0xff, (value >> 8) & 0xff, (value >> 16) & 0xff);
        }
      break;
    }
  }
}

}  // namespace test
