// The application list's two costs a page waits for: the first
// `get_app_list` of a start, which reads a cache file of 1,000 entries and
// copies the list out (target under 20 ms), and one icon encoded as a PNG
// data URL (a 128-pixel icon; target under 10 ms). Reports milliseconds.
#include <benchmark/benchmark.h>

#include <fstream>

#include "tavrel_lib/apps/app_list.h"
#include "tvl_testing/temp_dir.h"

namespace {

using tavrel_lib::apps::AppEntry;
using tavrel_lib::apps::AppList;
using tavrel_lib::apps::IconImage;

// Lists nothing and is never asked: the file is fresh.
class NoLister final : public tavrel_lib::apps::AppLister {
 public:
  std::expected<std::vector<tavrel_lib::apps::ListedApp>, std::string> scan() override {
    return {};
  }
  std::optional<tavrel_lib::apps::ListedApp> record_from_path(const std::string&) override {
    return std::nullopt;
  }
  std::optional<IconImage> icon_from_path(const std::string&) override { return std::nullopt; }
  std::expected<void, std::string> launch(const tavrel_lib::apps::ListedApp&) override {
    return {};
  }
};

void BM_FirstListFromACacheOf1000(benchmark::State& state) {
  tvl_testing::TempDir dir;
  const auto file = dir.path() / "app_cache.json";
  tavrel_lib::apps::DiskCache cache{{}, 1'800'000'000};
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "Application number " + std::to_string(i);
    cache.apps.push_back(
        {name, "/usr/share/applications/org.example.app" + std::to_string(i) + ".desktop",
         std::nullopt, "/usr/share/icons/hicolor/64x64/apps/app" + std::to_string(i) + ".png"});
  }
  std::ofstream(file) << tavrel_lib::apps::write_disk_cache(cache);
  const auto lister = std::make_shared<NoLister>();
  for (auto _ : state) {
    AppList list(
        {.lister = lister, .cache_file = file, .now = [] { return std::uint64_t{1'800'000'000}; }});
    auto apps = list.get_app_list();
    if (apps.size() != 1000) state.SkipWithError("the list lost entries");
    benchmark::DoNotOptimize(apps);
  }
}
BENCHMARK(BM_FirstListFromACacheOf1000)->Unit(benchmark::kMillisecond);

void BM_IconAsPngDataUrl(benchmark::State& state) {
  IconImage icon{128, 128, std::vector<std::uint8_t>(128 * 128 * 4)};
  for (std::size_t i = 0; i < icon.rgba.size(); ++i)
    icon.rgba[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
  for (auto _ : state) {
    auto url = tavrel_lib::apps::png_data_url(icon);
    if (!url) state.SkipWithError("no PNG");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_IconAsPngDataUrl)->Unit(benchmark::kMillisecond);

}  // namespace
