// Cross-thread post-and-run throughput of a MessageLoop, against a minimal
// mutex + condition-variable task queue measured in the same run. Each
// iteration posts a batch of small tasks from the benchmark thread to a
// worker and waits for the last one to run. Heap allocations made while a
// batch runs are counted (allocs/task).
//
//   build/bin/bench_message_loop [--benchmark_min_time=0.5]
//
// Target: the loop reaches at least half the baseline's rate.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "base/threading/task_runner.h"
#include "base/threading/thread.h"
#include "bench/allocation_counter.h"

namespace {

constexpr int kBatch = 10000;

// The baseline: one mutex, one condition variable, a deque of closures.
class MinimalQueue {
 public:
  MinimalQueue() : worker_([this] { run(); }) {}
  ~MinimalQueue() {
    post(nullptr);
    worker_.join();
  }
  void post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    condition_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        condition_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      if (!task) return;
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable condition_;
  std::deque<std::function<void()>> tasks_;
  std::thread worker_;
};

template <typename PostFn>
void runBatches(benchmark::State& state, PostFn post) {
  uint64_t counter = 0;  // touched only on the worker
  std::atomic<int> done{0};
  uint64_t allocations = 0;
  for (auto _ : state) {
    done.store(0);
    uint64_t before = bench::allocationCount();
    for (int i = 0; i < kBatch - 1; ++i) post([&counter] { ++counter; });
    post([&counter, &done] {
      ++counter;
      done.store(1);
      done.notify_one();
    });
    done.wait(0);
    allocations += bench::allocationCount() - before;
  }
  benchmark::DoNotOptimize(counter);
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["allocs/task"] = static_cast<double>(allocations) / (state.iterations() * kBatch);
}

void BM_MessageLoopPostAndRun(benchmark::State& state) {
  base::Thread worker;
  worker.start();
  std::shared_ptr<base::TaskRunner> runner = worker.taskRunner();
  runBatches(state, [&](std::function<void()> task) { runner->postTask(std::move(task)); });
  worker.stop();
}
BENCHMARK(BM_MessageLoopPostAndRun)->UseRealTime();

void BM_MutexCondvarQueuePostAndRun(benchmark::State& state) {
  MinimalQueue queue;
  runBatches(state, [&](std::function<void()> task) { queue.post(std::move(task)); });
}
BENCHMARK(BM_MutexCondvarQueuePostAndRun)->UseRealTime();

// Keeps each run's rate so the ratio can be printed after the usual output.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double loop = reporter.rates["BM_MessageLoopPostAndRun/real_time"];
  double baseline = reporter.rates["BM_MutexCondvarQueuePostAndRun/real_time"];
  if (loop > 0 && baseline > 0) {
    std::printf("\n%-34s %14s %14s %8s %8s\n", "case", "tasks/s", "baseline/s", "ratio", "target");
    std::printf("%-34s %14.0f %14.0f %8.2f %8s  %s\n", "cross-thread post-and-run", loop, baseline, loop / baseline,
                ">=0.50", loop / baseline >= 0.5 ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  return 0;
}
