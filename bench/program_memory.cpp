// The real program's memory on a large library, as a person who starts it
// from a shell meets it: a home seeded by this process with 1,000, 10,000
// and 100,000 snippets (two files each) and 10,000 or 100,000 clipboard
// items, then the program started on it as a child process, headless and,
// at 10,000 snippets, on an X display of its own (Xvfb; the main process,
// the web engine's page processes beside it apart). The child's
// /proc/<pid>/status (VmRSS, RssAnon, RssFile) and smaps_rollup (Pss, the
// private pages) are read when it logs "ready", 1 s and 5 s after, and 1 s
// after its first builds (the trigger list, the clipboard index) have
// logged their end. Then the program is used as a person's other programs
// use it: the snippet list asked three times of the local API, and a
// search through the MCP server's `search_snippets`, each read 2 s after
// (the hand-backs after large answers wait for them to stop), and once
// more 12 s after the search (the library search lets go of what it made
// once searches have stopped for 10 s), with the peak (VmHWM) at the end.
// On X11 the main window lists the library on its own at start, which the
// readings after "ready" meet. Goals, at every reading from 1 s after
// "ready" on: VmRSS <= 100 MiB at 10,000 snippets headless, <= 250 MiB at
// 100,000; the main process on X11 <= 200 MiB at 10,000 and <= 300 MiB at
// 100,000.
//
// Beside the X11 rows, their reference: the toolkit alone
// (web_view_floor.cpp: GTK and the web engine set up as the shell sets
// them up, one window of the main window's size showing a page that calls
// its process, nothing of the program), started on the same display before
// each counted start and read 1 s and 5 s after its "ready". The X11 figure
// less it is the program's own share there, to be set beside headless.
//
// The first start on a home is not counted: it migrates a store the
// program never ran on and keeps its trigger table, as every later start
// of a person's finds it. The counters are the means of the counted
// starts; the table printed at the end gives each figure's range.

#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "library_data.h"
#include "memory.h"
#include "targets.h"
#include "temp_store.h"
#include "wrk.h"
#include "tvl_models/clipboard_config.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/files.h"
#include "tvl_testing/ports.h"
#include "tvl_testing/temp_dir.h"
#include "tvl_testing/xvfb_display.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kReady = "[Setup] Backend ready flag set to true";
constexpr std::string_view kTriggersBuilt = "[Setup] Triggers initialized successfully";
constexpr std::string_view kClipboardIndexed = "[Setup] Built clipboard index with";

using bench_memory::proc_fields_mib;

// One reading of a process's memory, in MiB.
struct Reading {
  double rss = 0;
  double anon = 0;
  double file = 0;
  double pss = 0;
  double private_pages = 0;
  double children_rss = 0;  // the processes it started (the web engine's)
  double peak = 0;          // VmHWM: the most it held so far
};

double children_rss(pid_t pid) {
  double total = 0;
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = 0;
  while (children >> child) {
    total += proc_fields_mib("/proc/" + std::to_string(child) + "/status")["VmRSS"] + children_rss(child);
  }
  return total;
}

// The resident pages of each mapped file (and of the anonymous maps, the
// heap's among them), largest first: where a figure goes.
std::vector<std::pair<double, std::string>> resident_by_map(pid_t pid) {
  std::map<std::string, double> by_path;
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::string line;
  std::string path;
  while (std::getline(smaps, line)) {
    if (line.starts_with("Rss:")) {
      by_path[path] += std::stod(line.substr(4)) / 1024.0;
    } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      // "start-end perms offset dev inode [path]"
      std::istringstream fields(line);
      std::string skip;
      for (int i = 0; i < 5; ++i) fields >> skip;
      // A map without a path ends the line there: the read then fails and
      // would leave the previous map's path in place.
      path.clear();
      std::getline(fields >> std::ws, path);
      if (path.empty()) path = "[anonymous]";
    }
  }
  std::vector<std::pair<double, std::string>> sorted;
  for (auto& [name, mib] : by_path) sorted.emplace_back(mib, name);
  std::sort(sorted.rbegin(), sorted.rend());
  return sorted;
}

// The resident maps summed by what holds them: the GL drivers (Mesa and the
// LLVM its software renderer runs), X shared memory (the window surfaces'
// uploads), the web engine's libraries, the store's pages, the program's
// binary, the other libraries and files, and the anonymous memory (the
// heaps of the program, the toolkit and the web engine).
std::vector<std::pair<std::string, double>> resident_by_holder(const std::vector<std::pair<double, std::string>>& maps) {
  constexpr std::pair<const char*, const char*> kHolders[] = {
      {"GL drivers", "/dri/"}, {"GL drivers", "libLLVM"}, {"GL drivers", "_mesa"}, {"GL drivers", "libgallium"},
      {"X shared memory", "/SYSV"}, {"web engine", "libwebkit2gtk"}, {"web engine", "libjavascriptcoregtk"},
      {"store pages", ".mdb"}, {"the program", "tavrel"}, {"anonymous", "["}};
  std::vector<std::pair<std::string, double>> sums;
  auto add = [&](const std::string& holder, double mib) {
    auto it = std::find_if(sums.begin(), sums.end(), [&](const auto& s) { return s.first == holder; });
    if (it == sums.end()) {
      sums.emplace_back(holder, mib);
    } else {
      it->second += mib;
    }
  };
  for (const auto& [mib, path] : maps) {
    const auto* holder = std::find_if(std::begin(kHolders), std::end(kHolders),
                                      [&](const auto& h) { return path.find(h.second) != std::string::npos; });
    add(holder != std::end(kHolders) ? holder->first : "other libraries and files", mib);
  }
  std::sort(sums.begin(), sums.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return sums;
}

// The maps whose resident pages differ most between the readings at 1 s
// and at 5 s after "ready": what the program holds only for a while.
void print_map_changes(const std::vector<std::pair<double, std::string>>& at_1s,
                       const std::vector<std::pair<double, std::string>>& at_5s, bool x11) {
  std::map<std::string, std::pair<double, double>> both;
  for (const auto& [mib, path] : at_1s) both[path].first = mib;
  for (const auto& [mib, path] : at_5s) both[path].second = mib;
  std::vector<std::tuple<double, double, double, std::string>> changes;
  for (const auto& [path, mibs] : both) {
    changes.emplace_back(std::abs(mibs.first - mibs.second), mibs.first, mibs.second, path);
  }
  std::sort(changes.rbegin(), changes.rend());
  std::printf("Resident by map, %s, first counted start, 1 s and 5 s after ready, largest changes (MiB):\n",
              x11 ? "X11" : "headless");
  for (std::size_t i = 0; i < std::min<std::size_t>(changes.size(), 12); ++i) {
    const auto& [change, first, second, path] = changes[i];
    if (change < 0.05) break;
    std::printf("  %8.1f %8.1f  %s\n", first, second, path.c_str());
  }
  std::fflush(stdout);
}

// The largest resident maps of `pid` and their sums by holder, with `when`.
void print_largest_maps(pid_t pid, bool x11, const char* when) {
  std::printf("Resident by map, %s, first counted start, %s (MiB):\n", x11 ? "X11" : "headless", when);
  const auto maps = resident_by_map(pid);
  for (std::size_t i = 0; i < std::min<std::size_t>(maps.size(), 12); ++i) {
    std::printf("  %8.1f  %s\n", maps[i].first, maps[i].second.c_str());
  }
  std::printf("  by holder:");
  for (const auto& [holder, mib] : resident_by_holder(maps)) std::printf("  %s %.1f", holder.c_str(), mib);
  std::printf("\n");
  std::fflush(stdout);
}

Reading read_memory(pid_t pid) {
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  auto status = proc_fields_mib(proc / "status");
  auto rollup = proc_fields_mib(proc / "smaps_rollup");
  return {.rss = status["VmRSS"],
          .anon = status["RssAnon"],
          .file = status["RssFile"],
          .pss = rollup["Pss"],
          .private_pages = rollup["Private_Clean"] + rollup["Private_Dirty"],
          .children_rss = children_rss(pid),
          .peak = status["VmHWM"]};
}

// A home with the program's folders, its store filled by this process and
// closed before the program starts.
class Home {
 public:
  Home(int snippets, int clipboard_items) {
    std::filesystem::create_directories(dir_.path() / "runtime");
    std::filesystem::permissions(dir_.path() / "runtime", std::filesystem::perms::owner_all);
    const auto store = dir_.path() / "data" / "com.tavrel" / "db";
    std::filesystem::create_directories(store);
    auto db = bench_store::open_keyless(store);
    // No item ages or overflows out of the history between the starts.
    tvl_models::ClipboardConfig limits;
    limits.max_count = 0;
    limits.duration = 0;
    db->set_clipboard_config(limits).value();
    bench_library::fill_library(*db, bench_library::Shape{.top_groups = snippets / 100});
    bench_library::fill_clipboard(*db, clipboard_items);
    auto config = db->get_config().value();
    config.local_api_enabled = true;
    config.local_api_port = api_port_;
    config.mcp_server_enabled = true;
    config.mcp_server_port = mcp_port_;
    db->set_config(config).value();
  }

  // The snippet list of the local API, and a search through the MCP
  // server, as other programs ask for them: an error, empty when answered.
  std::string list_through_api() const {
    const std::string url = "http://127.0.0.1:" + std::to_string(api_port_) + "/api/snippets";
    const std::string answered = bench_load::run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", url});
    return answered == "200" ? std::string() : "the snippet list answered \"" + answered + "\"";
  }
  std::string search_through_mcp() const {
    const std::string url = "http://127.0.0.1:" + std::to_string(mcp_port_) + "/mcp";
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)"
                             R"({"name":"search_snippets","arguments":{"query":"number 12","limit":20}}})";
    const std::string answered = bench_load::run(
        {"curl", "-s", "-H", "Content-Type: application/json", "-H", "Accept: application/json, text/event-stream",
         "--data-binary", body, url});
    return answered.find("\"result\"") != std::string::npos ? std::string()
                                                            : "the search answered \"" + answered.substr(0, 300) + "\"";
  }

  std::vector<std::string> env(bool x11) const {
    std::vector<std::string> env = {"HOME=" + (dir_.path() / "home").string(),
                                    "XDG_DATA_HOME=" + (dir_.path() / "data").string(),
                                    "XDG_CONFIG_HOME=" + (dir_.path() / "config").string(),
                                    "XDG_RUNTIME_DIR=" + (dir_.path() / "runtime").string(), "LANG=C.UTF-8"};
    if (!x11) env.emplace_back("DISPLAY=");
    return env;
  }
  std::filesystem::path output(int start) const { return dir_.path() / ("start-" + std::to_string(start) + ".out"); }

 private:
  tvl_testing::TempDir dir_;
  std::uint16_t api_port_ = tvl_testing::free_loopback_port();
  std::uint16_t mcp_port_ = tvl_testing::free_loopback_port();
};

// The readings of one start, in the order taken; empty with `error` set
// when the program did not get there.
constexpr const char* kPhases[] = {"ready",          "1 s",          "5 s",          "built + 1 s",
                                   "API list + 2 s", "search + 2 s", "search + 12 s"};
constexpr std::size_t kPhaseCount = std::size(kPhases);
struct Start {
  std::vector<Reading> readings;
  double built_after_ready_ms = 0;
  std::string error;
};

bool logged(const std::filesystem::path& output, std::string_view text) {
  return tvl_testing::read_file(output).find(text) != std::string::npos;
}

// The toolkit alone on this display and on the program's home (where the
// web engine keeps its files), read at its "ready", 1 s and 5 s after, as
// the program is.
Start floor_once(const Home& home, int number) {
  const auto output = home.output(number).string() + ".toolkit";
  // Its web engine on the C library's heap, as the shell loads the
  // program's (its page processes inherit that too, unlike the program's:
  // only this process is read).
  auto env = home.env(true);
  env.emplace_back("Malloc=1");
  tvl_testing::ChildProcess floor({TVL_WEB_VIEW_FLOOR}, {.env = env, .output_file = output});
  Start start;
  if (!tvl_testing::eventually([&] { return logged(output, "ready"); }, 60s)) {
    start.error = "the toolkit alone showed no page: " + tvl_testing::read_file(output).substr(0, 2000);
    return start;
  }
  const auto at_ready = Clock::now();
  start.readings.push_back(read_memory(floor.pid()));
  std::this_thread::sleep_until(at_ready + 1s);
  start.readings.push_back(read_memory(floor.pid()));
  std::this_thread::sleep_until(at_ready + 5s);
  start.readings.push_back(read_memory(floor.pid()));
  if (number == 1) print_largest_maps(floor.pid(), true, "the toolkit alone, 5 s after its ready");
  floor.signal(SIGTERM);
  if (!floor.wait_for(30s)) start.error = "the toolkit alone did not end after SIGTERM";
  return start;
}

Start start_once(const Home& home, int number, bool x11) {
  const auto output = home.output(number);
  // Another build of the program (the one before a change, for figures of
  // both in one sitting) through TAVREL_PROGRAM.
  const char* other = std::getenv("TAVREL_PROGRAM");
  tvl_testing::ChildProcess program({other != nullptr && *other != '\0' ? other : TAVREL_BINARY},
                                    {.env = home.env(x11), .output_file = output.string()});
  Start start;
  if (!tvl_testing::eventually([&] { return logged(output, kReady); }, 120s)) {
    start.error = "the program logged no \"ready\": " + tvl_testing::read_file(output).substr(0, 2000);
    return start;
  }
  const auto at_ready = Clock::now();
  start.readings.push_back(read_memory(program.pid()));
  std::this_thread::sleep_until(at_ready + 1s);
  start.readings.push_back(read_memory(program.pid()));
  std::vector<std::pair<double, std::string>> maps_at_1s;
  if (number == 1) maps_at_1s = resident_by_map(program.pid());
  std::this_thread::sleep_until(at_ready + 5s);
  start.readings.push_back(read_memory(program.pid()));
  if (number == 1) print_map_changes(maps_at_1s, resident_by_map(program.pid()), x11);
  if (!tvl_testing::eventually([&] { return logged(output, kTriggersBuilt) && logged(output, kClipboardIndexed); },
                               300s)) {
    start.error = "the first builds did not end";
    return start;
  }
  start.built_after_ready_ms = std::chrono::duration<double, std::milli>(Clock::now() - at_ready).count();
  std::this_thread::sleep_for(1s);
  start.readings.push_back(read_memory(program.pid()));
  if (number == 1) {
    print_largest_maps(program.pid(), x11, "1 s after its builds");
  }
  for (int i = 0; i < 3 && start.error.empty(); ++i) start.error = home.list_through_api();
  if (!start.error.empty()) return start;
  std::this_thread::sleep_for(2s);
  start.readings.push_back(read_memory(program.pid()));
  if (number == 1) print_largest_maps(program.pid(), x11, "after the API's list");
  start.error = home.search_through_mcp();
  if (!start.error.empty()) return start;
  std::this_thread::sleep_for(2s);
  start.readings.push_back(read_memory(program.pid()));
  if (number == 1) print_largest_maps(program.pid(), x11, "2 s after the search");
  std::this_thread::sleep_for(10s);
  start.readings.push_back(read_memory(program.pid()));
  program.signal(SIGTERM);
  if (!program.wait_for(60s)) start.error = "the program did not end after SIGTERM";
  return start;
}

// Every measured start of each benchmark, printed side by side at exit.
struct Runs {
  std::vector<std::pair<std::string, std::vector<Start>>> by_case;

  ~Runs() {
    if (by_case.empty()) return;
    std::printf("\nThe program's memory (MiB, min-max of the counted starts; the web engine's processes apart)\n");
    std::printf("%-26s %-15s %-13s %-13s %-13s %-13s %-13s %-13s %-13s\n", "case", "when", "VmRSS", "RssAnon",
                "RssFile", "Pss", "private", "children", "peak");
    for (const auto& [name, starts] : by_case) {
      for (std::size_t p = 0; p < kPhaseCount; ++p) {
        if (std::ranges::none_of(starts, [&](const Start& s) { return s.readings.size() > p; })) break;
        auto range = [&](double Reading::*field) {
          double low = 1e18;
          double high = 0;
          for (const auto& s : starts) {
            if (s.readings.size() <= p) continue;
            low = std::min(low, s.readings[p].*field);
            high = std::max(high, s.readings[p].*field);
          }
          char text[32];
          std::snprintf(text, sizeof text, "%.0f-%.0f", high == 0 ? 0 : low, high);
          return std::string(text);
        };
        std::printf("%-26s %-15s %-13s %-13s %-13s %-13s %-13s %-13s %-13s\n", p == 0 ? name.c_str() : "",
                    kPhases[p], range(&Reading::rss).c_str(), range(&Reading::anon).c_str(),
                    range(&Reading::file).c_str(), range(&Reading::pss).c_str(),
                    range(&Reading::private_pages).c_str(), range(&Reading::children_rss).c_str(),
                    range(&Reading::peak).c_str());
      }
    }
    std::fflush(stdout);
  }
};
Runs& runs() {
  static Runs all;
  return all;
}

void measure(benchmark::State& state, const std::string& name, bool x11, double most_mib) {
  const int snippets = static_cast<int>(state.range(0));
  const int clipboard_items = snippets >= 100'000 ? 100'000 : 10'000;
  const Home home(snippets, clipboard_items);
  int number = 0;
  if (const auto first = start_once(home, number++, x11); !first.error.empty()) {
    state.SkipWithError(first.error.c_str());
    return;
  }
  std::vector<Start> starts;
  std::vector<Start> floors;
  for (auto _ : state) {
    if (x11) {
      auto floor = floor_once(home, number);
      if (!floor.error.empty()) {
        state.SkipWithError(floor.error.c_str());
        return;
      }
      floors.push_back(std::move(floor));
    }
    auto start = start_once(home, number++, x11);
    if (!start.error.empty()) {
      state.SkipWithError(start.error.c_str());
      return;
    }
    starts.push_back(std::move(start));
  }
  auto mean_of = [](const std::vector<Start>& of, std::size_t phase, double Reading::*field) {
    double total = 0;
    for (const auto& s : of) total += s.readings[phase].*field;
    return total / static_cast<double>(of.size());
  };
  auto mean = [&](std::size_t phase, double Reading::*field) { return mean_of(starts, phase, field); };
  state.counters["rss_ready_MiB"] = mean(0, &Reading::rss);
  state.counters["rss_1s_MiB"] = mean(1, &Reading::rss);
  state.counters["rss_5s_MiB"] = mean(2, &Reading::rss);
  state.counters["rss_built_MiB"] = mean(3, &Reading::rss);
  state.counters["rss_api_list_MiB"] = mean(4, &Reading::rss);
  state.counters["rss_search_MiB"] = mean(5, &Reading::rss);
  state.counters["rss_search_quiet_MiB"] = mean(6, &Reading::rss);
  state.counters["peak_MiB"] = mean(6, &Reading::peak);
  state.counters["anon_5s_MiB"] = mean(2, &Reading::anon);
  state.counters["file_5s_MiB"] = mean(2, &Reading::file);
  double built_ms = 0;
  for (const auto& s : starts) built_ms += s.built_after_ready_ms;
  state.counters["built_after_ready_ms"] = built_ms / static_cast<double>(starts.size());
  if (!floors.empty()) {
    // The toolkit's share, and what is left of the figures without it.
    const double floor = mean_of(floors, 2, &Reading::rss);
    state.counters["toolkit_5s_MiB"] = floor;
    state.counters["own_5s_MiB"] = mean(2, &Reading::rss) - floor;
    state.counters["own_search_MiB"] = mean(5, &Reading::rss) - floor;
  }
  double worst = 0;
  for (std::size_t phase = 1; phase < kPhaseCount; ++phase) worst = std::max(worst, mean(phase, &Reading::rss));
  state.SetLabel(bench_targets::verdict("VmRSS from 1 s after ready, after use too", worst, most_mib, "MiB"));
  runs().by_case.emplace_back(name + " " + std::to_string(snippets / 1000) + "k/" +
                                  std::to_string(clipboard_items / 1000) + "k clip",
                              std::move(starts));
  if (!floors.empty()) runs().by_case.emplace_back("  the toolkit alone", std::move(floors));
}

void BM_ProgramMemoryHeadless(benchmark::State& state) {
  measure(state, "headless", false, state.range(0) <= 10'000 ? 100 : 250);
}
BENCHMARK(BM_ProgramMemoryHeadless)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kSecond)
    ->Iterations(3);

void BM_ProgramMemoryX11(benchmark::State& state) {
  tvl_testing::XvfbDisplay display;
  std::string error;
  if (!display.start(tvl_testing::XvfbDisplay::Options{}, &error)) {
    state.SkipWithError(("cannot start Xvfb: " + error).c_str());
    return;
  }
  measure(state, "X11 main process", true, state.range(0) <= 10'000 ? 200 : 300);
}
BENCHMARK(BM_ProgramMemoryX11)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
