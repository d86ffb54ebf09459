// An expansion from the release of the abbreviation's last key to the last
// synthetic event of a 1 KB snippet, on the headless desktop with real
// pauses: trigger evaluation, the queue, the executor's deletion, the
// clipboard write and the paste. Reports milliseconds per expansion and the
// share of that time spent in the executor's fixed pauses.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "keyhook/headless_hook.h"
#include "pasteboard/headless_pasteboard.h"
#include "executor.h"
#include "trigger.h"
#include "tvl_runtime/channel.h"

namespace {

using namespace tavrel_lib::keyboard;
using Clock = std::chrono::steady_clock;

// Real sleeps, counted.
class CountingPacer final : public Pacer {
 public:
  void sleep(std::chrono::milliseconds d) override {
    slept += d;
    std::this_thread::sleep_for(d);
  }
  Clock::time_point now() override { return Clock::now(); }
  void run_later(std::chrono::milliseconds, std::function<void()> task) override { task(); }
  std::chrono::milliseconds slept{0};
};

// Notes when it last posted.
class TimedHook final : public keyhook::Hook {
 public:
  std::expected<void, keyhook::HookListenError> listen(keyhook::HookCallback cb) override { return inner.listen(cb); }
  void stop() override { inner.stop(); }
  std::expected<void, keyhook::SimulateError> simulate(const keyhook::HookEventKind& kind) override {
    auto posted = inner.simulate(kind);
    last = Clock::now();
    return posted;
  }
  bool trusted() override { return true; }
  keyhook::HeadlessHook inner;
  Clock::time_point last;
};

class OneSnippet : public trigger::TriggerSource {
 public:
  OneSnippet() {
    config_.enable_shortcut = true;
    config_.trigger_match_type = "right";
    config_.word_boundary = true;
    std::vector<tvl_trigger::TriggerEntry> entries;
    for (const char* abbr : {"sig", "sik"}) {
      entries.emplace_back(tvl_models::TriggerEntryFields{.key = std::string("file_id_") + abbr,
                                                          .env = "plain",
                                                          .abbr = abbr,
                                                          .abbr_prefix = abbr},
                           std::make_shared<const tvl_models::TriggerContext>(
                               tvl_models::TriggerContext{.expand_in = {"*", {}}}));
    }
    list_ = std::make_shared<const std::vector<tvl_trigger::TriggerEntry>>(std::move(entries));
  }
  std::expected<tvl_models::Config, std::string> get_config() const override { return config_; }
  tvl_trigger::TriggerList get_triggers() const override { return list_; }

 private:
  tvl_models::Config config_ = tvl_models::Config::defaults();
  tvl_trigger::TriggerList list_;
};

void BM_ExpandOneKilobyte(benchmark::State& state) {
  TimedHook hook;
  CountingPacer pacer;
  pasteboard::HeadlessPasteboard board;
  listener::ListenerState listener;
  input::Input input(hook, pacer, listener);
  clipboard::Clipboard clipboard(board);
  // Nothing nests, asks for a form or notifies in this snippet.
  executor::Executor executor(
      input, clipboard, listener,
      {.triggers = [] { return tvl_trigger::TriggerList(); },
       .current_content = [](const tvl_trigger::TriggerEntry&) -> std::expected<std::optional<std::string>, std::string> {
         return std::string(1024, 'x');
       },
       .show_fillin_if_needed = [](const executor::FillInHandoff&) { return false; },
       .show_notification = [](const std::string&) {}});
  tvl_runtime::Channel<executor::ExecutorAction> actions;
  trigger::TriggerEvaluator evaluator(
      listener, {.send_action = [&](executor::ExecutorAction a) { actions.send(std::move(a)); }});
  evaluator.set_db_instance(std::make_shared<OneSnippet>());
  std::atomic<bool> done{false};
  std::thread worker([&] {
    while (auto a = actions.recv()) {
      executor.handle(std::move(*a));
      done = true;
    }
  });
  double total_ms = 0;
  bool odd = false;
  double fixed_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    listener.set_detector_paused(false);
    listener.clear_buffer();
    // The same key over the same text is not evaluated twice in a row.
    odd = !odd;
    const std::string typed = odd ? " sig" : " sik";
    for (const char c : typed) {
      tvl_trigger::detector::DetectorEvent event;
      event.kind = c == ' ' ? tvl_trigger::detector::DetectorEvent::Kind::Space
                            : tvl_trigger::detector::DetectorEvent::Kind::Char;
      event.character = static_cast<char32_t>(c);
      listener.process_key_event(event);
    }
    pacer.slept = {};
    done = false;
    // The debounce ends 300 ms after the previous dispatch.
    std::this_thread::sleep_for(std::chrono::milliseconds(310));
    state.ResumeTiming();
    const auto start = Clock::now();
    evaluator.check_trigger(odd ? "g" : "k");
    while (!done) std::this_thread::yield();
    const std::chrono::duration<double, std::milli> elapsed = hook.last - start;
    total_ms += elapsed.count();
    fixed_ms += static_cast<double>(pacer.slept.count());
  }
  actions.close();
  worker.join();
  const auto n = static_cast<double>(state.iterations());
  state.counters["ms_per_expansion"] = total_ms / n;
  state.counters["fixed_delay_share"] = total_ms > 0 ? fixed_ms / total_ms : 0;
}
BENCHMARK(BM_ExpandOneKilobyte)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
