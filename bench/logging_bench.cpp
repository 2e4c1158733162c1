// Cost of a log statement: one filtered out by its severity (the log sites
// test shouldLog before building anything) and one written and flushed to
// the log file.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/logging.h"
#include "tests/support/temp_dir.h"

namespace {

void BM_FilteredStatement(benchmark::State& state) {
  base::initLogging({base::LOG_NONE, {}});
  int value = 0;
  for (auto _ : state) {
    LOG(INFO) << "never built " << ++value;
    benchmark::DoNotOptimize(value);
  }
  base::initLogging({base::LOG_TO_FILE, {}});
}
BENCHMARK(BM_FilteredStatement);

void BM_WrittenLine(benchmark::State& state) {
  test::TempDir temp;
  std::filesystem::create_directories(temp.path() / "log" / std::filesystem::read_symlink("/proc/self/exe").stem());
  if (!base::initLogging({base::LOG_TO_FILE, temp.path()})) {
    state.SkipWithError("no log file");
    return;
  }
  int value = 0;
  for (auto _ : state) LOG(INFO) << "a typical line with a number " << ++value << " and some text";
  base::initLogging({base::LOG_TO_FILE, temp.path() / "absent"});
}
BENCHMARK(BM_WrittenLine);

}  // namespace

BENCHMARK_MAIN();
