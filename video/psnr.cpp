#include "video/psnr.h"

#include <libyuv/compare.h>
#include <libyuv/convert_from_argb.h>

#include <vector>

namespace video {

double psnrBgrx(const FrameView& a, const FrameView& b) {
  if (!a.valid() || !b.valid() || a.width != b.width || a.height != b.height) return 0.0;
  // Row by row without the unused byte (libyuv's RGB24 is B, G, R), so a
  // capture's X byte and a decoder's opaque alpha do not count as errors.
  std::vector<uint8_t> row_a(static_cast<size_t>(a.width) * 3), row_b(row_a.size());
  uint64_t sse = 0;
  for (int y = 0; y < a.height; ++y) {
    libyuv::ARGBToRGB24(a.pixel(0, y), a.stride, row_a.data(), 0, a.width, 1);
    libyuv::ARGBToRGB24(b.pixel(0, y), b.stride, row_b.data(), 0, b.width, 1);
    sse += libyuv::ComputeSumSquareError(row_a.data(), row_b.data(), static_cast<int>(row_a.size()));
  }
  return libyuv::SumSquareErrorToPsnr(sse, static_cast<uint64_t>(a.width) * a.height * 3);
}

}  // namespace video
