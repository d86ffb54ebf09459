// One typed key (its press and its release) through the listener's routing,
// the abbreviation detector and trigger evaluation, as the program runs
// them: the key's events to the main window's page (made only when the page
// listens for them), the inline search's look at the buffer after it
// (switched on), and the evaluator, which reads the
// settings and the trigger list from a real store on a temporary folder,
// holding 20,000 or 100,000 triggers.
//
// Every key is timed on its own; each run reports the median and the 99th
// percentile per key ("median_us", "p99_us"), and the benchmark's median
// over its repetitions is the figure to read. The target: a median of at
// most 1 µs and a 99th percentile of at most 5 µs, the same at both sizes.
//   Prose         ordinary typing that matches nothing, the buffer full;
//   ProsePageListening  the same with the main window's page listening for
//                 the key's label and the buffer, each sent to it as JSON;
//   Abbreviation  prose words with an abbreviation of the library typed
//                 between them, each expanding; "match_median_us" is the
//                 median of the keys that expanded.
//   Lookup        the part of a key that the library's size could change,
//                 alone (no settings read, so its figure shows): the
//                 detector and the lookup of the buffer's abbreviations in
//                 the index over the store's trigger snapshot, each entry
//                 found checked by the matching rules, for prose.
//   LookupBuild   building that index over the store's trigger snapshot,
//                 as it is built ahead at start and after every rebuild of
//                 the list (a key press that meets a new list before it is
//                 ready waits for it): the wall time of one build, and the
//                 heap the index holds once built ("heap_MiB", the
//                 allocator's bytes in use with the index alive over those
//                 without it; the entries are the store's and not counted).
//   LookupBuildLowerCase  the same over a library whose abbreviations are
//                 all their own lower-case forms and name no case mode.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "inline_search.h"
#include "keyhook/event.h"
#include "library_data.h"
#include "memory.h"
#include "realistic_settings.h"
#include "shell/app.h"
#include "shell/headless_window.h"
#include "listener.h"
#include "trigger.h"
#include "temp_store.h"
#include "tvl_db/database.h"
#include "tvl_trigger/detector.h"
#include "tvl_trigger/trigger_index.h"

namespace {

using namespace tavrel_lib::keyboard;
using Clock = std::chrono::steady_clock;

constexpr double kMostMedianUs = 1;
constexpr double kMostP99Us = 5;
constexpr std::string_view kTarget = "target: median <= 1 us, p99 <= 5 us (met = 1: both within)";
constexpr int kSnippetsPerGroup = 10;
constexpr int kFilesPerSnippet = 2;

// The settings as a user who syncs and uses the assistant keeps them (the
// shared realistic record, credentials and all), with the matching options
// this benchmark types against.
void store_settings(tvl_db::Database& db) {
  tvl_models::Config c = bench_settings::realistic_settings();
  c.enable_shortcut = true;
  c.trigger_match_type = "right";
  c.adaptive_case = true;
  c.word_boundary = true;
  c.trigger_keys = {"spacebar"};
  (void)db.set_config(c);
}

std::size_t pick(std::mt19937& random, std::size_t n) {
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
}

void group_as_users_keep_one(tvl_models::Group& group, std::mt19937& random) {
  static const std::vector<std::string> prefixes = {";", "//", ":", "x-", ""};
  group.prefix = prefixes[pick(random, prefixes.size())];
  if (pick(random, 3) == 0) {
    group.enable_need_trigger_key = true;
    group.trigger_keys = std::vector<std::string>{"spacebar"};
  }
  if (pick(random, 7) == 0) group.expand_when = "any";
}

void file_as_users_keep_one(tvl_models::File& file, const bench_library::Place& at,
                            const tvl_models::Snippet& snippet, std::mt19937& random) {
  static const std::string characters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  file.filename = "file" + std::to_string(at.file_in_snippet) + ".txt";
  file.content = "The content of " + snippet.description;
  file.env = "plain";
  if (at.group.prefix.empty()) {
    for (std::size_t c = 5 + pick(random, 8); c > 0; --c) file.abbr += letters[pick(random, letters.size())];
  } else {
    for (std::size_t c = 2 + pick(random, 7); c > 0; --c) file.abbr += characters[pick(random, characters.size())];
  }
  if (pick(random, 5) == 0) file.abbr_match = pick(random, 2) == 0 ? "strict" : "ignore";
  if (pick(random, 10) == 0) file.expand_in = tvl_models::ExpandIn{"-", {"xterm"}};
}

// A library as users keep one: groups of ten snippets with two files each;
// most groups put a marker prefix before short abbreviations of letters and
// digits, the others hold plain words of 5 to 12 letters, so that ordinary
// prose rarely expands. A third of the groups need the space bar, some
// have a boundary rule of their own; some files a case mode or a scope.
// Its `triggers` files are in groups directly under the root.
bench_library::Shape library_of(int triggers) {
  return {.top_groups = triggers / (kSnippetsPerGroup * kFilesPerSnippet),
          .sub_groups_each = 0,
          .snippets_per_group = kSnippetsPerGroup,
          .files_per_snippet = kFilesPerSnippet,
          .seed = 42,
          .group = group_as_users_keep_one,
          .description = bench_library::placed_description,
          .file = file_as_users_keep_one};
}

// A library whose abbreviations are all their own lower-case forms, with
// no case mode of their own ("s<snippet>_<file>" behind ";"): the lookup
// then needs no lower-case table apart.
bench_library::Shape lower_case_library_of(int triggers) {
  return {.top_groups = triggers / (kSnippetsPerGroup * kFilesPerSnippet),
          .sub_groups_each = 0,
          .snippets_per_group = kSnippetsPerGroup,
          .files_per_snippet = kFilesPerSnippet,
          .seed = 42};
}

struct Store : bench_store::TempStore {
  explicit Store(const bench_library::Shape& shape) : TempStore("keys") {
    store_settings(*db);
    bench_library::fill_library(*db, shape);
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
};

// One store per size and shape, made on first use and kept for every
// repetition.
Store& store_of(int triggers, bool lower_case = false) {
  static std::map<std::pair<int, bool>, std::unique_ptr<Store>> stores;
  auto& store = stores[{triggers, lower_case}];
  if (!store) store = std::make_unique<Store>(lower_case ? lower_case_library_of(triggers) : library_of(triggers));
  return *store;
}

std::optional<keyhook::HookKey> key_typing(char c) {
  if (c == ' ') return keyhook::HookKey(keyhook::Key::Space);
  for (int k = 0; k < static_cast<int>(keyhook::kKeyCount) - 2; ++k) {
    const keyhook::HookKey key(static_cast<keyhook::Key>(k));
    if (keyhook::key_char(key, false) == c) return key;
  }
  return std::nullopt;
}

std::vector<keyhook::HookKey> keys_typing(std::string_view text) {
  std::vector<keyhook::HookKey> keys;
  for (const char c : text) {
    if (const auto key = key_typing(c)) keys.push_back(*key);
  }
  return keys;
}

constexpr std::string_view kProse =
    "the quick brown fox jumps over the lazy dog while we write a longer note about "
    "the weekly meeting and the plans for next quarter ";

// Prose with, after every few words, " <abbreviation>" (and a space when
// the entry needs it) for entries of the library that plain keys can type
// and that expand everywhere.
std::vector<keyhook::HookKey> keys_with_abbreviations(const tvl_trigger::TriggerList& list,
                                                      std::size_t& abbreviations) {
  std::string text;
  abbreviations = 0;
  std::size_t word = 0;
  std::size_t next_entry = 0;
  for (std::size_t i = 0; i < kProse.size(); ++i) {
    text += kProse[i];
    if (kProse[i] != ' ' || ++word % 4 != 0) continue;
    for (; next_entry < list->size(); ++next_entry) {
      const auto& entry = (*list)[next_entry];
      const bool typeable = std::ranges::all_of(entry.abbr_prefix(), [](char c) {
        return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
               c == ';' || c == '/' || c == '-';
      });
      if (!typeable || entry.expand_in().type != "*" || entry.abbr_match() == "strict") continue;
      text += entry.abbr_prefix();
      if (entry.effective_enable_trigger_key()) text += ' ';
      ++abbreviations;
      next_entry += 97;  // spread over the list
      break;
    }
  }
  return keys_typing(text);
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

void run_keys(benchmark::State& state, const std::vector<keyhook::HookKey>& keys, Store& store,
              bool page_listens = false) {
  listener::ListenerState listener_state;
  std::size_t expansions = 0;
  trigger::TriggerEvaluator evaluator(
      listener_state, trigger::TriggerPorts{.send_action = [&](executor::ExecutorAction) { ++expansions; }});
  evaluator.set_db_instance(trigger::database_source(store.db));
  evaluator.prepare(store.db->get_triggers());
  listener::EventRouter router(listener_state, evaluator, [](executor::ExecutorAction) {});
  // The key's label and the buffer go to the main window's page, as the
  // program sends them. The window stands for the GTK one, whose page takes
  // only the events it listens for: the main page of the front end listens
  // for neither, so nothing is made for it, unless `page_listens`, when the
  // headless window keeps both where the GTK one posts them to its page's
  // loop.
  shell::App app(shell::make_headless_backend(), tvl_runtime::global());
  const auto main_window = app.create_window({.label = "main"});
  const auto headless = main_window ? std::dynamic_pointer_cast<shell::HeadlessWindow>(*main_window) : nullptr;
  if (!headless) {
    state.SkipWithError("no main window");
    return;
  }
  headless->set_hears_only_listened(true);
  if (page_listens) {
    app.page_listens("main", "KeyPress");
    app.page_listens("main", "toolbar-code");
  }
  const listener::ListenerContext context{.app = &app, .main_window = *main_window};
  // The inline search switched on: every key that reaches the buffer is
  // looked at by it (`after_key`). Its prefix is one these keys never type
  // (the default, "//", is a prefix of the library's groups, and would open
  // the search in place of their abbreviations).
  listener::InlineSearchMode inline_search(listener::InlineSearchPorts{
      .candidates = [](std::string_view) {
        return std::optional(std::vector<tavrel_lib::windows::inline_search::InlineSearchCandidate>{});
      },
      .restore_last_window = [] {},
      .run_later = [](std::chrono::milliseconds, std::function<void()>) {}});
  inline_search.set_enabled(true);
  inline_search.set_prefix(",,");
  router.set_inline_search(&inline_search);

  std::vector<double> all;
  std::vector<double> matches;
  all.reserve(1 << 20);
  std::size_t next = 0;
  for (auto _ : state) {
    const keyhook::HookKey key = keys[next];
    next = (next + 1) % keys.size();
    const std::size_t before = expansions;
    const auto start = Clock::now();
    router.handle_event({.kind = keyhook::KeyPress{key}}, context);
    router.handle_event({.kind = keyhook::KeyRelease{key}}, context);
    const auto took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    all.push_back(took);
    if (expansions != before) matches.push_back(took);
  }
  const double median = percentile(all, 0.5);
  const double p99 = percentile(all, 0.99);
  state.counters["median_us"] = median;
  state.counters["p99_us"] = p99;
  // Per repetition; its median over them says whether most met the target.
  state.counters["met"] = median <= kMostMedianUs && p99 <= kMostP99Us ? 1 : 0;
  if (!matches.empty()) state.counters["match_median_us"] = percentile(matches, 0.5);
  state.counters["expansions"] = static_cast<double>(expansions);
  state.SetLabel(std::to_string(store.db->get_triggers()->size()) + " triggers; " + std::string(kTarget));
}

void BM_ProseKey(benchmark::State& state) {
  Store& store = store_of(static_cast<int>(state.range(0)));
  run_keys(state, keys_typing(kProse), store);
}

void BM_ProseKeyPageListening(benchmark::State& state) {
  Store& store = store_of(static_cast<int>(state.range(0)));
  run_keys(state, keys_typing(kProse), store, true);
}

void BM_AbbreviationKey(benchmark::State& state) {
  Store& store = store_of(static_cast<int>(state.range(0)));
  std::size_t abbreviations = 0;
  const auto keys = keys_with_abbreviations(store.db->get_triggers(), abbreviations);
  run_keys(state, keys, store);
}

void BM_Lookup(benchmark::State& state) {
  Store& store = store_of(static_cast<int>(state.range(0)));
  const tvl_trigger::TriggerIndex index(store.db->get_triggers());
  const auto config = store.db->get_config().value();
  const auto settings = tvl_trigger::matching::MatchSettings::of(
      config.trigger_match_type, config.adaptive_case, config.word_boundary);
  tvl_trigger::detector::AbbreviationDetector detector;
  std::vector<std::uint32_t> hits;
  std::size_t matches = 0;

  std::vector<double> all;
  all.reserve(1 << 20);
  std::size_t next = 0;
  for (auto _ : state) {
    const char c = kProse[next];
    next = (next + 1) % kProse.size();
    const auto start = Clock::now();
    const std::string_view buffer = detector.process_event(
        c == ' ' ? tvl_trigger::detector::key_event(tvl_trigger::detector::DetectorEvent::Kind::Space)
                 : tvl_trigger::detector::char_event(static_cast<unsigned char>(c)));
    for (const std::string_view text : {buffer, c == ' ' ? buffer.substr(0, buffer.size() - 1) : buffer}) {
      const tvl_trigger::matching::CandidateText candidate(text);
      index.candidates(candidate, settings, hits);
      for (const std::uint32_t position : hits) {
        if (tvl_trigger::matching::match_trigger((*index.list())[position], candidate, settings)) ++matches;
      }
      if (c != ' ') break;
    }
    all.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  state.counters["median_us"] = percentile(all, 0.5);
  state.counters["p99_us"] = percentile(all, 0.99);
  state.counters["matches"] = static_cast<double>(matches);
  state.SetLabel(std::to_string(index.list()->size()) + " triggers");
}

void lookup_build(benchmark::State& state, Store& store) {
  const tvl_trigger::TriggerList list = store.db->get_triggers();
  std::optional<tvl_trigger::TriggerIndex> index;
  double heap_mib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    index.reset();
    const double heap_before = bench_memory::heap_in_use_mib();
    state.ResumeTiming();
    index.emplace(list);
    benchmark::DoNotOptimize(&*index);
    state.PauseTiming();
    heap_mib = bench_memory::heap_in_use_mib() - heap_before;
    state.ResumeTiming();
  }
  state.counters["heap_MiB"] = heap_mib;
  state.SetLabel(std::to_string(list->size()) + " triggers");
}

void BM_LookupBuild(benchmark::State& state) { lookup_build(state, store_of(static_cast<int>(state.range(0)))); }

void BM_LookupBuildLowerCase(benchmark::State& state) {
  lookup_build(state, store_of(static_cast<int>(state.range(0)), true));
}

// Each at both library sizes, its repetitions' median the figure to read.
void at_both_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_ProseKey)->Apply(at_both_sizes);
BENCHMARK(BM_ProseKeyPageListening)->Apply(at_both_sizes);
BENCHMARK(BM_AbbreviationKey)->Apply(at_both_sizes);
BENCHMARK(BM_Lookup)->Apply(at_both_sizes);
BENCHMARK(BM_LookupBuild)->Apply(at_both_sizes);
BENCHMARK(BM_LookupBuildLowerCase)->Apply(at_both_sizes);

}  // namespace
