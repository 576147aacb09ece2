// Speed of the compression core on a generated 24-megapixel photo-like image.
// Every figure is reported as a ratio to one JPEG encode at quality 85 measured in the same run,
// because the machine is shared and absolute times mean little.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "models/kavro_processor.h"

using namespace kavro;
using vips::VImage;

namespace {

struct Fixture {
  std::string dir;
  std::string jpeg_path;
  ImagePtr image;
  std::int64_t file_bytes = 0;
};

VImage photo_like(int width, int height) {
  VImage xy = VImage::xyz(width, height);
  VImage x = xy[0];
  VImage y = xy[1];
  VImage r = x * (255.0 / (width - 1));
  VImage g = y * (255.0 / (height - 1));
  VImage b = ((x * 0.013).sin() + (y * 0.021).cos()) * 50 + 128;
  VImage noise = VImage::gaussnoise(width, height, VImage::option()->set("sigma", 12.0));
  return (VImage::bandjoin({r, g, b}) + noise)
      .cast(VIPS_FORMAT_UCHAR)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
      .copy_memory();
}

Fixture& fixture() {
  static Fixture f = [] {
    Fixture fx;
    char tmpl[] = "/tmp/kavro-bench-XXXXXX";
    fx.dir = ::mkdtemp(tmpl);
    fx.jpeg_path = fx.dir + "/photo24.jpg";
    photo_like(6000, 4000).jpegsave(fx.jpeg_path.c_str(), VImage::option()->set("Q", 92));
    KAVROProcessor p;
    fx.image = p.load_image(fx.jpeg_path);
    fx.file_bytes = static_cast<std::int64_t>(std::filesystem::file_size(fx.jpeg_path));
    return fx;
  }();
  return f;
}

std::map<std::string, double> g_seconds;


void BM_EncodeQ85(benchmark::State& state) {
  KAVROProcessor p;
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(p.encode_image_bytes(f.image, "JPEG", 85, 2));
}

void BM_Decode(benchmark::State& state) {
  KAVROProcessor p;
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(p.load_image(f.jpeg_path));
}

void BM_CompressTarget10(benchmark::State& state) {
  KAVROProcessor p;
  const Fixture& f = fixture();
  const int target = static_cast<int>(f.file_bytes / 1024 / 10);
  for (auto _ : state) benchmark::DoNotOptimize(p.compress_image(f.image, target, 85, std::nullopt, 2));
}

BENCHMARK(BM_EncodeQ85)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CompressTarget10)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Collects each benchmark's mean real time so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        g_seconds[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
};

}  // namespace

int main(int argc, char** argv) {
  ensure_vips();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto base = g_seconds.find("BM_EncodeQ85/min_time:2.000/real_time");
  if (base != g_seconds.end() && base->second > 0) {
    std::printf("\n%-34s %10s\n", "measure (24 MP photo)", "x Q85 encode");
    for (const auto& [name, t] : g_seconds)
      std::printf("%-34s %10.2f\n", name.substr(0, name.find('/')).c_str(), t / base->second);
  }
  std::error_code ec;
  std::filesystem::remove_all(fixture().dir, ec);
  benchmark::Shutdown();
  return 0;
}
