// A plug-in's page loading: a plug-in of 200 stored files (150 scripts,
// styles and pages of 2 to 8 KB, and 50 pictures of 100 KB stored as
// base64 text) asked for as 200 scheme requests at once, each on its own
// thread, as the web view fires them for one page: the time each request
// takes (p50, p99), the whole page's, and the store records one request
// reads whole and for their names alone; the first time after a write to
// the store, again with nothing written between, and without the
// program's cache. Then the page rewrite and bridge on pages of 2 MB and
// 10 MB.
// Targets: p99 under 100 ms for the 200 requests; the 10 MB page under
// 200 ms.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavrel_lib/plugin/plugin_protocol.h"
#include "temp_store.h"
#include "tvl_db/library.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string base64_of_random(std::mt19937& rng, std::size_t bytes) {
  std::string raw(bytes, '\0');
  for (auto& c : raw) c = static_cast<char>(rng());
  std::string out(sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the NUL
  return out;
}

struct Plugin : bench_store::TempStore {
  std::string key;
  std::vector<std::string> files;

  Plugin() : TempStore("plugin-scheme") {
    std::mt19937 rng(7);
    nlohmann::json raw = {{"description", "big plug-in"}, {"public", false}, {"files", nlohmann::json::array()}};
    const auto add = [&](std::string name, std::string content) {
      files.push_back(name);
      raw["files"].push_back({{"filename", std::move(name)}, {"content", std::move(content)}, {"env", ""}, {"abbr", ""}});
    };
    add("plugin.json", R"({"main":"index.html"})");
    add("index.html", "<!doctype html><html><head><title>big</title></head><body><script src=\"/js/f0.js\"></script>"
                      "</body></html>");
    std::uniform_int_distribution<std::size_t> size(2048, 8192);
    for (int i = 0; files.size() < 150; ++i) {
      const char* ending = i % 3 == 0 ? ".js" : i % 3 == 1 ? ".css" : ".html";
      std::string text(size(rng), 'x');
      if (ending == std::string_view(".html")) text = "<head></head><p>" + text + "</p>";
      add((i % 3 == 0 ? "js/f" : i % 3 == 1 ? "css/f" : "pages/f") + std::to_string(i) + ending, std::move(text));
    }
    for (int i = 0; i < 50; ++i) add("img/p" + std::to_string(i) + ".png", base64_of_random(rng, 100 * 1024));
    auto root = db->create_root_group().value();
    auto group = db->create_group("plug-ins", root).value();
    key = db->create_snippet(group.key, raw.dump()).value().key;
    (void)db->update_snippet_plugin_options(key, true, std::nullopt).value();
  }
};

Plugin& plugin() {
  static Plugin made;
  return made;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

// How the page's requests are served: without a cache (each request reads
// its files' names and decodes its picture), as the program serves them
// the first time after a write to the store (the cache then holds
// nothing), or again with nothing written in between.
enum class Served { kWithoutCache, kAfterAWrite, kAgain };

void two_hundred_parallel_requests(benchmark::State& state, Served served) {
  auto& p = plugin();
  const std::expected<std::filesystem::path, std::string> npm = p.dir / "plugins-npm";
  tavrel_lib::plugin::PluginFilesCache kept;
  tavrel_lib::plugin::PluginFilesCache* const cache = served == Served::kWithoutCache ? nullptr : &kept;
  std::vector<double> each;
  std::vector<double> whole;
  std::size_t reads = 0;
  std::size_t names = 0;
  std::size_t answered = 0;
  std::size_t written = 0;
  const auto load = [&](std::vector<double>& times, std::vector<std::size_t>& read, std::vector<std::size_t>& named) {
    std::vector<std::jthread> requests;
    requests.reserve(p.files.size());
    for (std::size_t i = 0; i < p.files.size(); ++i) {
      requests.emplace_back([&, i] {
        const auto begun = Clock::now();
        const auto answer = tavrel_lib::plugin::handle_plugin_protocol_request(
            *p.db, "/p/" + p.key + "/" + p.files[i], std::nullopt, npm, cache);
        times[i] = std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
        read[i] = answer ? answer->store_reads : 0;
        named[i] = answer ? answer->names_read : 0;
        benchmark::DoNotOptimize(answer);
      });
    }
  };
  if (served == Served::kAgain) {
    std::vector<double> times(p.files.size());
    std::vector<std::size_t> read(p.files.size());
    std::vector<std::size_t> named(p.files.size());
    load(times, read, named);
  }
  for (auto _ : state) {
    if (served == Served::kAfterAWrite) {
      state.PauseTiming();
      // Any record will do: the cache follows the store's count of writes.
      (void)p.db->put("bench_written", std::to_string(++written)).value();
      state.ResumeTiming();
    }
    std::vector<double> times(p.files.size());
    std::vector<std::size_t> read(p.files.size());
    std::vector<std::size_t> named(p.files.size());
    const auto start = Clock::now();
    load(times, read, named);
    whole.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    each.insert(each.end(), times.begin(), times.end());
    for (std::size_t i = 0; i < read.size(); ++i) {
      reads += read[i];
      names += named[i];
      answered += read[i] > 0 ? 1 : 0;
    }
  }
  state.counters["p50_ms"] = percentile(each, 0.50);
  state.counters["p99_ms"] = percentile(each, 0.99);
  state.counters["page_ms"] = percentile(whole, 0.50);
  const auto per_request = [&](std::size_t count) {
    return answered ? static_cast<double>(count) / static_cast<double>(answered) : 0;
  };
  state.counters["store_reads_per_request"] = per_request(reads);
  state.counters["names_read_per_request"] = per_request(names);
  state.counters["answered"] = static_cast<double>(answered) / static_cast<double>(state.iterations());
}

// As the program loads a plug-in's page the first time after any write.
void BM_TwoHundredParallelRequests(benchmark::State& state) { two_hundred_parallel_requests(state, Served::kAfterAWrite); }
BENCHMARK(BM_TwoHundredParallelRequests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_TwoHundredParallelRequestsAgain(benchmark::State& state) { two_hundred_parallel_requests(state, Served::kAgain); }
BENCHMARK(BM_TwoHundredParallelRequestsAgain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_TwoHundredParallelRequestsWithoutCache(benchmark::State& state) {
  two_hundred_parallel_requests(state, Served::kWithoutCache);
}
BENCHMARK(BM_TwoHundredParallelRequestsWithoutCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// A page of `megabytes` MB: markup with root-relative references to
// rewrite every few hundred bytes.
std::string page_of(std::size_t megabytes) {
  std::string page = "<!doctype html><html><head><title>t</title></head><body>";
  const std::string block =
      "<div class=\"row\"><img src=\"/img/a.png\"><a href=\"/pages/next.html\">next</a>"
      "<span>some text of the page that is not a reference at all, repeated</span></div>\n";
  while (page.size() < megabytes * 1024 * 1024) page += block;
  return page + "</body></html>";
}

void BM_InjectBridge(benchmark::State& state) {
  const std::string page = page_of(static_cast<std::size_t>(state.range(0)));
  const std::optional<std::string> payload = R"({"text":"one two"})";
  for (auto _ : state) {
    auto out = tavrel_lib::plugin::inject_plugin_bridge(page, "snippet_id_k", payload, std::string("index.html"));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_InjectBridge)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
