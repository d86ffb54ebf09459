// A page's typing through the real engine, as the program runs it (its own
// store holding one snippet, the listener started, the headless desktop's
// input with the real pauses): type_text of 1,000 and 10,000 characters.
// Reported, the longest of three runs: the time to its answer, and the wait
// of an expansion the user types while it runs, from the abbreviation's trigger key to the
// first key of that expansion's output. Target: both under the typing
// bound, about 3 s (such texts are past it, so they are pasted).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>

#include "engine_test_support.h"
#include "keyboard_test_support.h"
#include "shell/app.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tvl_models/record_key.h"
#include "tvl_runtime/runtime.h"

namespace {

using namespace std::chrono_literals;
using namespace tavrel_lib::keyboard;
using Clock = std::chrono::steady_clock;
using keyhook::Key;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Program {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tavrel-bench-type-text-" + tvl_models::new_uuid());
  test::HeadlessDesktop desktop;
  shell::App app{shell::make_headless_backend(), tvl_runtime::global()};
  std::shared_ptr<Engine> engine;
  std::thread loop;

  Program() {
    std::filesystem::create_directories(dir);
    auto store = test::open_store_with_snippet(
        dir, "group", R"({"filename":"f.txt","env":"plain","abbr":"btw","content":"by the way"})");
    if (!store.db) throw std::runtime_error("the store could not be made");
    (void)app.create_window({.label = "main"});
    loop = std::thread([this] { app.run(); });
    engine = std::make_shared<Engine>(app, store.db, desktop.platform());
    app.manage(engine);
    engine->start_listener();
    if (!desktop.hook->wait_until_listening(5s)) throw std::runtime_error("the listener did not start");
  }
  ~Program() {
    engine->shutdown();
    app.exit(0);
    loop.join();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  std::size_t backspaces() const {
    return static_cast<std::size_t>(std::ranges::count_if(desktop.hook->simulated(), [](const auto& kind) {
      const auto* press = std::get_if<keyhook::KeyPress>(&kind);
      return press != nullptr && press->key == keyhook::HookKey(Key::Backspace);
    }));
  }
};

void BM_TypeText(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  Program program;
  double answer_ms = 0;
  double wait_ms = 0;
  for (auto _ : state) {
    const std::size_t deleted_before = program.backspaces();
    const auto start = Clock::now();
    auto typing = std::async(std::launch::async, [&] {
      auto typed = program.engine->type_text(std::string(length, 'a'));
      return std::pair{typed.has_value(), Clock::now()};
    });
    // The executor has taken the text up once it holds the user's keys.
    while (!program.desktop.hook->holding() && Clock::now() - start < 5s) std::this_thread::yield();
    for (const Key key : {Key::KeyB, Key::KeyT, Key::KeyW, Key::Space}) {
      program.desktop.hook->feed({.kind = keyhook::KeyPress{key}});
      program.desktop.hook->feed({.kind = keyhook::KeyRelease{key}});
    }
    const auto typed_abbreviation = Clock::now();
    while (program.backspaces() == deleted_before && Clock::now() - typed_abbreviation < 60s) {
      std::this_thread::sleep_for(100us);
    }
    const auto expansion_began = Clock::now();
    const auto [ok, answered] = typing.get();
    if (!ok) state.SkipWithError("type_text failed");
    answer_ms = std::max(answer_ms, ms(answered - start));
    wait_ms = std::max(wait_ms, ms(expansion_began - typed_abbreviation));
    // Its clipboard back and detection resumed before the next run.
    std::this_thread::sleep_for(600ms);
  }
  state.counters["answer_ms"] = answer_ms;
  state.counters["expansion_wait_ms"] = wait_ms;
  state.SetLabel("target: both under about 3000 ms");
}
BENCHMARK(BM_TypeText)->Arg(1'000)->Arg(10'000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
