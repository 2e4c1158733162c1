// A task runner that runs every task at once on the calling thread, delays
// ignored, for fuzz targets that drive handlers with no loop behind them.
// Owned by the test through a shared_ptr, as every runner.
#pragma once

#include <cstdint>

#include "base/threading/task_runner.h"

namespace test {

class InlineTaskRunner : public base::TaskRunner {
 public:
  bool belongsToCurrentThread() const override { return true; }
  void postTask(base::Task task) override { task(); }
  void postDelayedTask(base::Task task, int64_t) override { task(); }
  void postNonNestableTask(base::Task task) override { task(); }
  void postNonNestableDelayedTask(base::Task task, int64_t) override { task(); }
  void postQuit() override {}
};

}  // namespace test
