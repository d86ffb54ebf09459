// Voice dictation's hot paths on the real code: the push-to-talk handler
// the listener calls for every key (target under 1 µs a key with voice off),
// spoken matching over a large library, Latin and CJK, with the fuzzy stage
// (target under 5 ms at 50,000 entries), the vocabulary hint over 10,000
// entries, and the index rebuilt from 50,000 triggers (target under 100 ms).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "executor_test_support.h"
#include "keyboard_test_support.h"
#include "tavrel_lib/voice/push_to_talk.h"
#include "tavrel_lib/voice/spoken_alias.h"

namespace {

using namespace tavrel_lib;

std::vector<tvl_models::TriggerEntry> triggers(std::size_t n, bool cjk) {
  std::vector<tvl_models::TriggerEntry> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string id = std::to_string(i);
    auto e = keyboard::test::make_entry({.abbr_prefix = "ab" + id});
    keyboard::test::edit(e, [&](tvl_models::TriggerEntryFields& f) {
      f.snippet_title = (cjk ? "\u4f60\u597d\u4e16\u754c " : "greeting number ") + id;
      f.voice_alias = {(cjk ? "\u8bf4\u8bdd " : "say hello ") + id};
    });
    out.push_back(std::move(e));
  }
  return out;
}

void BM_PttKeyHandler(benchmark::State& state) {
  keyboard::test::Timeline timeline;
  keyboard::test::FakePacer pacer{timeline};
  keyboard::listener::ListenerState listener;
  voice::RecordingVoiceSession session;
  voice::PushToTalk keys{listener, pacer, session};
  keys.apply_settings(state.range(0) != 0, "f9", false);
  const keyhook::HookKey key(keyhook::Key::KeyA);
  for (auto _ : state) {
    benchmark::DoNotOptimize(keys.ptt_key_pressed(key));
    benchmark::DoNotOptimize(keys.ptt_key_released(key));
  }
  state.SetLabel(state.range(0) != 0 ? "voice on, a press and a release" : "voice off, a press and a release");
}
BENCHMARK(BM_PttKeyHandler)->Arg(0)->Arg(1);

void BM_MatchSpoken(benchmark::State& state) {
  const bool cjk = state.range(1) != 0;
  voice::expand::SpokenAliasIndex index;
  index.rebuild(triggers(static_cast<std::size_t>(state.range(0)), cjk));
  // A near miss: every stage runs, the fuzzy one over every entry.
  const std::string spoken = cjk ? "\u8bf4\u8bdd 12345x" : "say hallo 12345x";
  for (auto _ : state) {
    benchmark::DoNotOptimize(voice::expand::match_spoken(index, spoken, {}, {}));
  }
  state.SetLabel(cjk ? "CJK, fuzzy" : "Latin, fuzzy");
}
BENCHMARK(BM_MatchSpoken)->Args({10'000, 0})->Args({50'000, 0})->Args({10'000, 1})->Args({50'000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_BuildLexicon(benchmark::State& state) {
  voice::expand::SpokenAliasIndex index;
  index.rebuild(triggers(10'000, false));
  for (auto _ : state) benchmark::DoNotOptimize(voice::expand::build_lexicon(index, {}, {}));
}
BENCHMARK(BM_BuildLexicon)->Unit(benchmark::kMillisecond);

void BM_RebuildAliasIndex(benchmark::State& state) {
  const auto list = triggers(50'000, false);
  voice::expand::SpokenAliasIndex index;
  for (auto _ : state) index.rebuild(list);
}
BENCHMARK(BM_RebuildAliasIndex)->Unit(benchmark::kMillisecond);

}  // namespace
