// One typed key through the listener's routing, the abbreviation detector
// and trigger evaluation, against trigger lists of 20,000 and 100,000
// entries. The target: a median under 10 µs at 20,000 entries, and under
// twice that figure at 100,000.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "keyhook/event.h"
#include "tavrel_lib/keyboard/listener.h"
#include "tavrel_lib/keyboard/trigger.h"

namespace {

using namespace tavrel_lib::keyboard;

class FixedSource : public trigger::TriggerSource {
 public:
  explicit FixedSource(tvl_trigger::TriggerList list) : list_(std::move(list)) {
    config_.enable_shortcut = true;
    config_.trigger_match_type = "right";
    config_.adaptive_case = true;
    config_.word_boundary = true;
    config_.trigger_keys = {"spacebar"};
  }
  std::expected<tvl_models::Config, std::string> get_config() const override { return config_; }
  tvl_trigger::TriggerList get_triggers() const override { return list_; }

 private:
  tvl_models::Config config_ = tvl_models::Config::defaults();
  tvl_trigger::TriggerList list_;
};

// A library as users keep one: half the abbreviations behind a group's
// marker prefix (2 to 8 characters after it), half plain words of 5 to 12
// letters, so that ordinary prose rarely expands; a third need the space
// bar, some have a case mode or boundary rule of their own, a few are
// scoped.
tvl_trigger::TriggerList make_library(std::size_t count) {
  std::mt19937 random(42);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const std::string characters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  const std::vector<std::string> prefixes = {";", "//", ":", "x-"};
  auto entries = std::make_shared<std::vector<tvl_trigger::TriggerEntry>>();
  entries->reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    tvl_trigger::TriggerEntry e;
    if (pick(2) == 0) {
      e.prefix = prefixes[pick(prefixes.size())];
      const std::size_t length = 2 + pick(7);
      for (std::size_t c = 0; c < length; ++c) e.file.abbr += characters[pick(characters.size())];
    } else {
      const std::size_t length = 5 + pick(8);
      for (std::size_t c = 0; c < length; ++c) e.file.abbr += letters[pick(letters.size())];
    }
    e.abbr_prefix = e.prefix + e.file.abbr;
    e.file.key = "file_id_" + std::to_string(i);
    e.file.filename = "snippet " + std::to_string(i);
    e.file.content = "The content of snippet " + std::to_string(i);
    e.effective_enable_trigger_key = pick(3) == 0;
    e.effective_trigger_keys = {"spacebar"};
    if (pick(5) == 0) e.file.abbr_match = pick(2) == 0 ? "strict" : "ignore";
    if (pick(7) == 0) e.expand_when = "any";
    e.expand_in = pick(10) == 0 ? tvl_models::ExpandIn{"-", {"xterm"}} : tvl_models::ExpandIn{"*", {}};
    entries->push_back(std::move(e));
  }
  return entries;
}

// Ordinary prose, typed key by key.
std::vector<keyhook::HookKey> prose_keys() {
  const std::string text =
      "the quick brown fox jumps over the lazy dog while we write a longer note about "
      "the weekly meeting and the plans for next quarter ";
  std::vector<keyhook::HookKey> keys;
  for (const char c : text) {
    if (c == ' ') {
      keys.emplace_back(keyhook::Key::Space);
      continue;
    }
    for (int k = 0; k < static_cast<int>(keyhook::kKeyCount) - 2; ++k) {
      const keyhook::HookKey key(static_cast<keyhook::Key>(k));
      if (keyhook::key_char(key, false) == c) {
        keys.push_back(key);
        break;
      }
    }
  }
  return keys;
}

void BM_KeyThroughDetectorAndTriggers(benchmark::State& state) {
  const auto list = make_library(static_cast<std::size_t>(state.range(0)));
  listener::ListenerState listener_state;
  std::size_t expansions = 0;
  // Each evaluation sees a clock a second later, so that a match never
  // puts the following keys in its debounce time.
  auto clock = std::chrono::steady_clock::time_point{};
  trigger::TriggerEvaluator evaluator(
      listener_state,
      trigger::TriggerPorts{
          .send_action = [&](executor::ExecutorAction) { ++expansions; },
          .now = [&] { return clock += std::chrono::seconds(1); },
      });
  evaluator.set_db_instance(std::make_shared<FixedSource>(list));
  evaluator.prepare(list);
  listener::EventRouter router(listener_state, evaluator, [](executor::ExecutorAction) {});
  const listener::ListenerContext context;  // no windows: nothing is emitted
  const auto keys = prose_keys();

  std::size_t next = 0;
  for (auto _ : state) {
    const keyhook::HookKey key = keys[next];
    next = (next + 1) % keys.size();
    router.handle_event({.kind = keyhook::KeyPress{key}}, context);
    router.handle_event({.kind = keyhook::KeyRelease{key}}, context);
  }
  state.counters["expansions"] = static_cast<double>(expansions);
  state.SetLabel(std::to_string(list->size()) + " entries");
}

BENCHMARK(BM_KeyThroughDetectorAndTriggers)
    ->Arg(20'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace
