// The parallel target-size search against the sequential reference: same answer for every start and
// size table, every quality measured at most once, failures where the sequential path fails, and a
// cancelled search that stops launching and reports nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "controllers/kavro_compressor_controller.h"
#include "core_fixtures.h"
#include "models/kavro_processor.h"
#include "models/parallel_search.h"

using namespace kavro;
using namespace kavro::testing;
using vips::VImage;

namespace {

using Table = std::function<double(int)>;

struct NamedTable {
  const char* name;
  Table size;
  std::vector<int> targets;
};

// Monotone, with a dip, plateaus, a jump, sizes falling with quality, and a rough random walk.
std::vector<NamedTable> tables() {
  static const std::vector<double> noisy = [] {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> step(-3.0, 6.0);
    std::vector<double> v(102);
    double s = 20;
    for (double& x : v) x = (s = std::max(1.0, s + step(rng)));
    return v;
  }();
  return {
      {"monotone", [](int q) { return 10.0 + q * 2.0; }, {5, 12, 13, 100, 150, 210, 500}},
      {"dip at 90", [](int q) { return q == 90 ? 50.0 : 10.0 + q * 2.0; }, {30, 100, 175, 185}},
      {"plateaus",
       [](int q) { return q < 40   ? 50.0
                          : q < 70 ? 120.0
                                   : 200.0; },
       {40, 50, 119, 120, 150, 200}},
      {"jump at 50", [](int q) { return q < 50 ? 20.0 + q * 0.1 : 400.0 + q; }, {10, 22, 25, 30, 450, 600}},
      {"falling", [](int q) { return 300.0 - q * 2.5; }, {40, 100, 200, 299}},
      {"random walk",
       [](int q) { return noisy[static_cast<std::size_t>(std::clamp(q, 0, 101))]; },
       {30, 60, 90, 150}},
  };
}

// The target-size binary search written out plainly, independent of the cursor that the program
// runs on: the qualities it asks for, in order, repeats included, and its answer.
std::vector<int> reference_path(int t, int q0, const Table& E, QualityChoice* out = nullptr) {
  std::vector<int> visited;
  auto size = [&](int q) {
    visited.push_back(q);
    return E(q);
  };
  const double target = t;
  const double s0 = size(q0);
  int low, high;
  QualityChoice best;
  if (s0 <= target) {
    low = q0;
    high = 100;
    best = {q0, s0};
  } else {
    low = 1;
    high = q0;
    best = {1, size(1)};
    if (best.size_kb > target) low = high + 1;  // nothing fits: no halving
  }
  while (low <= high) {
    const int mid = (low + high) / 2;
    const double s = size(mid);
    if (s <= target) {
      best = {mid, s};
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  if (out) *out = best;
  return visited;
}

// The program's sequential path: every quality it asks for, in order, repeats included.
std::vector<int> sequential_path(int t, int q0, const Table& E, QualityChoice* out = nullptr) {
  std::vector<int> visited;
  QualityChoice c = search_target_quality(t, q0, [&](int q) {
    visited.push_back(q);
    return E(q);
  });
  if (out) *out = c;
  return visited;
}

// A size function that records how often each quality is measured, optionally with a little random
// delay so that measurements finish in a different order from one run to the next.
class CountingSizes {
 public:
  CountingSizes(Table E, bool jitter) : E_(std::move(E)), jitter_(jitter) {}
  SpeculativeSize fn() {
    return [this](int q, const Measurement&) -> std::optional<double> {
      if (jitter_) {
        thread_local std::mt19937 rng(std::hash<std::thread::id>()(std::this_thread::get_id()));
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 300)(rng)));
      }
      std::lock_guard lock(m_);
      ++calls_[q];
      return E_(q);
    };
  }
  int max_calls() const {
    int m = 0;
    for (const auto& [q, n] : calls_) m = std::max(m, n);
    return m;
  }
  std::set<int> measured() const {
    std::set<int> s;
    for (const auto& [q, n] : calls_) s.insert(q);
    return s;
  }

 private:
  Table E_;
  bool jitter_;
  std::mutex m_;
  std::map<int, int> calls_;
};

}  // namespace

TEST(SequentialPath, IsTheReferenceSearchForEveryStartAndTable) {
  for (const auto& table : tables()) {
    for (int t : table.targets) {
      for (int q0 = 0; q0 <= 101; ++q0) {
        QualityChoice expected, got;
        const std::vector<int> reference = reference_path(t, q0, table.size, &expected);
        ASSERT_EQ(sequential_path(t, q0, table.size, &got), reference)
            << table.name << " t=" << t << " q0=" << q0;
        EXPECT_EQ(got.quality, expected.quality);
        EXPECT_DOUBLE_EQ(got.size_kb, expected.size_kb);
      }
    }
  }
}

TEST(SearchCursor, WalksExactlyTheSequentialPath) {
  for (const auto& table : tables()) {
    for (int t : table.targets) {
      for (int q0 = 0; q0 <= 101; ++q0) {
        QualityChoice expected;
        const std::vector<int> path = reference_path(t, q0, table.size, &expected);
        SearchCursor cursor(t, q0);
        std::vector<int> walked;
        while (!cursor.done()) {
          walked.push_back(cursor.needed());
          cursor.feed(table.size(cursor.needed()));
        }
        ASSERT_EQ(walked, path) << table.name << " t=" << t << " q0=" << q0;
        EXPECT_EQ(cursor.result().quality, expected.quality);
        EXPECT_DOUBLE_EQ(cursor.result().size_kb, expected.size_kb);
      }
    }
  }
}

TEST(ParallelSearch, SameAnswerAsSequentialForEveryStartAndTable) {
  // Every start for one and for eight workers; every seventh start for the other counts.
  for (int workers : {1, 8, 2, 3, 16}) {
    const int stride = workers == 1 || workers == 8 ? 1 : 7;
    for (const auto& table : tables()) {
      for (int t : table.targets) {
        for (int q0 = 1; q0 <= 100; q0 += stride) {
          QualityChoice expected;
          const std::vector<int> path = sequential_path(t, q0, table.size, &expected);
          CountingSizes sizes(table.size, false);
          ParallelSearchStats stats;
          const QualityChoice got = parallel_search_target_quality(t, q0, sizes.fn(), {workers, {}}, &stats);
          const std::string where = std::string(table.name) + " t=" + std::to_string(t) +
                                    " q0=" + std::to_string(q0) + " workers=" + std::to_string(workers);
          ASSERT_EQ(got.quality, expected.quality) << where;
          ASSERT_DOUBLE_EQ(got.size_kb, expected.size_kb) << where;
          ASSERT_EQ(sizes.max_calls(), 1) << where << ": a quality was measured twice";
          EXPECT_LE(stats.peak_running, workers) << where;
          // Every quality of the decision path was measured (the answer cannot come from elsewhere).
          for (int q : path) ASSERT_TRUE(sizes.measured().count(q)) << where << " q=" << q;
          if (workers == 1) {
            // One worker measures the sequential path itself, in its order, each quality once.
            std::vector<int> unique;
            for (int q : path)
              if (std::find(unique.begin(), unique.end(), q) == unique.end()) unique.push_back(q);
            ASSERT_EQ(stats.launched, unique) << where;
          }
        }
      }
    }
  }
}

TEST(ParallelSearch, OutOfOrderCompletionsDoNotChangeTheAnswer) {
  // Measurements that finish in a random order, with many workers: the replay must not care.
  for (const auto& table : tables()) {
    for (int t : table.targets) {
      for (int q0 : {1, 2, 37, 50, 85, 99, 100}) {
        QualityChoice expected;
        sequential_path(t, q0, table.size, &expected);
        CountingSizes sizes(table.size, true);
        const QualityChoice got = parallel_search_target_quality(t, q0, sizes.fn(), {8, {}});
        ASSERT_EQ(got.quality, expected.quality) << table.name << " t=" << t << " q0=" << q0;
        ASSERT_DOUBLE_EQ(got.size_kb, expected.size_kb);
        ASSERT_EQ(sizes.max_calls(), 1);
      }
    }
  }
}

TEST(ParallelSearch, SpeculationGoesAheadOfThePath) {
  // With enough workers the first launches are q0, quality 1 and the next levels of both branches.
  ParallelSearchStats stats;
  CountingSizes sizes([](int q) { return 10.0 + q * 2.0; }, false);
  parallel_search_target_quality(100, 85, sizes.fn(), {8, {}}, &stats);
  ASSERT_GE(stats.launched.size(), 4u);
  const std::set<int> first(stats.launched.begin(), stats.launched.begin() + 4);
  EXPECT_EQ(first, (std::set<int>{85, 1, 43, 92}));
  EXPECT_EQ(stats.launched.front(), 85);
}

TEST(ParallelSearch, AFailureCountsOnlyWhereThePathNeedsIt) {
  const Table E = [](int q) { return 10.0 + q * 2.0; };
  const std::vector<int> path = sequential_path(100, 85, E);
  const std::set<int> on_path(path.begin(), path.end());
  int off_path = 0;
  for (int q = 2; q <= 100 && !off_path; ++q)
    if (!on_path.count(q)) off_path = q;
  ASSERT_NE(off_path, 0);
  auto failing_at = [&](int bad) -> SpeculativeSize {
    return [=](int q, const Measurement&) -> std::optional<double> {
      if (q == bad) throw std::runtime_error("encoder failed at " + std::to_string(q));
      return E(q);
    };
  };
  // Every quality off the path may fail without changing the answer.
  for (int bad = 1; bad <= 100; ++bad) {
    if (on_path.count(bad)) continue;
    const QualityChoice c = parallel_search_target_quality(100, 85, failing_at(bad), {8, {}});
    EXPECT_EQ(c.quality, search_target_quality(100, 85, E).quality) << bad;
  }
  // A failure on the path surfaces with its own message, as it would sequentially.
  for (int bad : path) {
    try {
      parallel_search_target_quality(100, 85, failing_at(bad), {8, {}});
      FAIL() << "no error for " << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "encoder failed at " + std::to_string(bad));
    }
  }
}

TEST(ParallelSearch, UnreachableMeasurementsAreToldToStop) {
  // q0 = 85 does not fit, so the upward branch becomes useless the moment its size is known:
  // measurements started there must see their stop flag and give up, while the search still
  // waits for the qualities below 85 (not only when it has its answer and shuts down).
  //
  // Nothing here depends on how the threads are scheduled: quality 85 gives its size only once a
  // measurement above it has started, one above runs until it is told to stop, and one below holds
  // its size back until a measurement above has been stopped. The bound only keeps a search that
  // never stops them from hanging.
  std::atomic<int> started_above{0}, stopped{0};
  std::atomic<bool> needed_before_any_stop{false};
  const auto until = [](const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  };
  const SpeculativeSize slow = [&](int q, const Measurement& m) -> std::optional<double> {
    if (q == 85) {
      until([&] { return started_above.load() > 0; });
    } else {
      if (q > 85) ++started_above;
      until([&] { return m.stopped() || (q < 85 && stopped.load() > 0); });
      if (m.stopped()) {
        ++stopped;
        return std::nullopt;
      }
      if (stopped.load() == 0) needed_before_any_stop = true;
    }
    return 10.0 + q * 2.0;
  };
  ParallelSearchStats stats;
  const QualityChoice c = parallel_search_target_quality(100, 85, slow, {8, {}}, &stats);
  EXPECT_EQ(c.quality, search_target_quality(100, 85, [](int q) { return 10.0 + q * 2.0; }).quality);
  EXPECT_GT(started_above.load(), 0);
  EXPECT_GT(stats.abandoned, 0);
  EXPECT_GT(stopped.load(), 0);
  EXPECT_FALSE(needed_before_any_stop.load());
}

TEST(ParallelSearch, CancelledSearchStopsLaunchingAndThrows) {
  for (int workers : {1, 4}) {
    std::atomic<bool> superseded{false};
    std::atomic<int> started{0}, finished{0};
    const SpeculativeSize blocking = [&](int q, const Measurement& m) -> std::optional<double> {
      ++started;
      superseded = true;  // a newer compression arrives while this one measures
      while (!m.stopped()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      ++finished;
      return 10.0 + q;
    };
    ParallelSearchStats stats;
    EXPECT_THROW(parallel_search_target_quality(50, 85, blocking,
                                                {workers, [&] { return superseded.load(); }}, &stats),
                 CancelledError);
    // Nothing was launched after the cancel, and every running measurement was stopped and joined.
    EXPECT_LE(static_cast<int>(stats.launched.size()), workers);
    EXPECT_EQ(started.load(), finished.load());
  }
}

TEST(ParallelSearch, MemoryBudgetBoundsTheRunningMeasurements) {
  // Each measurement holds q * 1000 bytes once it has started (sizes grow with quality, and so does
  // memory), and counts at 100000 until it says so. With a budget of 150000 only one measurement
  // may start blind; once q0 = 85 holds 85000, lower qualities may join it within the budget.
  for (int budget : {150000, 400000}) {
    std::mutex m;
    std::size_t running_memory = 0, peak = 0;
    int running = 0;
    const SpeculativeSize sized = [&](int q, const Measurement& meas) -> std::optional<double> {
      {
        std::lock_guard lock(m);
        ++running;
      }
      meas.holds_memory(static_cast<std::size_t>(q) * 1000);
      {
        std::lock_guard lock(m);
        running_memory += static_cast<std::size_t>(q) * 1000;
        if (running > 1) peak = std::max(peak, running_memory);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::lock_guard lock(m);
      running_memory -= static_cast<std::size_t>(q) * 1000;
      --running;
      return 10.0 + q * 2.0;
    };
    ParallelSearchOptions options{8, {}, static_cast<std::size_t>(budget), 100000, true};
    ParallelSearchStats stats;
    const QualityChoice c = parallel_search_target_quality(100, 85, sized, options, &stats);
    EXPECT_EQ(c.quality, search_target_quality(100, 85, [](int q) { return 10.0 + q * 2.0; }).quality);
    EXPECT_LE(stats.peak_memory, static_cast<std::size_t>(budget)) << budget;
    EXPECT_LE(peak, static_cast<std::size_t>(budget)) << budget;
    EXPECT_GT(stats.peak_running, 1) << budget;  // the reports let more run at once
  }
}

// Real encodes: the parallel processor and the sequential reference give the same bytes.
class RealSearch : public ::testing::TestWithParam<Chroma> {};

TEST_P(RealSearch, ParallelAndSequentialGiveTheSameBytes) {
  const Chroma subsampling = GetParam();
  KAVROProcessor sequential;
  sequential.set_search_mode(KAVROProcessor::SearchMode::Sequential);
  KAVROProcessor parallel;
  parallel.set_search_workers(8);
  ImagePtr img = make_image(photo_like(320, 240, 3));
  ImagePtr rgba = make_image(photo_like_rgba(200, 150));
  // Sizes that are not whole MCUs, in colour and in grey.
  ImagePtr odd = make_image(photo_like(201, 133, 7));
  ImagePtr grey = make_image(photo_like(157, 91, 2)
                                 .extract_band(0)
                                 .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W))
                                 .copy_memory());
  const double full = sequential.estimate_size(img, 95, subsampling);
  const double full_odd = sequential.estimate_size(odd, 95, subsampling);
  const double full_grey = sequential.estimate_size(grey, 95, subsampling);
  // Targets upward and downward from q0, one that needs a downscale pass, and a transparent image.
  struct Case {
    ImagePtr image;
    int target, q0;
  };
  const std::vector<Case> cases{
      {img, static_cast<int>(full), 60},           {img, static_cast<int>(full / 3), 85},
      {img, static_cast<int>(full / 12), 85},      {img, 2, 85},
      {rgba, static_cast<int>(full / 5), 100},     {odd, static_cast<int>(full_odd / 4), 85},
      {odd, static_cast<int>(full_odd), 30},       {grey, static_cast<int>(full_grey / 3), 85},
      {grey, static_cast<int>(full_grey / 20), 85}};
  for (const auto& c : cases) {
    const CompressOutput a = sequential.compress_image(c.image, c.target, c.q0, std::nullopt, subsampling);
    const CompressOutput b = parallel.compress_image(c.image, c.target, c.q0, std::nullopt, subsampling);
    const std::string where = "target " + std::to_string(c.target) + " q0 " + std::to_string(c.q0);
    EXPECT_EQ(a.info, b.info) << where;
    EXPECT_EQ(a.image->size(), b.image->size()) << where;
    EXPECT_EQ(a.image->mode, b.image->mode) << where;
    EXPECT_EQ(sequential.encode_image_bytes(a.image, OutputFormat::Jpeg, a.info.optimal_quality, subsampling),
              parallel.encode_image_bytes(b.image, OutputFormat::Jpeg, b.info.optimal_quality, subsampling))
        << where;
  }
}

INSTANTIATE_TEST_SUITE_P(Subsampling, RealSearch, ::testing::Values(Chroma::Subsampled420, Chroma::Full444));

TEST(RealSearch, SupersededCompressionStopsAndIsNotReported) {
  TempDir dir;
  const std::string first = dir.file("first.jpg");
  const std::string second = dir.file("second.jpg");
  photo_like(640, 480, 5).jpegsave(first.c_str(), VImage::option()->set("Q", 95));
  photo_like(64, 48, 6).jpegsave(second.c_str(), VImage::option()->set("Q", 95));
  KAVROCompressorController c;
  c.load_image(first);
  CompressionParams params;
  params.target_size_kb = 20;
  CompressionJob job = c.prepare_compression(params);
  int polls = 0;
  // The cancel check is how the worker learns that the user loaded another image meanwhile.
  const CancelCheck superseded = [&] {
    if (++polls == 1) c.load_image(second);
    return c.generation() != job.generation;
  };
  EXPECT_THROW(KAVROCompressorController::run_compression(c.compressor, job, superseded), CancelledError);
  EXPECT_EQ(polls, 1);  // it stopped at the first poll, before measuring anything
  const ControllerState s = c.state();
  EXPECT_EQ(s.compressed_image, nullptr);
  EXPECT_FALSE(s.compression_info.has_value());
}
