// The pages of the real program as a person meets them, in WebKitGTK on an
// X display of its own (Xvfb), the store a real one on a temporary folder.
// The program is started with a page-timeline request (TAVREL_PAGE_TIMELINE):
// the page reports, through its console into the program's log, the time
// from its navigation start to the first frame that painted a list entry,
// and the frame intervals while it scrolls the list.
// - BM_MainWindowSnippetList: the main window on a library of one group of
//   10,000 snippets (and of 100,000), the group opened with the keyboard;
//   first render timed from that key, the scrolling once all its rows are
//   in; targets: first render < 250 ms, a new frame at every
//   60 Hz refresh while it scrolls (16.7 ms, which the page's
//   whole-millisecond clock reads as 16 or 17): no refresh without one.
//   Each start has folders of its own, so no group is chosen before the key.
// - BM_MainWindowGroupTree: the main window on a library of 100,000
//   groups, its tree drawn as the window opens (its first rows before the
//   whole library) and scrolled once the whole tree is in; first render
//   timed from the page's start; the same targets.
// - BM_ClipboardPanelList: the clipboard panel (opened with its default hot
//   key) on 10,000 history entries, first render timed from the hot key (the
//   page's clock against the system's); targets: first render < 200 ms, a new
//   frame at every refresh.
// - BM_CaptureOverlayHotKey: the capture hot key as a new user has it, on
//   a 1920x1080 display, to the first frame of the overlay that paints the
//   monitor image (the page's clock against the system's); target < 150 ms.
//   Each start also prints the overlay's own report of the image: by which
//   way its pixels came and when they were in and painted.
// - BM_CaptureBackground5K: the same on a 5120x2880 display of its own: the
//   image's load from the capture background route, from the event that
//   announces it to its painted frame; target < 300 ms.
// Each iteration starts the program afresh; the iteration time is the
// first render. Each start also prints the steps the page marked on its way
// to that paint (its script, the back end's readiness, the list's answer),
// so a slow figure says where its time went. A list that never appears is reported as "list not found".
#include <benchmark/benchmark.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include "x11/support/wm_windows.h"
// clang-format on
#include <nlohmann/json.hpp>

#include "library_data.h"
#include "tvl_testing/xvfb_display.h"
#include "temp_store.h"
#include "tvl_db/database.h"
#include "tvl_models/clipboard_config.h"
#include "tvl_models/clipboard_item.h"
#include "tvl_models/config.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/files.h"
#include "tvl_testing/key_chord.h"
#include "tvl_testing/temp_dir.h"
#include "tvl_testing/xtest_user.h"
#include "tvl_testing/xvfb_display.h"

namespace {

using namespace std::chrono_literals;

constexpr char kTimelinePrefix[] = "[page-timeline] ";
constexpr int kEntries = 10'000;
constexpr int kTreeGroups = 100'000;
// The longest list a person is expected to keep in one group.
constexpr int kLongList = 100'000;

// The front end's built files, the bundle the program embeds.
std::uintmax_t bundle_bytes() {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(TVL_FRONTEND_DIST, ec)) {
    if (entry.is_regular_file(ec)) total += entry.file_size(ec);
  }
  return total;
}

// A program on its own folders whose store the benchmark filled.
class Program {
 public:
  Program() {
    std::filesystem::create_directories(dir_.path() / "runtime");
    std::filesystem::permissions(dir_.path() / "runtime", std::filesystem::perms::owner_all);
  }

  std::filesystem::path store() const { return dir_.path() / "data" / "com.tavrel" / "db"; }

  void start(const nlohmann::json& request) {
    output_ = dir_.path() / ("program-" + std::to_string(++starts_) + ".out");
    child_ = std::make_unique<tvl_testing::ChildProcess>(
        std::vector<std::string>{TAVREL_BINARY},
        tvl_testing::ChildProcess::Options{
            .env = {"HOME=" + (dir_.path() / "home").string(), "XDG_DATA_HOME=" + (dir_.path() / "data").string(),
                    "XDG_CONFIG_HOME=" + (dir_.path() / "config").string(),
                    "XDG_RUNTIME_DIR=" + (dir_.path() / "runtime").string(), "LANG=C.UTF-8",
                    "TAVREL_PAGE_TIMELINE=" + request.dump()},
            .output_file = output_.string()});
  }

  bool logged(std::string_view text) const {
    return tvl_testing::read_file(output_).find(text) != std::string::npos;
  }

  // The report of the window `label`, once its page made one.
  std::optional<nlohmann::json> report(const std::string& label, std::chrono::seconds limit) const {
    std::optional<nlohmann::json> found;
    tvl_testing::eventually([&] {
      const std::string out = tvl_testing::read_file(output_);
      for (std::size_t at = out.find(kTimelinePrefix); at != std::string::npos;
           at = out.find(kTimelinePrefix, at + 1)) {
        const auto begin = at + sizeof(kTimelinePrefix) - 1;
        auto parsed = nlohmann::json::parse(out.substr(begin, out.find('\n', begin) - begin), nullptr, false);
        if (parsed.is_object() && parsed.value("window", "") == label) {
          found = std::move(parsed);
          return true;
        }
      }
      return false;
    }, limit);
    return found;
  }

  void stop() {
    if (!child_) return;
    child_->signal(SIGTERM);
    (void)child_->wait_for(60s);
    child_.reset();
  }
  ~Program() { stop(); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  std::string output() const { return tvl_testing::read_file(output_); }

 private:
  tvl_testing::TempDir dir_;
  std::unique_ptr<tvl_testing::ChildProcess> child_;
  std::filesystem::path output_;
  int starts_ = 0;
};

struct Figures {
  std::vector<double> first_ms;
  double frame_mean_ms = 0;
  double frame_p95_ms = 0;
  double frame_max_ms = 0;
  // The scrolling frames of every start that took longer than one 60 Hz
  // refresh, of how many; the refreshes that went by with no new frame.
  int frames_over = 0;
  int refreshes_missed = 0;
  int frames = 0;
  std::string scroll_error;
  // Where the scrolling frames' time went (the page's scroll handlers; the
  // engine's style, layout and painting): the mean of each start's mean,
  // the largest of each start's 95th percentile.
  std::vector<double> script_mean_ms, render_mean_ms;
  double script_p95_ms = 0, render_p95_ms = 0;
};

// Measures one start: what the page reported, or why there is no figure. A
// list shown in answer to the user's press is timed from that press: one the
// page saw itself, else `pressed_at_ms` (the system's clock, ms since 1970)
// when the benchmark pressed a hot key the page never sees.
std::string take(const nlohmann::json& report, Figures& figures, std::optional<double> pressed_at_ms) {
  if (!report["firstPaintMs"].is_number()) return "list not found: " + report.value("first", std::string());
  if (report.contains("afterInputMs")) {
    figures.first_ms.push_back(report["afterInputMs"].get<double>());
  } else if (pressed_at_ms && report.contains("paintedAtMs")) {
    figures.first_ms.push_back(report["paintedAtMs"].get<double>() - *pressed_at_ms);
  } else {
    figures.first_ms.push_back(report["firstPaintMs"].get<double>());
  }
  const auto& scroll = report["scroll"];
  if (scroll.is_object() && scroll.contains("stats")) {
    const auto& stats = scroll["stats"];
    figures.frame_mean_ms = std::max(figures.frame_mean_ms, stats.value("meanMs", 0.0));
    figures.frame_p95_ms = std::max(figures.frame_p95_ms, stats.value("p95Ms", 0.0));
    figures.frame_max_ms = std::max(figures.frame_max_ms, stats.value("maxMs", 0.0));
    figures.frames += stats.value("frames", 0);
    if (report.contains("budget") && report["budget"].is_object()) {
      figures.frames_over += report["budget"].value("framesOver", 0);
      figures.refreshes_missed += report["budget"].value("refreshesMissed", 0);
    }
    if (report.contains("costs") && report["costs"].is_object()) {
      const auto& costs = report["costs"];
      figures.script_mean_ms.push_back(costs["scriptMs"].value("meanMs", 0.0));
      figures.render_mean_ms.push_back(costs["renderMs"].value("meanMs", 0.0));
      figures.script_p95_ms = std::max(figures.script_p95_ms, costs["scriptMs"].value("p95Ms", 0.0));
      figures.render_p95_ms = std::max(figures.render_p95_ms, costs["renderMs"].value("p95Ms", 0.0));
    }
  } else if (scroll.is_object()) {
    figures.scroll_error = scroll.value("error", std::string("no scroll figures"));
  }
  return "";
}

// The middle of `values` (the upper one of two); `values` is not empty.
double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void publish(benchmark::State& state, const Figures& figures, const char* what, double first_target) {
  if (figures.first_ms.empty()) return;
  const double median = median_of(figures.first_ms);
  state.counters["first_render_ms"] = median;
  state.counters["frame_mean_ms"] = figures.frame_mean_ms;
  state.counters["frame_p95_ms"] = figures.frame_p95_ms;
  state.counters["frame_max_ms"] = figures.frame_max_ms;
  state.counters["bundle_bytes"] = static_cast<double>(bundle_bytes());
  state.counters["frames_over_refresh"] = figures.frames_over;
  state.counters["refreshes_missed"] = figures.refreshes_missed;
  // A frame waits for the display's refresh: at 60 Hz every frame that makes
  // it lasts 16.7 ms, which the page's whole-millisecond clock reads as 16 or
  // 17. A frame that starts a few milliseconds after its refresh reads longer
  // and the one after it shorter, with a new frame shown at each refresh all
  // the same: the budget is a new frame at every refresh, and the frames over
  // one refresh are printed beside it.
  // Without a GPU the engine draws the page without compositing, and about
  // one scroll in 400 (of two seconds each, under Xvfb) that drawing sends no
  // new frame for 150–480 ms while the program's main loop is idle and the
  // engine's refresh timer ticks on: such a run shows 10–28 refreshes with no
  // new frame and a maximum of that length, the engine's and not the page's.
  std::printf("%s: first render %.1f ms (median of %zu, target < %.0f ms); scroll frames mean %.1f, p95 %.1f, "
              "max %.1f ms; %d refreshes with no new frame (target 0), %d of %d frames over one 60 Hz refresh%s%s; "
              "front-end bundle %ju bytes\n",
              what, median, figures.first_ms.size(), first_target, figures.frame_mean_ms, figures.frame_p95_ms,
              figures.frame_max_ms, figures.refreshes_missed, figures.frames_over, figures.frames,
              figures.scroll_error.empty() ? "" : ", scrolling: ", figures.scroll_error.c_str(), bundle_bytes());
  if (!figures.script_mean_ms.empty()) {
    const auto mean = [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / v.size(); };
    state.counters["scroll_script_ms"] = mean(figures.script_mean_ms);
    state.counters["scroll_render_ms"] = mean(figures.render_mean_ms);
    std::printf("%s: each scrolling frame: the page's scroll handlers mean %.2f, p95 %.1f ms; the engine's style, "
                "layout and painting mean %.2f, p95 %.1f ms\n",
                what, mean(figures.script_mean_ms), figures.script_p95_ms, mean(figures.render_mean_ms),
                figures.render_p95_ms);
  }
}

// The steps of a report's `steps` object (name: ms), in the order marked.
std::string steps_in_order(const nlohmann::json& steps) {
  std::vector<std::pair<double, std::string>> marked;
  if (steps.is_object()) {
    for (const auto& [name, ms] : steps.items()) {
      if (ms.is_number()) marked.emplace_back(ms.get<double>(), name);
    }
  }
  std::sort(marked.begin(), marked.end());
  std::string text;
  for (const auto& [ms, name] : marked) text += " " + name + " " + std::to_string(std::lround(ms)) + ",";
  return text;
}

// Takes one start's report into `figures`; false (the benchmark stopped
// with the reason printed) when there was none or the list never appeared.
bool record(benchmark::State& state, const std::optional<nlohmann::json>& report, Figures& figures,
            const char* where, std::optional<double> pressed_at_ms = std::nullopt) {
  std::string missing = report ? take(*report, figures, pressed_at_ms) : "no timeline report: the window never opened";
  if (!missing.empty()) {
    std::printf("%s: %s\n", where, missing.c_str());
    state.SkipWithError(missing.c_str());
    return false;
  }
  state.SetIterationTime(figures.first_ms.back() / 1000.0);
  // Where the time went: the steps the page marked on its way to the paint.
  if (report->contains("steps") && (*report)["steps"].is_object()) {
    const std::string steps = steps_in_order((*report)["steps"]);
    std::printf("%s: steps (ms from navigation start):%s painted %.0f\n", where, steps.c_str(),
                (*report)["firstPaintMs"].get<double>());
  }
  if (report->contains("settledMs") && (*report)["settledMs"].is_number()) {
    std::printf("%s: scrolled %.0f ms after the first paint, once its rows were in and the page had settled\n", where,
                (*report)["settledMs"].get<double>());
  }
  // While the rest of the list is taken in: the longest frame from the first
  // paint to the scrolling (the page held in one piece), and when the page
  // marked each step of it.
  if (report->contains("settling") && (*report)["settling"].is_object()) {
    const auto& settling = (*report)["settling"];
    const std::string steps = steps_in_order(settling.value("steps", nlohmann::json::object()));
    std::printf("%s: until it scrolled: longest frame %.0f ms; steps after the paint:%s\n", where,
                settling.value("longestFrameMs", 0.0), steps.c_str());
  }
  // The longest scrolling frame and what held it: the page's own work, the
  // engine's drawing, or nothing on the page's main thread (the main thread
  // free while the frame came late).
  if (report->contains("slowest") && (*report)["slowest"].is_object()) {
    const auto& slowest = (*report)["slowest"];
    std::printf("%s: slowest scrolling frame %.0f ms (frame %d): the page's scroll handlers %.1f ms, the engine's "
                "drawing %.1f ms, the page's main thread held %.0f ms at a stretch\n",
                where, slowest.value("intervalMs", 0.0), slowest.value("frame", 0), slowest.value("scriptMs", 0.0),
                slowest.value("renderMs", 0.0), slowest.value("heldMs", 0.0));
  }
  if (pressed_at_ms && report->contains("paintedAtMs")) {
    const double navigation = (*report)["paintedAtMs"].get<double>() - (*report)["firstPaintMs"].get<double>();
    std::printf("%s: the page's navigation started %.0f ms after the press\n", where, navigation - *pressed_at_ms);
  }
  return true;
}

// The request of window `window` whose list `list` has rows marked with
// `row`: its first painted row, then 120 frames of scrolling it once the
// page has marked the step `after` (its rows all in) and half a second more
// has gone by. A person who opens a long list and scrolls it at once also
// meets the chunks still coming in, but a figure taken then changes with
// how far the chunks got, not with how the list scrolls.
nlohmann::json list_request(const char* window, const std::string& list, const std::string& row,
                            const std::string& after = "") {
  return {{"window", window}, {"first", list + " [" + row + "]"}, {"scroll", list}, {"frames", 120},
          {"timeout", 60'000}, {"after", after}, {"settle", 30}};
}

bool display_ready(benchmark::State& state) {
  if (!tvl_testing::process_display().name().empty()) return true;
  state.SkipWithError("no X display");
  return false;
}

void BM_MainWindowSnippetList(benchmark::State& state) {
  if (!display_ready(state)) return;
  const int entries = static_cast<int>(state.range(0));
  const nlohmann::json request = list_request("main", ".tvl-snippet-list", "data-snippet-key", "snippets-answer");
  tvl_testing::XTestUser user;
  Figures figures;
  for (auto _ : state) {
    // Each start on folders of its own: the page remembers the group chosen,
    // and a program started again would open it before the user asks.
    Program program;
    {
      std::filesystem::create_directories(program.store());
      auto db = bench_store::open_keyless(program.store());
      bench_library::fill_library(*db, {.top_groups = 1, .sub_groups_each = 0, .snippets_per_group = entries,
                                        .files_per_snippet = 1});
    }
    program.start(request);
    // The person waits for the main window to show the library, then opens
    // the group: the first stop of the page is "New group", the next the
    // group itself.
    std::optional<nlohmann::json> report;
    Display* dpy = XOpenDisplay(nullptr);
    ::Window main = 0;
    const bool shown =
        dpy != nullptr &&
        tvl_testing::eventually([&] { return program.logged("[Command] check_accessibility result"); }, 120s) &&
        tvl_testing::eventually([&] {
          main = tvl_x11_test::find_window(dpy, "Tavrel");
          return main != 0 && tvl_x11_test::viewable(dpy, main);
        }, 30s);
    if (shown) {
      tvl_x11_test::activate(dpy, main);
      if (tvl_testing::eventually([&] { return tvl_x11_test::has_focus(dpy, main); }, 30s)) {
        user.tap(XK_Tab);
        user.tap(XK_Tab);
        user.tap(XK_space);
        report = program.report("main", 180s);
      }
    }
    if (dpy != nullptr) XCloseDisplay(dpy);
    program.stop();
    if (!report) {
      std::printf("main window: the window never showed the library or took the keys\n");
      state.SkipWithError("the main window never showed the library or took the keys");
      return;
    }
    if (!record(state, report, figures, "main window")) return;
  }
  const std::string what = "main window, one group of " + std::to_string(entries) + " snippets";
  publish(state, figures, what.c_str(), 250);
}
BENCHMARK(BM_MainWindowSnippetList)->Arg(kEntries)->Arg(kLongList)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MainWindowGroupTree(benchmark::State& state) {
  if (!display_ready(state)) return;
  const nlohmann::json request =
      list_request("main", ".tvl-group-tree-list", "data-group-key", "groups-built");
  Figures figures;
  Program program;
  {
    std::filesystem::create_directories(program.store());
    auto db = bench_store::open_keyless(program.store());
    bench_library::fill_library(*db, {.top_groups = kTreeGroups, .sub_groups_each = 0, .snippets_per_group = 0,
                                      .files_per_snippet = 0});
  }
  for (auto _ : state) {
    // The tree shows as the window opens: timed from the page's start.
    program.start(request);
    const auto report = program.report("main", 180s);
    program.stop();
    if (!record(state, report, figures, "group tree")) return;
  }
  publish(state, figures, "main window, a tree of 100,000 groups", 250);
}
BENCHMARK(BM_MainWindowGroupTree)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ClipboardPanelList(benchmark::State& state) {
  if (!display_ready(state)) return;
  Program program;
  {
    std::filesystem::create_directories(program.store());
    auto db = bench_store::open_keyless(program.store());
    // A user who keeps this many entries has lifted the history's limits;
    // with the defaults the start-up clean-up would leave the newest 500.
    tvl_models::ClipboardConfig limits;
    limits.max_count = 0;
    limits.duration = 0;
    (void)db->set_clipboard_config(limits);
    for (int i = 0; i < kEntries; ++i) {
      (void)db->insert_clipboard_item(tvl_models::ClipboardItem::make(
          "bench-" + std::to_string(i), tvl_models::ClipboardItemType::kText,
          "Copied text number " + std::to_string(i) + ": the meeting moved to Thursday at ten."));
    }
  }
  // The panel's first page is all it reads before the user scrolls to its
  // end: there is no step to wait for, only the settling frames.
  const nlohmann::json request = list_request("clipboard", ".tvl-clipboard-list", "data-clipboard-id");
  tvl_testing::XTestUser user;
  Figures figures;
  std::vector<double> again_ms;
  // The panel's hot key as a new user has it: the settings' default, read
  // from them so that the benchmark presses what the program listens for.
  const std::string notation = tvl_models::Config::defaults().toggle_clipboard_hotkey;
  const auto chord = tvl_testing::chord_of(notation);
  if (!chord) {
    const std::string why = "the clipboard panel's default hot key \"" + notation + "\" names no keys";
    state.SkipWithError(why.c_str());
    return;
  }
  const auto hot_key = [&user, &chord] {
    for (const auto held : chord->held) user.key(held, true);
    const double at = std::chrono::duration<double, std::milli>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
    user.tap(chord->key);
    for (auto held = chord->held.rbegin(); held != chord->held.rend(); ++held) user.key(*held, false);
    return at;
  };
  for (auto _ : state) {
    program.start(request);
    // The user opens the panel with its default hot key once the program
    // has started (its last start-up step, the clipboard index, is built and
    // the main page watches the clipboard), so the figure is the panel's and
    // not the start-up's; a press the program missed is pressed again.
    std::optional<nlohmann::json> report;
    double pressed_at_ms = 0;
    tvl_testing::eventually([&] {
      if (!program.logged("[Setup] Backend ready flag set to true")) return false;
      if (!program.logged("[Setup] Built clipboard index") || !program.logged("[Clipboard] watching the clipboard")) {
        return false;
      }
      pressed_at_ms = hot_key();
      report = program.report("clipboard", 10s);
      return report.has_value();
    }, 120s);
    // Later openings: closed (which hides it) and shown again by its hot
    // key, its page kept loaded with the list painted; timed to the window's
    // showing (polled every 10 ms).
    if (report) {
      if (Display* dpy = XOpenDisplay(nullptr)) {
        const ::Window panel = tvl_x11_test::find_window(dpy, "Clipboard History");
        if (panel != 0 && tvl_x11_test::viewable(dpy, panel)) {
          tvl_x11_test::close_window(dpy, panel);
          if (tvl_testing::eventually([&] { return !tvl_x11_test::viewable(dpy, panel); }, 10s)) {
            const auto start = std::chrono::steady_clock::now();
            (void)hot_key();
            if (tvl_testing::eventually([&] { return tvl_x11_test::viewable(dpy, panel); }, 10s)) {
              again_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
          }
        }
        XCloseDisplay(dpy);
      }
    }
    program.stop();
    // Timed from the hot key: the window is made at its first showing, and
    // its page's start is part of what the user waits for.
    if (!record(state, report, figures, "clipboard panel", pressed_at_ms)) return;
  }
  publish(state, figures, "clipboard panel, 10,000 entries", 200);
  if (!again_ms.empty()) {
    state.counters["shown_again_ms"] = median_of(again_ms);
    std::printf("clipboard panel: shown again by its hot key in %.1f ms (median of %zu; the page kept loaded)\n",
                median_of(again_ms), again_ms.size());
  } else {
    std::printf("clipboard panel: closed, it was not shown again by its hot key\n");
  }
}
BENCHMARK(BM_ClipboardPanelList)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The overlay's report of the image it painted (the "[CapturePerf]
// frontend" line capture_perf_report logs), once it made one.
std::optional<nlohmann::json> background_report(const Program& program, std::chrono::seconds limit) {
  constexpr std::string_view kMark = "[CapturePerf] frontend ";
  std::optional<nlohmann::json> found;
  tvl_testing::eventually([&] {
    const std::string out = program.output();
    const auto at = out.find(kMark);
    if (at == std::string::npos) return false;
    const auto begin = at + kMark.size();
    auto parsed = nlohmann::json::parse(out.substr(begin, out.find('\n', begin) - begin), nullptr, false);
    if (!parsed.is_object()) return false;
    found = std::move(parsed);
    return true;
  }, limit);
  return found;
}

double number_in(const nlohmann::json& report, const char* key) {
  return report.contains(key) && report[key].is_number() ? report[key].get<double>() : -1;
}

// What one start of the capture measured.
struct CaptureFigures {
  std::vector<double> hot_key_ms;
  std::vector<double> fetch_ms, load_ms;
  std::vector<std::string> ways;
};

// One start: the program on the display that is DISPLAY now, the capture
// hot key pressed once it is ready (again while no overlay comes), the
// overlay's paint and its image report taken; the iteration timed from
// the hot key when `from_hot_key`. False with the reason printed when
// either never came.
bool capture_once(benchmark::State& state, CaptureFigures& figures, const char* where, bool from_hot_key) {
  const nlohmann::json request = {{"window", "capture"}, {"first", ".tvl-capture[data-background=\"shown\"]"},
                                  {"timeout", 600'000}};
  const auto chord = tvl_testing::chord_of(tvl_models::Config::defaults().capture_hotkey);
  if (!chord) {
    state.SkipWithError("the capture's default hot key names no keys");
    return false;
  }
  tvl_testing::XTestUser user;
  const auto hot_key = [&] {
    for (const auto held : chord->held) user.key(held, true);
    const double at =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    user.tap(chord->key);
    for (auto held = chord->held.rbegin(); held != chord->held.rend(); ++held) user.key(*held, false);
    return at;
  };
  Program program;
  program.start(request);
  std::optional<nlohmann::json> report;
  double pressed_at_ms = 0;
  // A person presses the key once the program is up: its hot keys taken,
  // the background route listening, the overlay made ahead of the first
  // capture and its page loaded.
  const bool up = tvl_testing::eventually([&] {
    return program.logged("[Setup] Backend ready flag set to true") &&
           program.logged("[Hotkey] Global hotkeys initialized") && program.logged("[Capture] bg http listening");
  }, 120s);
  if (up) {
    std::this_thread::sleep_for(3s);
    tvl_testing::eventually([&] {
      pressed_at_ms = hot_key();
      report = program.report("capture", 10s);
      return report.has_value();
    }, 60s);
  }
  const auto image = report ? background_report(program, 10s) : std::nullopt;
  program.stop();
  if (!report || !report->contains("paintedAtMs")) {
    std::printf("%s: the overlay never painted the monitor image\n", where);
    state.SkipWithError("the overlay never painted the monitor image");
    return false;
  }
  const double painted = (*report)["paintedAtMs"].get<double>() - pressed_at_ms;
  figures.hot_key_ms.push_back(painted);
  if (from_hot_key) state.SetIterationTime(painted / 1000.0);
  if (report->contains("steps") && (*report)["steps"].is_object()) {
    std::printf("%s: steps (ms from the page's navigation start):%s painted %.0f\n", where,
                steps_in_order((*report)["steps"]).c_str(), (*report)["firstPaintMs"].get<double>());
  }
  if (image) {
    figures.fetch_ms.push_back(number_in(*image, "fetchMs"));
    figures.load_ms.push_back(number_in(*image, "loadMs"));
    figures.ways.push_back(image->value("way", std::string("?")));
    std::printf("%s: hot key to painted %.1f ms; the image: by %s, announced to its pixels in %.0f ms, to painted "
                "%.0f ms, sent by the back end to painted %.0f ms\n",
                where, painted, figures.ways.back().c_str(), figures.fetch_ms.back(), figures.load_ms.back(),
                number_in(*image, "totalMs"));
  } else {
    std::printf("%s: hot key to painted %.1f ms; the overlay sent no report of its image\n", where, painted);
  }
  return true;
}

std::string ways_of(const std::vector<std::string>& ways) {
  std::string text;
  for (const auto& way : ways) text += (text.empty() ? "" : ", ") + way;
  return text;
}

void BM_CaptureOverlayHotKey(benchmark::State& state) {
  if (!display_ready(state)) return;
  CaptureFigures figures;
  for (auto _ : state) {
    if (!capture_once(state, figures, "capture overlay 1920x1080", true)) return;
  }
  const double median = median_of(figures.hot_key_ms);
  state.counters["hot_key_to_painted_ms"] = median;
  std::printf("capture overlay 1920x1080: hot key to the first painted frame %.1f ms (median of %zu, target < 150 ms); "
              "the image by %s\n",
              median, figures.hot_key_ms.size(), ways_of(figures.ways).c_str());
}
BENCHMARK(BM_CaptureOverlayHotKey)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CaptureBackground5K(benchmark::State& state) {
  // A display of its own, the size of a 5K monitor; the benchmark's own
  // display is given back when it stops.
  tvl_testing::XvfbDisplay display;
  std::string error;
  if (!display.start({.width = 5120, .height = 2880}, &error)) {
    std::printf("capture background 5120x2880: no display: %s\n", error.c_str());
    state.SkipWithError("no 5120x2880 display");
    return;
  }
  CaptureFigures figures;
  for (auto _ : state) {
    if (!capture_once(state, figures, "capture background 5120x2880", false)) return;
    if (figures.load_ms.empty() || figures.load_ms.back() < 0) {
      state.SkipWithError("the overlay reported no load time");
      return;
    }
    state.SetIterationTime(figures.load_ms.back() / 1000.0);
  }
  const double load = median_of(figures.load_ms);
  state.counters["load_ms"] = load;
  state.counters["fetch_ms"] = median_of(figures.fetch_ms);
  state.counters["hot_key_to_painted_ms"] = median_of(figures.hot_key_ms);
  std::printf("capture background 5120x2880: announced to painted %.1f ms (median of %zu, target < 300 ms), its "
              "pixels in after %.1f ms, by %s; hot key to painted %.1f ms\n",
              load, figures.load_ms.size(), median_of(figures.fetch_ms), ways_of(figures.ways).c_str(),
              median_of(figures.hot_key_ms));
}
BENCHMARK(BM_CaptureBackground5K)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
