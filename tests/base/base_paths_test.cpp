#include "base/files/base_paths.h"

#include <gtest/gtest.h>

namespace {

TEST(BasePaths, ExecutableDirectoryIsTheFolderOfTheRunningProgram) {
  std::filesystem::path dir = "unchanged";
  ASSERT_TRUE(base::executableDirectory(&dir));
  EXPECT_EQ(dir, std::filesystem::read_symlink("/proc/self/exe").parent_path());
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_TRUE(dir.is_absolute());
}

}  // namespace
