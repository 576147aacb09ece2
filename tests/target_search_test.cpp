#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "core_fixtures.h"
#include "models/kavro_processor.h"

using namespace kavro;
using namespace kavro::testing;
using vips::VImage;

namespace {

// Size tables E(q) for q = 1..100.
using Table = std::function<double(int)>;

double monotone(int q) { return 10.0 + q * 2.0; }  // 12 .. 210 KB
double dip_at_90(int q) { return q == 90 ? 50.0 : 10.0 + q * 2.0; }
double plateau(int q) { return q < 40 ? 50.0 : q < 70 ? 120.0 : 200.0; }
double jump_at_50(int q) { return q < 50 ? 20.0 + q * 0.1 : 400.0 + q; }

// The highest q in [lo, hi] whose size fits, for sizes that grow with q.
int best_fitting(const Table& E, int lo, int hi, double t) {
  int best = -1;
  for (int q = lo; q <= hi; ++q)
    if (E(q) <= t) best = q;
  return best;
}

ImagePtr black(int w, int h) {
  return make_image(VImage::black(w, h, VImage::option()->set("bands", 3)).cast(VIPS_FORMAT_UCHAR));
}

}  // namespace

TEST(TargetSearch, MonotoneSizesGiveTheHighestFittingQuality) {
  for (double t : {5.0, 12.0, 13.0, 100.0, 150.0, 210.0, 500.0}) {
    for (int q0 = 1; q0 <= 100; ++q0) {
      int calls = 0;
      const QualityChoice c = search_target_quality(static_cast<int>(t), q0, [&](int q) {
        ++calls;
        return monotone(q);
      });
      EXPECT_LE(calls, 9) << "t=" << t << " q0=" << q0;
      if (monotone(1) > t) {
        EXPECT_EQ(c.quality, 1);
        EXPECT_EQ(calls, 2);  // q0 and quality 1, nothing else
      } else if (monotone(q0) <= t) {
        EXPECT_EQ(c.quality, best_fitting(monotone, q0, 100, t)) << "t=" << t << " q0=" << q0;
      } else {
        EXPECT_EQ(c.quality, best_fitting(monotone, 1, q0, t)) << "t=" << t << " q0=" << q0;
      }
      EXPECT_DOUBLE_EQ(c.size_kb, monotone(c.quality));
    }
  }
}

TEST(TargetSearch, AnEqualSizeFits) {
  const QualityChoice c = search_target_quality(180, 85, monotone);  // E(85) = 180
  EXPECT_EQ(c.quality, 85);
  EXPECT_DOUBLE_EQ(c.size_kb, 180.0);
}

TEST(TargetSearch, NonMonotoneSizesFollowTheBinaryPath) {
  // The path is defined by the halving, not by a scan: record the qualities visited.
  struct Case {
    Table E;
    int t, q0;
    std::vector<int> visited;
    int quality;
  };
  const std::vector<Case> cases{
      // E(85) = 180 is over 100: downward from quality 1.
      {dip_at_90, 100, 85, {85, 1, 43, 64, 53, 48, 45, 46}, 45},
      // Upward from 80 where 90 is a dip: 80 fits (170 <= 175): 90 (dip, fits), 95, 92, 91.
      {dip_at_90, 175, 80, {80, 90, 95, 92, 91}, 90},
      // Plateaus: 120 fits for 40..69 only.
      {plateau, 150, 85, {85, 1, 43, 64, 75, 69, 72, 70}, 69},
      // A jump at 50.
      {jump_at_50, 30, 85, {85, 1, 43, 64, 53, 48, 50, 49}, 49},
  };
  for (const auto& c : cases) {
    std::vector<int> visited;
    const QualityChoice r = search_target_quality(c.t, c.q0, [&](int q) {
      visited.push_back(q);
      return c.E(q);
    });
    EXPECT_EQ(visited, c.visited) << "t=" << c.t << " q0=" << c.q0;
    EXPECT_EQ(r.quality, c.quality);
  }
}

TEST(TargetSearch, NeverMoreThanNineEncodesForAnyStart) {
  for (const Table& E : std::vector<Table>{monotone, dip_at_90, plateau, jump_at_50}) {
    for (int t : {1, 30, 60, 100, 150, 250}) {
      for (int q0 = 1; q0 <= 100; ++q0) {
        int calls = 0;
        search_target_quality(t, q0, [&](int q) {
          ++calls;
          return E(q);
        });
        EXPECT_LE(calls, 9) << "t=" << t << " q0=" << q0;
      }
    }
  }
}

class CompressWithEstimator : public ::testing::Test {
 protected:
  KAVROProcessor p;
  std::vector<std::tuple<int, int, int>> calls;  // width, height, quality
  void size_by(const std::function<double(const Image&, int)>& f) {
    p.set_size_estimator([this, f](const Image& img, int q, Chroma) {
      calls.emplace_back(img.width(), img.height(), q);
      return f(img, q);
    });
  }
};

TEST_F(CompressWithEstimator, WithoutTargetOrDimensionItIsACopy) {
  ImagePtr rgba = make_image(photo_like_rgba(40, 30));
  CompressOutput out = p.compress_image(rgba, std::nullopt, 77);
  EXPECT_NE(out.image.get(), rgba.get());
  EXPECT_EQ(out.image->mode, "RGBA");
  EXPECT_EQ(out.info.keys(), (std::vector<std::string>{"original_size", "quality_used", "optimal_quality"}));
  EXPECT_EQ(out.info.quality_used, 77);
  EXPECT_EQ(out.info.optimal_quality, 77);
  // A target of zero is no target.
  EXPECT_EQ(p.compress_image(rgba, 0, 60).info.keys().size(), 3u);
  EXPECT_TRUE(calls.empty());
}

TEST_F(CompressWithEstimator, MaximumDimensionAboveBothSidesKeepsTheSize) {
  ImagePtr img = black(300, 200);
  CompressOutput out = p.compress_image(img, std::nullopt, 85, 1000);
  EXPECT_EQ(out.info.resized_to, (Size2{300, 200}));
  EXPECT_EQ(out.image->size(), (Size2{300, 200}));
  out = p.compress_image(img, std::nullopt, 85, 150);
  EXPECT_EQ(out.info.resized_to, (Size2{150, 100}));
}

TEST_F(CompressWithEstimator, TargetResultIsRgbForAlphaAndPalette) {
  size_by([](const Image&, int q) { return q * 1.0; });
  for (const char* mode : {"RGBA", "P"}) {
    ImagePtr img = make_image(photo_like_rgba(20, 20), mode);
    CompressOutput out = p.compress_image(img, 50, 85);
    EXPECT_EQ(out.image->mode, "RGB") << mode;
    EXPECT_EQ(out.image->pixels.bands(), 3);
    EXPECT_EQ(out.info.optimal_quality, 50);
    EXPECT_EQ(out.info.target_size_kb, 50);
    EXPECT_EQ(out.info.actual_size_kb, 50.0);
  }
}

TEST_F(CompressWithEstimator, TheTenPercentEdgeStartsNoDownscale) {
  // 100 * 1.1 is a hair above 110 in double arithmetic, so 110.0 KB is not "more than 10% over".
  size_by([](const Image&, int) { return 110.0; });
  CompressOutput out = p.compress_image(black(400, 300), 100, 85);
  EXPECT_EQ(out.info.optimal_quality, 1);
  EXPECT_EQ(out.info.actual_size_kb, 110.0);
  EXPECT_FALSE(out.info.auto_resized_to.has_value());
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(CompressWithEstimator, FirstDownscalePassUsesTheSquareRootScale) {
  // Four times the target at full size: scale sqrt(1/4) * 0.98 = 0.49.
  size_by([](const Image& img, int) { return img.width() == 4000 ? 400.0 : 90.0; });
  CompressOutput out = p.compress_image(black(4000, 3000), 100, 85);
  EXPECT_EQ(out.info.auto_resized_to, (Size2{1960, 1470}));
  EXPECT_EQ(out.image->size(), (Size2{1960, 1470}));
  EXPECT_EQ(out.info.optimal_quality, 100);  // upward from 1: every quality fits at 90 KB
  EXPECT_EQ(out.info.actual_size_kb, 90.0);
  EXPECT_EQ(out.info.keys(),
            (std::vector<std::string>{"original_size", "quality_used", "optimal_quality", "target_size_kb",
                                      "actual_size_kb", "auto_resized_to"}));
}

TEST_F(CompressWithEstimator, ScaleFloorAndThreePassesAtMost) {
  size_by([](const Image&, int) { return 1e6; });
  CompressOutput out = p.compress_image(black(4000, 3000), 100, 85);
  std::vector<Size2> sizes;
  for (const auto& [w, h, q] : calls)
    if (sizes.empty() || sizes.back() != Size2{w, h}) sizes.push_back({w, h});
  EXPECT_EQ(sizes, (std::vector<Size2>{{4000, 3000}, {1200, 900}, {360, 270}, {108, 81}}));
  EXPECT_EQ(out.info.auto_resized_to, (Size2{108, 81}));
  EXPECT_EQ(out.image->size(), (Size2{108, 81}));
  EXPECT_EQ(out.info.optimal_quality, 1);
  EXPECT_EQ(calls.size(), 8u);  // two encodes per search
}

TEST_F(CompressWithEstimator, FourteenEncodesWhenTheLastPassFits) {
  size_by([](const Image& img, int) { return img.width() <= 108 ? 50.0 : 1e6; });
  CompressOutput out = p.compress_image(black(4000, 3000), 100, 85);
  EXPECT_EQ(calls.size(), 14u);
  EXPECT_EQ(out.info.optimal_quality, 100);
  EXPECT_EQ(out.info.auto_resized_to, (Size2{108, 81}));
}

TEST_F(CompressWithEstimator, AResultWithinFivePercentEndsTheDownscale) {
  // The first pass lands 4% above the target at quality 1: accepted, no second pass.
  size_by([](const Image& img, int) { return img.width() == 4000 ? 1000.0 : 104.0; });
  CompressOutput out = p.compress_image(black(4000, 3000), 100, 85);
  EXPECT_EQ(out.info.optimal_quality, 1);
  EXPECT_EQ(out.info.actual_size_kb, 104.0);
  ASSERT_TRUE(out.info.auto_resized_to.has_value());
  EXPECT_EQ(calls.size(), 4u);
}

TEST_F(CompressWithEstimator, DownscalePassesCarryTheScaleAndRoundTheSize) {
  // Sizes by the width of the image measured (any quality); t = 100 KB.
  struct Case {
    const char* what;
    std::map<int, double> size_at_width;
    std::vector<Size2> measured;  // the image sizes searched, in order
    int quality;
    double actual_size_kb;
  };
  const std::vector<Case> cases{
      // 0.49, then 0.49 x sqrt(100 / 156.25) x 0.98 = 0.38416 of the 1960 x 1470 pass.
      {"the scale multiplies",
       {{4000, 400.0}, {1960, 156.25}, {752, 104.26}},
       {{4000, 3000}, {1960, 1470}, {752, 564}},
       1,
       104.3},
      // 107 KB is within 10% but not within 5%: a second pass at 0.49 x sqrt(100 / 107) x 0.98.
      {"more than 5% over goes on",
       {{4000, 400.0}, {1960, 107.0}, {909, 104.25}},
       {{4000, 3000}, {1960, 1470}, {909, 682}},
       1,
       104.2},
      // Every size more than 10% over the target at full size is downscaled, not only those far over.
      {"just over 10% is downscaled",
       {{4000, 110.01}, {3737, 98.0}},
       {{4000, 3000}, {3737, 2803}},
       100,
       98.0},
      {"12.5% over is downscaled", {{4000, 112.5}, {3695, 98.0}}, {{4000, 3000}, {3695, 2771}}, 100, 98.0},
      {"15% over is downscaled", {{4000, 114.99}, {3655, 98.0}}, {{4000, 3000}, {3655, 2741}}, 100, 98.0},
      // Exactly 5% over is accepted.
      {"5% over stops", {{4000, 400.0}, {1960, 105.0}}, {{4000, 3000}, {1960, 1470}}, 1, 105.0},
      // The size recorded is rounded to one decimal, an exact tie to the even digit.
      {"rounded without a downscale", {{4000, 99.96}}, {{4000, 3000}}, 100, 100.0},
      {"a tie without a downscale", {{4000, 108.25}}, {{4000, 3000}}, 1, 108.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls.clear();
    size_by([&](const Image& img, int) {
      const auto it = c.size_at_width.find(img.width());
      return it == c.size_at_width.end() ? 1e6 : it->second;
    });
    CompressOutput out = p.compress_image(black(4000, 3000), 100, 85);
    std::vector<Size2> measured;
    for (const auto& [w, h, q] : calls)
      if (measured.empty() || measured.back() != Size2{w, h}) measured.push_back({w, h});
    EXPECT_EQ(measured, c.measured);
    EXPECT_EQ(out.image->size(), c.measured.back());
    if (c.measured.size() > 1) {
      EXPECT_EQ(out.info.auto_resized_to, c.measured.back());
    } else {
      EXPECT_FALSE(out.info.auto_resized_to.has_value());
    }
    EXPECT_EQ(out.info.optimal_quality, c.quality);
    EXPECT_EQ(out.info.actual_size_kb, c.actual_size_kb);
  }
}

TEST_F(CompressWithEstimator, CancelledSearchStopsEarly) {
  int allowed = 3;
  size_by([](const Image&, int q) { return q * 1.0; });
  CompressionParams params;
  params.target_size_kb = 40;
  EXPECT_THROW(p.compress_image(black(50, 50), params, [&] { return allowed-- <= 0; }), CancelledError);
  EXPECT_EQ(calls.size(), 3u);
}

TEST(TargetSearchReal, EstimateIsTheJpegLength) {
  KAVROProcessor p;
  ImagePtr img = make_image(photo_like(120, 90));
  const Bytes jpg = p.encode_image_bytes(img, OutputFormat::Jpeg, 70, Chroma::Full444);
  EXPECT_DOUBLE_EQ(p.estimate_size(img, 70, Chroma::Full444), static_cast<double>(jpg.size()) / 1024.0);
  // RGBA is measured as RGB.
  ImagePtr rgba = make_image(photo_like_rgba(120, 90));
  EXPECT_DOUBLE_EQ(
      p.estimate_size(rgba, 70, Chroma::Subsampled420),
      static_cast<double>(p.encode_image_bytes(rgba, OutputFormat::Jpeg, 70, Chroma::Subsampled420).size()) /
          1024.0);
}

TEST(TargetSearchReal, RealEncodesFitTheTarget) {
  KAVROProcessor p;
  ImagePtr img = make_image(photo_like(640, 480));
  const double full = p.estimate_size(img, 95, Chroma::Subsampled420);
  const int t = static_cast<int>(full / 3);
  CompressOutput out = p.compress_image(img, t, 85, std::nullopt, Chroma::Subsampled420);
  ASSERT_TRUE(out.info.actual_size_kb.has_value());
  EXPECT_LE(p.estimate_size(out.image, out.info.optimal_quality, Chroma::Subsampled420), t * 1.05);
}

// The kept encodings stay within their bound: beyond it the lowest qualities go first, the newest
// among them when it is the lowest, and bytes kept again for a quality take the place of the earlier.
TEST(KeptEncodings, BeyondTheBoundTheLowestQualitiesGo) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::size_t>> keeps;  // quality, bytes, in order
    std::map<int, std::size_t> left;                 // what stays kept
  };
  const std::vector<Case> cases{
      {"exactly the bound stays", {{50, 40}, {70, 60}}, {{50, 40}, {70, 60}}},
      {"the lowest goes", {{50, 40}, {70, 40}, {60, 40}}, {{60, 40}, {70, 40}}},
      {"the newest goes when it is the lowest", {{70, 40}, {60, 40}, {20, 40}}, {{60, 40}, {70, 40}}},
      {"as many go as the bound needs", {{40, 30}, {50, 30}, {60, 30}, {90, 70}}, {{60, 30}, {90, 70}}},
      {"one larger than the bound leaves nothing", {{50, 40}, {90, 101}}, {}},
      {"kept again replaces", {{50, 60}, {70, 30}, {50, 10}, {60, 50}}, {{50, 10}, {60, 50}, {70, 30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeptEncodings kept(100);
    for (const auto& [q, n] : c.keeps) kept.keep(q, Bytes(n, static_cast<unsigned char>(q)));
    std::size_t total = 0;
    for (const auto& [q, n] : c.keeps) {
      const std::shared_ptr<const Bytes> bytes = kept.find(q);
      const auto it = c.left.find(q);
      if (it == c.left.end()) {
        EXPECT_FALSE(bytes) << "q " << q;
        continue;
      }
      ASSERT_TRUE(bytes) << "q " << q;
      EXPECT_TRUE(*bytes == Bytes(it->second, static_cast<unsigned char>(q))) << "q " << q;
    }
    for (const auto& [q, n] : c.left) total += n;
    EXPECT_EQ(kept.total(), total);
    EXPECT_FALSE(kept.find(1));
  }
}

// Workers keep their measurements at the same time; what stays is what one after another would
// leave: with equal sizes, the highest qualities the bound holds.
TEST(KeptEncodings, KeptFromSeveralThreadsAtOnce) {
  KeptEncodings kept(25 * 64);
  {
    std::vector<std::jthread> workers;
    workers.reserve(4);
    for (int w = 0; w < 4; ++w)
      workers.emplace_back([&kept, w] {
        for (int q = 1 + w; q <= 100; q += 4) kept.keep(q, Bytes(64, static_cast<unsigned char>(q)));
      });
  }
  EXPECT_EQ(kept.total(), 25u * 64u);
  for (int q = 1; q <= 100; ++q) EXPECT_EQ(static_cast<bool>(kept.find(q)), q > 75) << "q " << q;
}
