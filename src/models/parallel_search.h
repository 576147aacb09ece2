#pragma once
// The target-size quality search, evaluated speculatively on several threads.
//
// The answer is always the one `search_target_quality` gives over the same size function: the
// search keeps a table of measured sizes and replays the sequential decision path over it, one
// decision at a time, with the very cursor that `search_target_quality` runs on (`SearchCursor`,
// target_search.h). Threads only decide *when* a size is known, never what the
// path does with it. While the path waits for a size, idle workers measure the qualities the path
// is most likely to ask for next: every unknown decision of the remaining search tree gets a
// probability from the sizes measured so far (interpolated in log size), and the qualities with the
// highest probability of being reached are measured first. A running measurement that the measured
// sizes have made unreachable is told to stop, so its worker can take a useful one.
//
// Within one search no quality is measured twice. A measurement that fails stores its exception,
// which is rethrown only when the decision path reaches that quality, exactly where the sequential
// search would have thrown it.
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "models/target_search.h"

namespace kavro {

// What a size function sees of the search while it measures one quality.
class Measurement {
 public:
  Measurement(const std::atomic<bool>& stop, std::function<void(std::size_t)> report)
      : stop_(stop), report_(std::move(report)) {}
  // True once the result is no longer wanted: the size function should give up soon.
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }
  const std::atomic<bool>& stop_flag() const { return stop_; }
  // The most memory this measurement holds from now until it returns; until it says so it counts
  // at the search's upper bound (ParallelSearchOptions::memory_per_measurement). It may say so
  // repeatedly, as its bound comes down; a larger figure than before is ignored.
  void holds_memory(std::size_t bytes) const {
    if (report_) report_(bytes);
  }

 private:
  const std::atomic<bool>& stop_;
  std::function<void(std::size_t)> report_;
};

// Measures the size in KB at a quality. Called from worker threads, several at once. It should
// return nothing soon after the measurement is stopped; a value it returns after that is ignored.
// It may throw.
using SpeculativeSize = std::function<std::optional<double>(int quality, const Measurement& measurement)>;

struct ParallelSearchOptions {
  // Measurements running at once; 1 measures exactly the sequential path, in its order.
  int workers = 1;
  // Polled on the calling thread before every launch and while waiting; when it returns true the
  // running measurements are stopped and CancelledError is thrown.
  CancelCheck cancelled;
  // Memory bound, 0 for none. A measurement starts only when its share fits into the budget beside
  // the running ones (one always may, so the search never stalls). Its share is the memory it
  // reported holding, until then `memory_per_measurement`; when `memory_grows_with_quality`, the
  // memory reported at one quality bounds the share of every lower quality.
  std::size_t memory_budget = 0;
  std::size_t memory_per_measurement = 0;
  bool memory_grows_with_quality = false;
};

struct ParallelSearchStats {
  std::vector<int> launched;    // qualities in the order their measurement started
  int abandoned = 0;            // measurements stopped because they could no longer matter
  int peak_running = 0;         // most measurements running at the same time
  std::size_t peak_memory = 0;  // largest sum of the running measurements' shares
};

QualityChoice parallel_search_target_quality(int target_kb, int initial_quality,
                                             const SpeculativeSize& size_at,
                                             const ParallelSearchOptions& options,
                                             ParallelSearchStats* stats = nullptr);

}  // namespace kavro
