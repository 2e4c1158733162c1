#include "desktop/shared_frame.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>

namespace desktop {
namespace {

// A memfd of |size| bytes holding |header|, sealed like the agent's (or not).
int makeFile(size_t size, const SharedFrameHeader& header, bool sealed = true) {
  const int fd = memfd_create("test-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  if (size >= sizeof(header)) {
    EXPECT_EQ(pwrite(fd, &header, sizeof(header), 0), ssize_t(sizeof(header)));
  }
  if (sealed) {
    EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL), 0);
  }
  return fd;
}

SharedFrameHeader validHeader(int width, int height) {
  return {SharedFrameHeader::kMagic, SharedFrameHeader::kVersion, width, height, width * 4, 0, 0};
}

TEST(SharedFrameBuffer, TheServiceSeesWhatTheAgentWrites) {
  std::string error;
  auto buffer = SharedFrameBuffer::create(100, 50, &error);
  ASSERT_TRUE(buffer) << error;
  EXPECT_EQ(buffer->width(), 100);
  EXPECT_EQ(buffer->height(), 50);
  EXPECT_EQ(buffer->stride(), 400);
  EXPECT_EQ(buffer->size(), kSharedFramePixelOffset + 400u * 50u);
  EXPECT_TRUE(fcntl(buffer->fd(), F_GETFD) & FD_CLOEXEC);
  for (int y = 0; y < 50; ++y) std::memset(buffer->pixels() + y * 400, y, 400);
  buffer->setSequence(7);

  auto mapped = MappedFrame::map(dup(buffer->fd()), &error);
  ASSERT_TRUE(mapped) << error;
  video::FrameView view = mapped->view();
  ASSERT_TRUE(view.valid());
  EXPECT_EQ(view.width, 100);
  EXPECT_EQ(view.height, 50);
  EXPECT_EQ(view.stride, 400);
  EXPECT_EQ(view.pixel(99, 49)[3], 49);
  EXPECT_EQ(view.pixel(0, 3)[0], 3);
  EXPECT_EQ(mapped->sequence(), 7u);

  // Later captures show through the same mapping.
  buffer->pixels()[0] = 0xab;
  buffer->setSequence(8);
  EXPECT_EQ(mapped->view().data[0], 0xab);
  EXPECT_EQ(mapped->sequence(), 8u);
}

TEST(SharedFrameBuffer, RefusesSizesOutOfRange) {
  for (const auto& [width, height] :
       {std::pair{0, 10}, {10, 0}, {-1, 10}, {10, -5}, {kSharedFrameMaxSide + 1, 10}, {10, INT_MAX}}) {
    std::string error;
    EXPECT_FALSE(SharedFrameBuffer::create(width, height, &error)) << width << "x" << height;
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  EXPECT_TRUE(SharedFrameBuffer::create(1, 1, &error)) << error;
}

// The agent is not trusted: any header it writes, at mapping time or later,
// gives an error or an empty view, never a view past the file's end.
TEST(MappedFrame, RejectsHostileHeaders) {
  struct Case {
    const char* name;
    std::function<void(SharedFrameHeader&)> change;
  };
  const Case cases[] = {
      {"magic", [](SharedFrameHeader& h) { h.magic = 0x12345678; }},
      {"version", [](SharedFrameHeader& h) { h.version = 2; }},
      {"zero width", [](SharedFrameHeader& h) { h.width = 0; }},
      {"negative width", [](SharedFrameHeader& h) { h.width = -64; }},
      {"huge width", [](SharedFrameHeader& h) { h.width = kSharedFrameMaxSide + 1; }},
      {"zero height", [](SharedFrameHeader& h) { h.height = 0; }},
      {"negative height", [](SharedFrameHeader& h) { h.height = INT_MIN; }},
      {"huge height", [](SharedFrameHeader& h) { h.height = INT_MAX; }},
      {"one row too many", [](SharedFrameHeader& h) { h.height += 1; }},
      {"stride below width", [](SharedFrameHeader& h) { h.stride = h.width * 4 - 4; }},
      {"stride not whole pixels", [](SharedFrameHeader& h) { h.stride += 2; }},
      {"negative stride", [](SharedFrameHeader& h) { h.stride = -h.stride; }},
      {"stride past the file", [](SharedFrameHeader& h) { h.stride *= 2; }},
      {"overflowing stride", [](SharedFrameHeader& h) { h.stride = INT_MAX - 3; }},
      {"largest picture in a small file",
       [](SharedFrameHeader& h) { h.width = h.height = kSharedFrameMaxSide, h.stride = kSharedFrameMaxSide * 4; }},
  };
  const int width = 64, height = 32;
  const size_t size = kSharedFramePixelOffset + size_t(width) * 4 * height;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    SharedFrameHeader header = validHeader(width, height);
    test.change(header);
    EXPECT_FALSE(sharedFrameHeaderFits(header, size));
    std::string error;
    EXPECT_FALSE(MappedFrame::map(makeFile(size, header), &error));
    EXPECT_FALSE(error.empty());

    // The same header written after a good start.
    const int fd = makeFile(size, validHeader(width, height));
    auto mapped = MappedFrame::map(dup(fd), &error);
    ASSERT_TRUE(mapped) << error;
    ASSERT_TRUE(mapped->view().valid());
    ASSERT_EQ(pwrite(fd, &header, sizeof(header), 0), ssize_t(sizeof(header)));
    EXPECT_FALSE(mapped->view().valid());
    EXPECT_EQ(mapped->view().data, nullptr);
    EXPECT_EQ(mapped->sequence(), 0u);
    close(fd);
  }
}

TEST(MappedFrame, RejectsFilesThatAreNoSealedFrameBuffer) {
  const SharedFrameHeader header = validHeader(16, 16);
  const size_t size = kSharedFramePixelOffset + 16 * 16 * 4;
  std::string error;
  // Could shrink under the mapping.
  EXPECT_FALSE(MappedFrame::map(makeFile(size, header, /*sealed=*/false), &error));
  EXPECT_NE(error.find("sealed"), std::string::npos) << error;
  // Shorter than the header page, or empty.
  EXPECT_FALSE(MappedFrame::map(makeFile(100, header), &error));
  EXPECT_FALSE(MappedFrame::map(makeFile(0, header), &error));
  // A pipe is no memory file.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  EXPECT_FALSE(MappedFrame::map(pipeFds[0], &error));
  close(pipeFds[1]);
  // Not a file at all.
  EXPECT_FALSE(MappedFrame::map(-1, &error));
  // Bigger than the largest picture could need (the size alone is checked,
  // a sparse memfd costs nothing).
  const uint64_t tooBig = kSharedFramePixelOffset + uint64_t{kSharedFrameMaxSide} * kSharedFrameMaxSide * 4 + 4096;
  EXPECT_FALSE(MappedFrame::map(makeFile(tooBig, header), &error));
  // A stride wider than the rows, within the file, is fine.
  SharedFrameHeader padded = validHeader(16, 16);
  padded.stride = 128;
  auto mapped = MappedFrame::map(makeFile(kSharedFramePixelOffset + 128 * 16, padded), &error);
  ASSERT_TRUE(mapped) << error;
  EXPECT_EQ(mapped->view().stride, 128);
}

}  // namespace
}  // namespace desktop
