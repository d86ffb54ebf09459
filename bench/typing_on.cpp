// Typing on through an expansion, on an X display of its own (Xvfb): the
// user types " sig" on the display's own keyboard and goes straight on
// with " hello" at 40 keys a second, into a plain window of the benchmark's
// own; the engine (the X11 hook, trigger evaluation over a store on disk,
// the executor with XTEST and the CLIPBOARD selection) deletes the
// abbreviation and pastes its snippet. Over 200 expansions it reports:
// - first_key_ms: from the release of the abbreviation's last key until the
//   first key typed after it reaches the window (median, 99th percentile,
//   slowest: a stall of one expansion in 200 shows in no percentile);
//   while the program holds the user's keys during its output, that is how
//   long the user's typing stalls;
// - held_key_ms: how much later than typed each key typed before the
//   output ended reaches the window (median, 99th percentile);
// - output_ms: from the press of the abbreviation's last key until the
//   paste reaches the window: an expansion's whole output on the X11 path
//   (the detection, the deletion, the clipboard write, the paste and its
//   acknowledgement), which is where the time of an expansion's output is
//   measured; the headless executor's fixed pauses, which this path no
//   longer has, are measured nowhere. The expansion starts at that press,
//   not at the release: an output shorter than the half period the key is
//   down ends before the release, and read from it came out below zero;
// - held_keys: how many keys typed on were pressed before the paste
//   arrived (those the held_key figures are of; none, when the output ends
//   before the next key is due).
// Iteration time is first_key_ms.
//
// BM_TypingOnBesideTheMainLoop does the same through the program's whole
// engine (`keyboard::Engine` over the X11 ports, beside an application and
// its main loop), once with the main loop idle and once kept busy as a page
// re-rendering keeps it (a task of 50 ms every 60 ms). Besides the first
// key's delay it reports exact_rate: the share of expansions after which
// the window's text is as typed (the abbreviation replaced by the paste,
// every key typed after it in its order after the paste).
//
// BM_SnippetVisible types a four-character abbreviation of a one-line
// snippet into a real application, as its users meet it, and stops: a GTK
// text view, `xterm` (a text kept by the typing tests' program in raw mode,
// Control+V bound to the CLIPBOARD's paste as people who paste there bind
// it), the same GTK text view with ibus for its input method (a daemon of
// the benchmark's own with no engine: each key goes to it and back before
// the view takes it, a paste's text straight from the clipboard) and
// Chromium's text area (a page of the benchmark's own, which sends its text
// on every change to a server of the benchmark's on 127.0.0.1). It
// reports, over the expansions, the median and 99th percentile from the
// press of the abbreviation's last key until the application shows the
// snippet in its place (snippet_ms), and exact_rate: the share after which
// the application shows exactly the text typed with the abbreviation
// replaced. The application is watched from that press on, while the key
// is still down: watched only after its release, half a period later, no
// figure could come out below those 12.5 ms. Beside it, each run, what
// the application itself takes for what an expansion asks of it, read the
// same way, with nothing of the program's in between (the application's
// floor under snippet_ms; the machine's load moves it most):
// - key_ms: from a key's press on the display's own keyboard to the key
//   shown;
// - paste_ms: from Control+V on the XTEST keyboard that every program's
//   synthetic keys share (as the program's are), the snippet already on
//   the CLIPBOARD, to the snippet shown;
// - erase_ms: from four BackSpaces there, in one go, to the four
//   characters gone;
// - bare_ms: an expansion with no expander's work in it: at the press of
//   the last key of a word that is no abbreviation, the benchmark itself
//   sends four BackSpaces and Control+V on that keyboard at once, and
//   waits until the snippet shows in the word's place;
// - typed_ms: the same with the snippet's keys in place of Control+V, all
//   sent with the BackSpaces in one go, as the program types a short
//   snippet: what the application itself takes to show a typed snippet.
#include <benchmark/benchmark.h>
// Before Xlib, whose macros (Success, Status) break the HTTP library.
#include "x11/support/chromium_text_area.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
// Xlib's event-type macros would turn the hook's event kinds of the same
// names into numbers.
#undef KeyPress
#undef KeyRelease
#undef ButtonPress
#undef ButtonRelease

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pasteboard/pasteboard.h"
#include "shell/app.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/setup/platform.h"
#include "tvl_runtime/runtime.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/ibus_daemon.h"
#include "tvl_testing/temp_dir.h"
#include "tvl_testing/xtest_user.h"
#include "tvl_testing/xvfb_display.h"
#include "x11/support/busy_main_loop.h"
#include "x11/support/expansion_engine.h"
#include "x11/support/snippet_store.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The key presses a window of its own receives, each with the time it was
// seen (polled every millisecond, on a thread and X connection of its
// own). The window takes the focus when it opens, and asks for the
// CLIPBOARD on Control+V as an editor would, so the program sees its paste
// taken.
class KeyArrivals {
 public:
  struct Arrival {
    unsigned code;
    Clock::time_point at;
  };

  KeyArrivals() {
    std::promise<bool> opened;
    auto ready = opened.get_future();
    thread_ = std::thread([this, &opened] {
      tvl_testing::XTestUser window;
      opened.set_value(window.connected() && window.open_focused_window());
      Display* display = window.display();
      const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
      const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
      const Atom into = XInternAtom(display, "TVL_BENCH_PASTE", False);
      const Window requestor = XCreateSimpleWindow(display, XDefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
      const unsigned paste_key = window.code(XK_v);
      while (!stop_) {
        const auto codes = window.keys_received();
        const auto now = Clock::now();
        if (std::find(codes.begin(), codes.end(), paste_key) != codes.end()) {
          XConvertSelection(display, clipboard, utf8, into, requestor, CurrentTime);
          XFlush(display);
        }
        {
          std::lock_guard lock(mutex_);
          for (const unsigned code : codes) arrivals_.push_back({code, now});
        }
        std::this_thread::sleep_for(1ms);
      }
    });
    focused_ = ready.get();
  }
  ~KeyArrivals() {
    stop_ = true;
    thread_.join();
  }
  KeyArrivals(const KeyArrivals&) = delete;
  KeyArrivals& operator=(const KeyArrivals&) = delete;

  bool focused() const { return focused_; }
  std::vector<Arrival> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(arrivals_, {});
  }
  std::vector<Arrival> seen() {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  std::mutex mutex_;
  std::vector<Arrival> arrivals_;
  std::atomic<bool> stop_{false};
  bool focused_ = false;
  std::thread thread_;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// What the user types: the abbreviation, then straight on.
constexpr unsigned long kAbbreviation[] = {XK_space, XK_s, XK_i, XK_g};
// The snippet it expands: longer than a snippet typed key by key, so that
// its output is the paste during which the keys typed on are held. A short
// plain snippet is typed, and these rows waited for a paste that never came.
constexpr const char* kPastedSignature = "Best regards, Ann, from the office on Main Street";
constexpr unsigned long kAfter[] = {XK_space, XK_h, XK_e, XK_l, XK_l, XK_o};

std::vector<unsigned> codes(const tvl_testing::XTestUser& user, std::span<const unsigned long> syms) {
  std::vector<unsigned> out;
  for (const auto sym : syms) out.push_back(user.code(sym));
  return out;
}

// The user at 40 keys a second: each press due one period after the one
// before, each key held for half a period.
class Typist {
 public:
  static constexpr auto kPeriod = 25ms;
  explicit Typist(tvl_testing::XTestUser& user) : user_(user) {}
  void start() { due_ = Clock::now(); }
  // Types `sym`; when it went down.
  Clock::time_point type(unsigned long sym) {
    const auto down = press(sym);
    finish();
    return down;
  }
  // Presses `sym` when due and leaves it down, so that the caller can
  // watch the application meanwhile; when it went down.
  Clock::time_point press(unsigned long sym) {
    std::this_thread::sleep_until(due_);
    user_.key(sym, true);
    held_ = sym;
    return Clock::now();
  }
  // Lets the key pressed last go once it has been down half a period: a
  // watch that waited for the release would see nothing sooner.
  void let_go_when_due() {
    if (!held_ || Clock::now() < due_ + kPeriod / 2) return;
    user_.key(*held_, false);
    held_.reset();
    due_ += kPeriod;
  }
  // Lets it go when due, waiting for that.
  void finish() {
    if (!held_) return;
    std::this_thread::sleep_until(due_ + kPeriod / 2);
    let_go_when_due();
  }

 private:
  tvl_testing::XTestUser& user_;
  Clock::time_point due_;
  std::optional<unsigned long> held_;
};

// What the user types into: an X display of its own, the window that
// takes the keys, the display's own keyboard, and the store on disk.
struct TypingDesk {
  tvl_testing::XvfbDisplay display;
  std::optional<KeyArrivals> window;
  std::optional<tvl_testing::XTestUser> user;
  tvl_testing::TempDir dir;
  std::shared_ptr<tvl_db::Database> store;

  // False, the benchmark skipped with the reason, when a part failed.
  bool open(benchmark::State& state) {
    std::string error;
    if (!display.start(tvl_testing::XvfbDisplay::Options{}, &error)) {
      state.SkipWithError(("cannot start Xvfb: " + error).c_str());
      return false;
    }
    window.emplace();
    user.emplace();
    if (!window->focused() || !user->use_real_keyboard()) {
      state.SkipWithError("no focused window, or no keyboard but the XTEST one");
      return false;
    }
    store = tvl_x11_test::open_snippet_store_with(dir / "db", {{"sig", kPastedSignature}});
    if (!store) {
      state.SkipWithError("the store did not open");
      return false;
    }
    return true;
  }
};

void BM_TypingOnThroughAnExpansion(benchmark::State& state) {
  TypingDesk desk;
  if (!desk.open(state)) return;
  KeyArrivals& window = *desk.window;
  tvl_testing::XTestUser& user = *desk.user;
  const std::shared_ptr<tvl_db::Database>& store = desk.store;
  tavrel_lib::keyboard::ExpansionEngine engine(store);
  // The recording starts a moment after the listener does.
  const auto listening_by = Clock::now() + 5s;
  while (engine.seen() == 0 && Clock::now() < listening_by) {
    user.tap(XK_Shift_L);
    std::this_thread::sleep_for(20ms);
  }

  Typist typist(user);
  const std::vector<unsigned> after_codes = codes(user, kAfter);
  const unsigned paste_code = user.code(XK_v);

  std::vector<double> first_key;
  std::vector<double> held;
  std::vector<double> output;
  int incomplete = 0;
  for (auto _ : state) {
    (void)window.take();
    typist.start();
    Clock::time_point last_down{};
    for (const auto sym : kAbbreviation) last_down = typist.type(sym);
    const auto released = Clock::now();
    std::vector<Clock::time_point> pressed;
    for (const auto sym : kAfter) pressed.push_back(typist.type(sym));

    // Until the paste and every key typed after the abbreviation arrived.
    std::vector<KeyArrivals::Arrival> arrivals;
    bool pasted = false;
    Clock::time_point pasted_at{};
    std::vector<Clock::time_point> arrived;
    const auto limit = Clock::now() + 5s;
    while (Clock::now() < limit) {
      arrivals = window.seen();
      pasted = false;
      arrived.clear();
      // The abbreviation's own keys come first; after them, the user's keys
      // and the program's (BackSpace, Control, V) are told apart by code.
      for (std::size_t i = std::size(kAbbreviation); i < arrivals.size(); ++i) {
        if (arrivals[i].code == paste_code && !pasted) {
          pasted = true;
          pasted_at = arrivals[i].at;
        }
        if (arrived.size() < after_codes.size() && arrivals[i].code == after_codes[arrived.size()]) {
          arrived.push_back(arrivals[i].at);
        }
      }
      if (pasted && arrived.size() == after_codes.size()) break;
      std::this_thread::sleep_for(2ms);
    }
    if (!pasted || arrived.size() != after_codes.size()) {
      ++incomplete;
      state.SetIterationTime(0);
    } else {
      first_key.push_back(ms(arrived.front() - released));
      output.push_back(ms(pasted_at - last_down));
      for (std::size_t k = 0; k < arrived.size(); ++k) {
        if (pressed[k] < pasted_at) held.push_back(ms(arrived[k] - pressed[k]));
      }
      state.SetIterationTime(std::chrono::duration<double>(arrived.front() - released).count());
    }
    // The next abbreviation comes after the debounce, the detection's
    // resumption and the clipboard's restoration.
    std::this_thread::sleep_for(700ms);
  }
  state.counters["first_key_ms_median"] = percentile(first_key, 0.5);
  state.counters["first_key_ms_p99"] = percentile(first_key, 0.99);
  state.counters["first_key_ms_max"] = percentile(first_key, 1);
  state.counters["held_key_ms_median"] = percentile(held, 0.5);
  state.counters["held_key_ms_p99"] = percentile(held, 0.99);
  state.counters["output_ms_median"] = percentile(output, 0.5);
  state.counters["output_ms_p99"] = percentile(output, 0.99);
  state.counters["held_keys"] = static_cast<double>(held.size());
  state.counters["incomplete"] = incomplete;
}
BENCHMARK(BM_TypingOnThroughAnExpansion)->Unit(benchmark::kMillisecond)->Iterations(200)->UseManualTime();

// Argument 0: the main loop idle; 1: kept busy.
void BM_TypingOnBesideTheMainLoop(benchmark::State& state) {
  const bool busy = state.range(0) != 0;
  TypingDesk desk;
  if (!desk.open(state)) return;
  KeyArrivals& window = *desk.window;
  tvl_testing::XTestUser& user = *desk.user;
  const std::shared_ptr<tvl_db::Database>& store = desk.store;
  namespace keyboard = tavrel_lib::keyboard;
  shell::App app(shell::make_headless_backend(), tvl_runtime::global());
  (void)app.create_window({.label = "main"});
  std::thread loop([&app] { app.run(); });
  auto engine = std::make_shared<keyboard::Engine>(app, store,
                                                   tavrel_lib::setup::engine_platform(tavrel_lib::setup::Platform::X11));
  app.manage(engine);
  engine->start_listener();
  const unsigned paste_code = user.code(XK_v);
  // The recording starts a moment after the listener does: the abbreviation
  // is typed until it expands once.
  bool expanding = false;
  const auto listening_by = Clock::now() + 15s;
  while (!expanding && Clock::now() < listening_by) {
    for (const auto sym : kAbbreviation) {
      user.tap(sym);
      std::this_thread::sleep_for(30ms);
    }
    const auto until = Clock::now() + 1s;
    while (!expanding && Clock::now() < until) {
      const auto seen = window.seen();
      expanding = std::any_of(seen.begin(), seen.end(), [&](const auto& a) { return a.code == paste_code; });
      std::this_thread::sleep_for(10ms);
    }
  }
  if (!expanding) {
    state.SkipWithError("the engine never expanded");
    engine->shutdown();
    app.exit(0);
    loop.join();
    return;
  }
  std::this_thread::sleep_for(700ms);
  std::optional<tvl_x11_test::BusyMainLoop> loaded;
  if (busy) loaded.emplace(app);

  Typist typist(user);
  const unsigned backspace_code = user.code(XK_BackSpace);
  // What the user's keys type; Control and the program's other keys type
  // nothing here.
  const std::map<unsigned, char> characters = {{user.code(XK_space), ' '}, {user.code(XK_s), 's'},
                                               {user.code(XK_i), 'i'}, {user.code(XK_g), 'g'},
                                               {user.code(XK_h), 'h'}, {user.code(XK_e), 'e'},
                                               {user.code(XK_l), 'l'}, {user.code(XK_o), 'o'}};

  std::vector<double> first_key;
  int exact = 0;
  int runs = 0;
  for (auto _ : state) {
    (void)window.take();
    typist.start();
    for (const auto sym : kAbbreviation) typist.type(sym);
    const auto released = Clock::now();
    for (const auto sym : kAfter) typist.type(sym);

    // Until every key typed after the abbreviation arrived and the window
    // has been quiet for a while (a late paste still counts).
    std::vector<KeyArrivals::Arrival> arrivals;
    auto quiet_since = Clock::now();
    std::size_t count = 0;
    const auto limit = Clock::now() + 5s;
    while (Clock::now() < limit) {
      arrivals = window.seen();
      if (arrivals.size() != count) {
        count = arrivals.size();
        quiet_since = Clock::now();
      }
      if (Clock::now() - quiet_since > 400ms) break;
      std::this_thread::sleep_for(2ms);
    }
    ++runs;
    // The text the window ends with, the paste written as "|": keys that
    // reached it before the hold took effect were erased with the
    // abbreviation and come again after the snippet, and count as typed. The
    // first key typed after the abbreviation is the first that stays after
    // the paste.
    std::string text;
    std::optional<Clock::time_point> first_after;
    bool pasted = false;
    for (const auto& arrival : arrivals) {
      if (arrival.code == backspace_code) {
        if (!text.empty()) text.pop_back();
      } else if (arrival.code == paste_code) {
        text += '|';
        pasted = true;
      } else if (const auto typed = characters.find(arrival.code); typed != characters.end()) {
        text += typed->second;
        if (pasted && !first_after) first_after = arrival.at;
      }
    }
    if (text == " | hello") ++exact;
    if (first_after) {
      first_key.push_back(ms(*first_after - released));
      state.SetIterationTime(std::chrono::duration<double>(*first_after - released).count());
    } else {
      state.SetIterationTime(0);
    }
    // The next abbreviation comes after the debounce, the detection's
    // resumption and the clipboard's restoration.
    std::this_thread::sleep_for(700ms);
  }
  loaded.reset();
  engine->shutdown();
  app.exit(0);
  loop.join();
  state.counters["first_key_ms_median"] = percentile(first_key, 0.5);
  state.counters["first_key_ms_p99"] = percentile(first_key, 0.99);
  state.counters["first_key_ms_max"] = percentile(first_key, 1);
  state.counters["exact_rate"] = runs > 0 ? static_cast<double>(exact) / runs : 0;
}
BENCHMARK(BM_TypingOnBesideTheMainLoop)
    ->ArgName("busy")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100)
    ->UseManualTime();

// --- The snippet's delay in real applications -----------------------------

enum class TargetKind { Gtk = 0, Xterm = 1, Chromium = 2, GtkUnderIbus = 3 };

// What the user types into: a program on the benchmark's display, and what
// it shows, read without touching its keyboard or its selections.
class TargetApp {
 public:
  TargetApp(TargetKind kind, const std::filesystem::path& dir) : kind_(kind), mirror_(dir / "text") {
    const std::string output = (dir / "target.out").string();
    switch (kind) {
      case TargetKind::Gtk:
      case TargetKind::GtkUnderIbus: {
        // Else GTK's own input method, whatever the machine's default
        // (ibus's module, once installed, is GTK's default for every
        // language).
        std::vector<std::string> env;
        if (kind == TargetKind::GtkUnderIbus) {
          ibus_.emplace();
          for (const auto& [name, value] : ibus_->client_env()) env.push_back(name + "=" + value);
        } else {
          env.push_back("GTK_IM_MODULE=gtk-im-context-simple");
        }
        child_ = std::make_unique<tvl_testing::ChildProcess>(
            std::vector<std::string>{TEXT_WINDOW_BINARY, mirror_.string()},
            tvl_testing::ChildProcess::Options{.env = std::move(env), .output_file = output});
        break;
      }
      case TargetKind::Xterm:
        child_ = std::make_unique<tvl_testing::ChildProcess>(
            std::vector<std::string>{"xterm", "-xrm",
                                     "*VT100.translations: #override Ctrl <Key>v: insert-selection(CLIPBOARD)",
                                     "-e", "python3", TERMINAL_TEXT_SCRIPT, mirror_.string()},
            tvl_testing::ChildProcess::Options{.output_file = output});
        break;
      case TargetKind::Chromium:
        browser_.emplace(dir);
        break;
    }
  }
  TargetApp(const TargetApp&) = delete;
  TargetApp& operator=(const TargetApp&) = delete;

  static const char* name(TargetKind kind) {
    switch (kind) {
      case TargetKind::Gtk: return "gtk";
      case TargetKind::Xterm: return "xterm";
      case TargetKind::Chromium: return "chromium";
      case TargetKind::GtkUnderIbus: return "gtk-ibus";
    }
    return "?";
  }

  // Why it cannot run here (ibus not installed or not started); empty if it
  // can.
  std::string missing() const { return ibus_ ? ibus_->error() : std::string(); }
  // Whether its keys go through the input method, waited for a few
  // seconds: true without one.
  bool through_input_method() const {
    for (const auto until = Clock::now() + 10s; ibus_ && ibus_->focused_input_context().empty();) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // What it shows now; nothing while it cannot be read.
  std::optional<std::string> shown() {
    if (kind_ != TargetKind::Chromium) {
      if (!std::filesystem::exists(mirror_)) return std::nullopt;
      return tvl_testing::read_file(mirror_);
    }
    return browser_->shown();
  }

  // Empties what it shows: the line killed (Control+U) in the terminal,
  // everything selected and erased elsewhere.
  void clear(tvl_testing::XTestUser& user) const {
    user.key(XK_Control_L, true);
    user.tap(kind_ == TargetKind::Xterm ? XK_u : XK_a);
    user.key(XK_Control_L, false);
    if (kind_ != TargetKind::Xterm) user.tap(XK_BackSpace);
  }

 private:
  TargetKind kind_;
  std::filesystem::path mirror_;
  std::optional<tvl_testing::IbusDaemon> ibus_;  // before the window, which talks to it
  std::unique_ptr<tvl_testing::ChildProcess> child_;
  std::optional<tvl_x11_test::ChromiumTextArea> browser_;
};

// Polls `shown` until it answers `wanted` or `limit` passes; when it did.
// `meanwhile` runs before each look (the user's key let go on time).
std::optional<Clock::time_point> until_shown(TargetApp& app, std::string_view wanted, Clock::duration limit,
                                             const std::function<void()>& meanwhile = {}) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (meanwhile) meanwhile();
    if (const auto text = app.shown(); text && *text == wanted) return Clock::now();
    std::this_thread::sleep_for(std::chrono::microseconds(250));
  }
  return std::nullopt;
}

// The application's own times (see BM_SnippetVisible), in milliseconds.
struct Floor {
  std::vector<double> key;
  std::vector<double> paste;
  std::vector<double> erase;
  std::vector<double> bare;
  std::vector<double> typed;
  int missed = 0;
};

// How long from `sent` until the application shows `wanted`, noted in
// `into`; a miss counted when it never does.
void note_shown(TargetApp& app, std::string_view wanted, Clock::time_point sent, std::vector<double>& into,
                Floor& floor, const std::function<void()>& meanwhile = {}) {
  if (const auto shown = until_shown(app, wanted, 2s, meanwhile)) {
    into.push_back(ms(*shown - sent));
  } else {
    ++floor.missed;
  }
}

// Four BackSpaces and `text`'s keys on the keyboard `shared` types on, all
// sent at once and carried out in one round trip, as the program sends a
// typed snippet. Capitals with Shift around them.
void erase_and_type_at_once(tvl_testing::XTestUser& shared, std::string_view text) {
  Display* display = shared.display();
  const auto stroke = [&](unsigned long sym, bool press) {
    XTestFakeKeyEvent(display, shared.code(sym), press ? True : False, CurrentTime);
  };
  for (int i = 0; i < 4; ++i) {
    stroke(XK_BackSpace, true);
    stroke(XK_BackSpace, false);
  }
  for (const char c : text) {
    const bool upper = c >= 'A' && c <= 'Z';
    // Latin-1 key symbols are their characters.
    const unsigned long sym = upper ? XK_a + static_cast<unsigned long>(c - 'A') : static_cast<unsigned char>(c);
    if (upper) stroke(XK_Shift_L, true);
    stroke(sym, true);
    stroke(sym, false);
    if (upper) stroke(XK_Shift_L, false);
  }
  XSync(display, False);
}

// One round of the floor's paste, BackSpaces, and bare and typed
// expansions: `user` types as the person does, `shared` sends what an
// expander would, from `board`, which holds the snippet. False when the
// application could not be emptied.
bool measure_floor(TargetApp& app, tvl_testing::XTestUser& user, tvl_testing::XTestUser& shared,
                   pasteboard::Pasteboard& board, Floor& floor) {
  const std::string snippet = tvl_x11_test::kSignature;
  // The program's paste shortcut, as the program sends it: the whole
  // stroke at once.
  const auto paste = [&shared] {
    shared.key(XK_Control_L, true);
    shared.key(XK_v, true);
    shared.key(XK_v, false);
    shared.key(XK_Control_L, false);
  };
  const auto erase = [&shared] {
    for (int i = 0; i < 4; ++i) shared.tap(XK_BackSpace);
  };
  // The engine's restore after the last expansion may own the clipboard
  // now: the benchmark's own takes it back, holding the snippet, well
  // before the paste (an emptying in between).
  if (!board.write({.text = snippet})) ++floor.missed;
  app.clear(user);
  if (!until_shown(app, "", 5s)) return false;

  auto sent = Clock::now();
  paste();
  note_shown(app, snippet, sent, floor.paste, floor);
  sent = Clock::now();
  erase();
  note_shown(app, snippet.substr(0, snippet.size() - 4), sent, floor.erase, floor);

  app.clear(user);
  if (!until_shown(app, "", 5s)) return false;
  // "ok wxyz": no abbreviation, so the engine leaves it alone.
  Typist typist(user);
  typist.start();
  for (const auto sym : {XK_o, XK_k, XK_space, XK_w, XK_x, XK_y}) typist.type(sym);
  sent = typist.press(XK_z);
  erase();
  paste();
  note_shown(app, "ok " + snippet, sent, floor.bare, floor, [&typist] { typist.let_go_when_due(); });
  typist.finish();
  // Settled, so that a late key of the floor's shows as a miss here, not
  // in the expansion after it.
  std::this_thread::sleep_for(300ms);
  if (app.shown() != "ok " + snippet) ++floor.missed;

  // The same with the snippet typed key by key instead of pasted.
  app.clear(user);
  if (!until_shown(app, "", 5s)) return false;
  typist.start();
  for (const auto sym : {XK_o, XK_k, XK_space, XK_w, XK_x, XK_y}) typist.type(sym);
  sent = typist.press(XK_z);
  erase_and_type_at_once(shared, snippet);
  note_shown(app, "ok " + snippet, sent, floor.typed, floor, [&typist] { typist.let_go_when_due(); });
  typist.finish();
  std::this_thread::sleep_for(300ms);
  if (app.shown() != "ok " + snippet) ++floor.missed;
  return true;
}

// Argument: the target application (TargetKind).
void BM_SnippetVisible(benchmark::State& state) {
  const auto kind = static_cast<TargetKind>(state.range(0));
  state.SetLabel(TargetApp::name(kind));
  tvl_testing::XvfbDisplay display;
  std::string error;
  if (!display.start(tvl_testing::XvfbDisplay::Options{}, &error)) {
    state.SkipWithError(("cannot start Xvfb: " + error).c_str());
    return;
  }
  tvl_testing::TempDir dir;
  tvl_testing::XTestUser user;
  if (!user.connected() || !user.use_real_keyboard()) {
    state.SkipWithError("no keyboard but the XTEST one");
    return;
  }
  TargetApp app(kind, dir.path());
  if (!app.missing().empty()) {
    state.SkipWithError(app.missing().c_str());
    return;
  }
  // Up once a key typed into it shows: it has the focus and is drawn.
  bool up = false;
  for (const auto started = Clock::now(); !up && Clock::now() - started < 60s;) {
    user.tap(XK_x);
    up = until_shown(app, "x", 1s).has_value();
    if (!up) app.clear(user);
  }
  if (!up) {
    state.SkipWithError("the target application never showed a key typed into it");
    return;
  }
  if (!app.through_input_method()) {
    state.SkipWithError("the window's keys do not go through ibus");
    return;
  }
  auto store = tvl_x11_test::open_snippet_store_with(dir / "db", {{"brgd", tvl_x11_test::kSignature}});
  if (!store) {
    state.SkipWithError("the store did not open");
    return;
  }
  tavrel_lib::keyboard::ExpansionEngine engine(store);
  const auto listening_by = Clock::now() + 5s;
  while (engine.seen() == 0 && Clock::now() < listening_by) {
    user.tap(XK_Shift_L);
    std::this_thread::sleep_for(20ms);
  }

  // The first key alone, its own delay measured, then the rest straight on.
  constexpr unsigned long kTyped[] = {XK_k, XK_space, XK_b, XK_r, XK_g, XK_d};
  const std::string expected = std::string("ok ") + tvl_x11_test::kSignature;
  // The application's floor: keys on the keyboard the program types on,
  // from a connection of the benchmark's, and a clipboard of its own.
  tvl_testing::XTestUser shared_keyboard;
  const auto board = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  if (!shared_keyboard.connected() || !board->write({.text = tvl_x11_test::kSignature})) {
    state.SkipWithError("no XTEST keyboard or no clipboard for the floor");
    return;
  }
  Typist typist(user);
  std::vector<double> visible;
  Floor floor;
  int exact = 0;
  int runs = 0;
  for (auto _ : state) {
    if (!measure_floor(app, user, shared_keyboard, *board, floor)) {
      state.SkipWithError("the target application was not emptied");
      break;
    }
    app.clear(user);
    if (!until_shown(app, "", 5s)) {
      state.SkipWithError("the target application was not emptied");
      break;
    }
    user.key(XK_o, true);
    const auto o_down = Clock::now();
    const auto o_shown = until_shown(app, "o", 2s);
    user.key(XK_o, false);
    if (o_shown) floor.key.push_back(ms(*o_shown - o_down));
    typist.start();
    for (std::size_t i = 0; i + 1 < std::size(kTyped); ++i) typist.type(kTyped[i]);
    // Watched from the press on, the key still down as long as the user
    // keeps it.
    const auto last_down = typist.press(kTyped[std::size(kTyped) - 1]);
    const auto shown_at = until_shown(app, expected, 3s, [&typist] { typist.let_go_when_due(); });
    typist.finish();
    ++runs;
    // Exact when it stays so: a late key of ours would change it still.
    std::this_thread::sleep_for(300ms);
    const auto settled = app.shown();
    if (shown_at && settled == expected) {
      ++exact;
      visible.push_back(ms(*shown_at - last_down));
      state.SetIterationTime(std::chrono::duration<double>(*shown_at - last_down).count());
    } else {
      // What a wrong run left, to tell a late paste from a misplaced key.
      std::fprintf(stderr, "%s, expansion %d: shown \"%s\", then \"%s\"\n", TargetApp::name(kind), runs,
                   shown_at ? expected.c_str() : "(never the snippet)", settled.value_or("(nothing)").c_str());
      state.SetIterationTime(0);
    }
    // The next abbreviation comes after the detection's resumption and the
    // clipboard's restoration.
    std::this_thread::sleep_for(700ms);
  }
  state.counters["snippet_ms_median"] = percentile(visible, 0.5);
  state.counters["snippet_ms_p99"] = percentile(visible, 0.99);
  state.counters["exact_rate"] = runs > 0 ? static_cast<double>(exact) / runs : 0;
  const std::pair<const char*, const std::vector<double>*> floors[] = {
      {"key_ms", &floor.key},   {"paste_ms", &floor.paste}, {"erase_ms", &floor.erase},
      {"bare_ms", &floor.bare}, {"typed_ms", &floor.typed}};
  for (const auto& [name, values] : floors) {
    state.counters[std::string(name) + "_median"] = percentile(*values, 0.5);
    state.counters[std::string(name) + "_p99"] = percentile(*values, 0.99);
  }
  // The runs of each floor that went wrong (never shown, or not as sent).
  state.counters["floor_missed"] = floor.missed;
}
BENCHMARK(BM_SnippetVisible)
    ->ArgName("target")
    ->Arg(static_cast<int>(TargetKind::Gtk))
    ->Arg(static_cast<int>(TargetKind::Xterm))
    ->Arg(static_cast<int>(TargetKind::Chromium))
    ->Arg(static_cast<int>(TargetKind::GtkUnderIbus))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100)
    ->UseManualTime();

}  // namespace
