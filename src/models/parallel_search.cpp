#include "models/parallel_search.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kavro {

namespace {

// Speculative measurements less likely than this to be reached are not started: they would mostly
// slow the likely ones down (measured on 12 and 24 megapixel photos).
constexpr double kMinReachProbability = 0.1;
// How often the cancel check is polled while measurements run.
constexpr auto kCancelPoll = std::chrono::milliseconds(5);

enum class EntryState { Running, Measured, Failed, Abandoned };

struct Entry {
  EntryState state = EntryState::Running;
  double size_kb = 0.0;
  std::exception_ptr error;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::size_t share = 0;            // memory counted for it while it runs
  std::optional<std::size_t> held;  // memory it reported holding
};

// The probability that the size at `q` fits the target, judged from the sizes measured so far.
// Sizes mostly grow with quality, smoothly in log size: between a fitting and a non-fitting
// measurement the crossing is interpolated, with an uncertainty that grows with the gap. The
// model only orders speculation; the answer never depends on it.
class FitModel {
 public:
  FitModel(const std::map<int, Entry>& table, double target) : target_(target) {
    for (const auto& [q, e] : table)
      if (e.state == EntryState::Measured && e.size_kb > 0) points_.emplace_back(q, e.size_kb);
  }

  double fits(int q) const {
    auto above = std::upper_bound(points_.begin(), points_.end(), q,
                                  [](int v, const std::pair<int, double>& p) { return v < p.first; });
    const std::pair<int, double>* a = above == points_.begin() ? nullptr : &*(above - 1);
    const std::pair<int, double>* b = above == points_.end() ? nullptr : &*above;
    if (!a && !b) return q == 1 ? 0.9 : 0.5;  // quality 1 nearly always fits
    if (!b) return a->second <= target_ ? 0.5 : 0.05;
    if (!a) return b->second <= target_ ? 0.95 : (q == 1 ? 0.8 : 0.5);
    const bool fa = a->second <= target_;
    const bool fb = b->second <= target_;
    if (fa && fb) return 0.95;
    if (!fa && !fb) return 0.05;
    if (!fa) return 0.5;  // sizes fall with quality here: no guess
    // Where the size crosses the target, estimated from log sizes three ways: linearly in the
    // quality, linearly in the log of libjpeg's quantiser scale, and (given a third measured
    // point) quadratically in that log scale. On photographs the first overshoots and the others
    // undershoot or hit at mid qualities; the median is the estimate and the spread its width.
    const double la = std::log(a->second), lb = std::log(b->second), lt = std::log(target_);
    const double share = (lt - la) / (lb - la);
    const double gap = b->first - a->first;
    const double ua = std::log(scale_of(a->first)), ub = std::log(scale_of(b->first));
    std::vector<double> estimates{a->first + share * gap, quality_of_scale(std::exp(ua + share * (ub - ua)))};
    const std::pair<int, double>* c = b + 1 != points_.data() + points_.size() ? b + 1
                                      : a != points_.data()                    ? a - 1
                                                                               : nullptr;
    if (c) {
      if (auto u = quadratic_crossing(ua, la, ub, lb, std::log(scale_of(c->first)), std::log(c->second), lt))
        estimates.push_back(quality_of_scale(std::exp(*u)));
    }
    std::sort(estimates.begin(), estimates.end());
    const double crossing = estimates.size() == 3 ? estimates[1] : 0.5 * (estimates[0] + estimates[1]);
    const double width = std::max(0.5, 0.5 * (estimates.back() - estimates.front()) + 0.04 * gap);
    const double p = 0.5 * std::erfc(-(crossing - q) / (width * std::sqrt(2.0)));
    return std::clamp(p, 0.03, 0.97);
  }

 private:
  // libjpeg's percentage scaling of the standard tables for a quality (jpeg_quality_scaling),
  // at least 1 so that its log is defined.
  static double scale_of(int q) {
    const int c = std::clamp(q, 1, 100);
    return std::max(1.0, c < 50 ? 5000.0 / c : 200.0 - 2.0 * c);
  }
  static double quality_of_scale(double s) { return s >= 100.0 ? 5000.0 / s : (200.0 - s) / 2.0; }

  // Where the parabola through (u0, l0), (u1, l1), (u2, l2) reaches `level` between u0 and u1.
  static std::optional<double> quadratic_crossing(double u0, double l0, double u1, double l1, double u2,
                                                  double l2, double level) {
    if (u0 == u1 || u1 == u2 || u0 == u2) return std::nullopt;
    const double d01 = (l1 - l0) / (u1 - u0);
    const double c = ((l2 - l1) / (u2 - u1) - d01) / (u2 - u0);
    // l0 + d01 (u - u0) + c (u - u0)(u - u1) = level, as A u^2 + B u + K = 0.
    const double A = c, B = d01 - c * (u0 + u1), K = l0 - d01 * u0 + c * u0 * u1 - level;
    const double lo = std::min(u0, u1), hi = std::max(u0, u1);
    auto inside = [&](double r) { return r >= lo && r <= hi; };
    if (std::abs(A) < 1e-12) {
      if (B == 0) return std::nullopt;
      const double r = -K / B;
      return inside(r) ? std::optional<double>(r) : std::nullopt;
    }
    const double disc = B * B - 4 * A * K;
    if (disc < 0) return std::nullopt;
    for (double r : {(-B + std::sqrt(disc)) / (2 * A), (-B - std::sqrt(disc)) / (2 * A)})
      if (inside(r)) return r;
    return std::nullopt;
  }

  double target_;
  std::vector<std::pair<int, double>> points_;
};

struct Candidate {
  int quality;
  double probability;
};

struct Plan {
  std::vector<Candidate> candidates;  // unmeasured qualities, most likely first
  std::vector<int> reachable;         // every quality the path may still ask for
};

// Walks every way the rest of the search can go, with the probability of each, and lists the
// qualities whose size the path may still need. The tree is small (a binary search of at most
// 100 qualities on each side of q0, pruned by every size already known), so it is walked whole.
class Planner {
 public:
  Planner(const std::map<int, Entry>& table, double target)
      : table_(table), model_(table, target), t_(target) {}

  Plan plan(const SearchCursor& root) {
    walk(root, 1.0, 0);
    Plan plan;
    for (const auto& [q, p] : reach_) {
      plan.reachable.push_back(q);
      auto it = table_.find(q);
      if (it == table_.end() || it->second.state == EntryState::Running) plan.candidates.push_back({q, p});
    }
    std::stable_sort(plan.candidates.begin(), plan.candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.probability > b.probability; });
    return plan;
  }

 private:
  static constexpr int kMaxAssumed = 24;

  void walk(SearchCursor c, double probability, int depth) {
    while (!c.done()) {
      const int q = c.needed();
      const int a = assumed_index(q, depth);
      if (a >= 0) {
        c.feed(assumed_[a].second ? t_ : t_ + 1.0);
        continue;
      }
      auto it = table_.find(q);
      if (it != table_.end() && it->second.state == EntryState::Measured) {
        c.feed(it->second.size_kb);
        continue;
      }
      if (it != table_.end() && it->second.state == EntryState::Failed) return;  // the path throws here
      break;
    }
    if (c.done()) return;
    const int q = c.needed();
    double& reach = reach_[q];
    reach = std::max(reach, probability);
    if (depth >= kMaxAssumed) return;  // cannot happen for a binary search over qualities
    const double pf = fits(q);
    SearchCursor yes = c;
    yes.feed(t_);
    assumed_[depth] = {q, true};
    walk(yes, probability * pf, depth + 1);
    c.feed(t_ + 1.0);
    assumed_[depth] = {q, false};
    walk(c, probability * (1.0 - pf), depth + 1);
  }

  int assumed_index(int q, int depth) const {
    for (int i = 0; i < depth; ++i)
      if (assumed_[i].first == q) return i;
    return -1;
  }

  double fits(int q) {
    auto it = fits_.find(q);
    if (it != fits_.end()) return it->second;
    return fits_[q] = model_.fits(q);
  }

  const std::map<int, Entry>& table_;
  FitModel model_;
  double t_;
  std::pair<int, bool> assumed_[kMaxAssumed];
  std::map<int, double> reach_;
  std::map<int, double> fits_;
};

class Search {
 public:
  Search(int target_kb, int initial_quality, const SpeculativeSize& size_at,
         const ParallelSearchOptions& options, ParallelSearchStats* stats)
      : cursor_(target_kb, initial_quality),
        size_at_(size_at),
        options_(options),
        stats_(stats),
        workers_(std::max(1, options.workers)) {}

  ~Search() { shut_down(); }

  QualityChoice run() {
    for (int i = 0; i < workers_; ++i) threads_.emplace_back([this] { work(); });
    std::unique_lock lock(mutex_);
    for (;;) {
      if (options_.cancelled) {
        lock.unlock();
        const bool cancelled = options_.cancelled();
        lock.lock();
        if (cancelled) throw CancelledError();
      }
      if (advance()) return cursor_.result();
      const Plan plan = Planner(table_, cursor_.target()).plan(cursor_);
      stop_unreachable(plan);
      launch(plan);
      const std::uint64_t seen = events_;
      if (options_.cancelled) {
        done_cv_.wait_for(lock, kCancelPoll, [&] { return events_ != seen; });
      } else {
        done_cv_.wait(lock, [&] { return events_ != seen; });
      }
    }
  }

 private:
  // Follows the decision path through the sizes known so far; true when it has its answer.
  bool advance() {
    while (!cursor_.done()) {
      auto it = table_.find(cursor_.needed());
      if (it == table_.end()) return false;
      const Entry& e = it->second;
      if (e.state == EntryState::Failed) std::rethrow_exception(e.error);
      // Only a quality the path can no longer reach is ever abandoned.
      if (e.state == EntryState::Abandoned) throw std::logic_error("the search needs an abandoned size");
      if (e.state != EntryState::Measured) return false;
      cursor_.feed(e.size_kb);
    }
    return true;
  }

  void stop_unreachable(const Plan& plan) {
    for (auto& [q, e] : table_) {
      if (e.state != EntryState::Running || e.stop->load()) continue;
      if (std::find(plan.reachable.begin(), plan.reachable.end(), q) != plan.reachable.end()) continue;
      e.stop->store(true);
      if (stats_) ++stats_->abandoned;
    }
  }

  // The memory a measurement of `q` is counted at until it reports what it holds.
  std::size_t share_for(int q) const {
    if (!options_.memory_budget) return 0;
    std::size_t share = options_.memory_per_measurement;
    if (options_.memory_grows_with_quality)
      for (auto it = table_.lower_bound(q); it != table_.end(); ++it)
        if (it->second.held) share = std::min(share, *it->second.held);
    return share;
  }

  std::size_t memory_in_use() const {
    std::size_t used = 0;
    for (const auto& [q, e] : table_)
      if (e.state == EntryState::Running) used += e.held ? *e.held : e.share;
    return used;
  }

  void launch(const Plan& plan) {
    std::size_t used = memory_in_use();
    for (const Candidate& c : plan.candidates) {
      if (assigned_ >= workers_) break;
      if (table_.count(c.quality)) continue;  // running (or measured) already
      if (c.probability < kMinReachProbability && c.probability < 1.0) break;
      const std::size_t share = share_for(c.quality);
      if (assigned_ > 0 && used + share > options_.memory_budget && options_.memory_budget) continue;
      Entry& e = table_.emplace(c.quality, Entry{}).first->second;
      e.share = share;
      used += share;
      queue_.push_back(c.quality);
      ++assigned_;
      if (stats_) {
        stats_->launched.push_back(c.quality);
        stats_->peak_running = std::max(stats_->peak_running, assigned_);
        stats_->peak_memory = std::max(stats_->peak_memory, used);
      }
      work_cv_.notify_one();
    }
  }

  void report_memory(int q, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    Entry& e = table_.at(q);
    e.held = std::min(bytes, e.held.value_or(bytes));
    ++events_;
    done_cv_.notify_one();
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_cv_.wait(lock, [&] { return quit_ || !queue_.empty(); });
      if (queue_.empty()) return;
      const int q = queue_.front();
      queue_.pop_front();
      std::shared_ptr<std::atomic<bool>> stop = table_.at(q).stop;
      lock.unlock();
      std::optional<double> size;
      std::exception_ptr error;
      if (!stop->load()) {
        try {
          const Measurement measurement(*stop, [this, q](std::size_t bytes) { report_memory(q, bytes); });
          size = size_at_(q, measurement);
        } catch (...) {
          error = std::current_exception();
        }
      }
      lock.lock();
      Entry& e = table_.at(q);
      if (stop->load()) {
        e.state = EntryState::Abandoned;
      } else if (error) {
        e.state = EntryState::Failed;
        e.error = error;
      } else if (size) {
        e.state = EntryState::Measured;
        e.size_kb = *size;
      } else {
        e.state = EntryState::Failed;
        e.error = std::make_exception_ptr(std::runtime_error("size measurement returned nothing"));
      }
      --assigned_;
      ++events_;
      done_cv_.notify_one();
    }
  }

  void shut_down() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
      queue_.clear();
      for (auto& [q, e] : table_)
        if (e.state == EntryState::Running) e.stop->store(true);
    }
    work_cv_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  SearchCursor cursor_;
  const SpeculativeSize& size_at_;
  const ParallelSearchOptions& options_;
  ParallelSearchStats* stats_;
  const int workers_;

  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::map<int, Entry> table_;
  std::deque<int> queue_;
  int assigned_ = 0;          // queued or running
  std::uint64_t events_ = 0;  // completions and memory reports
  bool quit_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

QualityChoice parallel_search_target_quality(int target_kb, int initial_quality,
                                             const SpeculativeSize& size_at,
                                             const ParallelSearchOptions& options,
                                             ParallelSearchStats* stats) {
  Search search(target_kb, initial_quality, size_at, options, stats);
  return search.run();
}

}  // namespace kavro
