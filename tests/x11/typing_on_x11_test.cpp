// Typing on through expansions, on a real X server: the user types a stream
// of short words into a GTK text window on the display's own keyboard, an
// abbreviation every one to three words (or, in bursts at 80 keys a
// second, after every word), at a steady rate and without pausing after
// the abbreviations, as people type, key by key or rolled over (the next
// key down before the last is up); or another program types for them
// through the XTEST keyboard every program shares, as on-screen keyboards
// and remote desktops do. The text around every
// expansion must be exactly what was typed: keys typed while the program
// deletes and outputs come after its output, never between its keys, never
// as shortcuts with the Control of its paste or capitals with the Shift of
// its typing. On the shared XTEST keyboard, whose keys the program holds
// too while its own go to the core keyboard past it, the text is as exact,
// in a window that lags as a slow application does (a paste it reads
// late must still come before the keys typed after it). The snippets cover one character, a long multi-line text
// beyond ASCII, a caret left inside the snippet, keystrokes (Tab and Left),
// rich text, and text the program types instead of pasting; those pasted
// are past the length typed key by key, or have a character no key types,
// and two short ones of plain text are typed key by key instead, one with
// a caret left inside it, the clipboard left alone; the user's
// clipboard (text, HTML, a picture, a file list) is back after each run of
// expansions. One case types through the program's whole engine beside an
// application whose main loop is kept busy as a page that re-renders
// without pause keeps it (a task of 50 ms every 60 ms): keys must not wait
// for the main loop. Others type into terminals, where a program in raw
// mode keeps the text the terminal sends it: xterm as it comes (no
// resources of ours: it pastes only PRIMARY, with Shift+Insert, and takes
// Control+V for the byte 0x16), and xfce4-terminal, a VTE terminal, which
// pastes with Control+Shift+V; there the user's PRIMARY selection must come
// back too, and keys another program types through the shared XTEST
// keyboard follow each paste as the display's own do (a terminal takes a
// key at once and the paste only once it has read it). And Chromium, a
// text area of a page of the tests' own (read back from what the page
// reports): its browser reads each paste as the key comes in, its page
// again when it gets to it, and puts the text in a moment after that. And
// the GTK window again with ibus for its input method, as most desktops
// run it: every key it gets, the program's and the user's, goes to the
// ibus daemon and back before the text changes, while a paste's text comes
// straight from the clipboard.
// Before Xlib, whose macros (Success, Status) break the HTTP library.
#include "support/chromium_text_area.h"
#include "support/empty_clipboard.h"
#include "support/x11_test_support.h"
#include "support/snippet_store.h"
#include "support/text_window_client.h"
#include "support/expansion_engine.h"
#include "support/busy_main_loop.h"
#include "support/vte_terminal.h"
#include "tvl_testing/ibus_daemon.h"
#include "tvl_testing/session_bus.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "desktop/desktop.h"
#include "pasteboard/pasteboard.h"
#include "tavrel_lib/focus/terminals.h"
#include "shell/app.h"
#include "shell/headless_window.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/keyboard/executor_action.h"
#include "tavrel_lib/setup/platform.h"
#include "trigger.h"
#include "tvl_runtime/runtime.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::keyboard {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using pasteboard::Contents;
using tvl_x11_test::eventually;
using tvl_x11_test::Keyboard;

// Abbreviations begin with "q" and end with a digit; the words typed around
// them have neither, so no word is ever taken for one.
constexpr std::string_view kWordLetters = "abcdefghijklmnoprstuwy";
// Expansions between two checks of the window and the clipboard.
constexpr int kExpansionsPerRun = 20;
// Times a case is typed before the rate it reached fails it. A machine busy
// with other work can hold the typist itself back for a whole attempt,
// which says nothing of the program; what the program did is checked in
// every attempt, and an attempt with an expansion wrong ends the case.
constexpr int kAttempts = 3;

// Eight lines of 50 characters, each with an accented letter, Chinese and
// an emoji.
std::string long_text() {
  std::string text;
  for (int line = 1; line <= 8; ++line) {
    text += fmt::format("Line {}: caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 ", line);
    // 18 characters so far; 31 letters and the line end make 50.
    for (int i = 0; i < 31; ++i) text += static_cast<char>('a' + (line + i) % 26);
    text += '\n';
  }
  return text;
}

// A snippet, and what the window shows for it.
struct Snippet {
  tvl_x11_test::SnippetFile file;
  std::string shown;
  std::size_t caret_back = 0;  // ASCII characters the caret stops before the end of `shown`
  bool typed = false;          // typed key by key, not pasted
};

const std::vector<Snippet>& snippets() {
  static const std::vector<Snippet> kSnippets = {
      // One character without a key: pasted.
      {{"qa1", "\xC3\x85"}, "\xC3\x85"},
      {{"qb2", long_text()}, long_text()},
      // Past the length typed key by key: pasted, the caret moved after it.
      {{"qc3", "Dear %c%, see you at the usual place"}, "Dear , see you at the usual place", 28},
      {{"qd4", "to:%clavier&key=tab%end%clavier&key=left%"}, "to:\tend", 1},
      {{"qe5", "<b>Bold</b> and <i>k\xC3\xA4se</i>", "rich"}, "Bold and k\xC3\xA4se"},
      // Typed key by key, capitals and punctuation with Shift.
      {{"qf6", "Best regards, Ann"}, "Best regards, Ann", 0, true},
      {{"qg7", "See %c% soon!"}, "See  soon!", 6, true},
  };
  return kSnippets;
}

// Typed by the program key by key, capitals with Shift, the "é" pasted.
constexpr std::string_view kTypedText = " Typed Text, ok: caf\xC3\xA9.";

// The window's text as it should be, and its caret (a byte offset).
class Page {
 public:
  void type(std::string_view s) {
    text_.insert(caret_, s);
    caret_ += s.size();
  }
  // The Left arrow over ASCII characters.
  void left(std::size_t n) { caret_ -= n; }
  const std::string& text() const { return text_; }
  std::size_t caret() const { return caret_; }

 private:
  std::string text_;
  std::size_t caret_ = 0;
};

// Keys at a steady rate: each press is due one period after the one before
// it, counted on the steady clock from the start of the run, so that the
// rate measured is the rate meant. Each key is on the server before the
// typist goes on, so the server sees that rate too; but on a loaded machine
// the typist wakes late now and then, and its keys wait while the program
// has the server grabbed to output. It then owes the keys it was kept from
// and types on faster until it is back on time, as a typist who stumbled
// does: no press closer than two thirds of a period after the one before,
// half as fast again as the pace at most, never a burst of the keys owed.
// Rolled over, as fast typists type, about every other key is still down
// 5 to 25 ms after the next one went down (or until the one after, when
// that comes sooner), the others let go halfway to the next press (a key
// typed twice in a row is let go first: no finger presses a key that is
// still down). So the last key of an abbreviation is now and then still
// down when the next goes down while the key before it came up in time.
class PacedTyping {
 public:
  PacedTyping(Keyboard& keyboard, double keys_per_second, std::optional<std::mt19937> roll_over = std::nullopt)
      : keyboard_(keyboard),
        period_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / keys_per_second))),
        closest_(period_ * 2 / 3),
        roll_over_(std::move(roll_over)) {}

  void start() {
    began_ = due_ = Clock::now();
    pressed_ = began_ - period_;
  }
  void type(std::string_view text) {
    for (const char c : text) {
      const KeySym key = Keyboard::symbol(c);
      std::this_thread::sleep_until(next_press());
      if (down_ == key) let_go();
      pressed_ = Clock::now();
      keyboard_.press(key);
      ++keys_;
      due_ += period_;
      const Clock::time_point next = next_press();
      if (roll_over_) {
        if (down_) {
          const auto rolled = std::chrono::milliseconds(std::uniform_int_distribution(5, 25)(*roll_over_));
          std::this_thread::sleep_until(std::min(pressed_ + rolled, next));
          let_go();
        }
        if (std::bernoulli_distribution(0.5)(*roll_over_)) {
          down_ = key;
          continue;
        }
      }
      std::this_thread::sleep_until(pressed_ + (next - pressed_) / 2);
      keyboard_.release(key);
    }
  }
  // Ends a run of keys where the next key would be due, every key let go.
  void stop() {
    std::this_thread::sleep_until(due_);
    let_go();
    typing_ += Clock::now() - began_;
  }
  double measured_rate() const { return static_cast<double>(keys_) / std::chrono::duration<double>(typing_).count(); }

 private:
  Clock::time_point next_press() const { return std::max(due_, pressed_ + closest_); }
  void let_go() {
    if (down_) keyboard_.release(*std::exchange(down_, std::nullopt));
  }

  Keyboard& keyboard_;
  Clock::duration period_;
  Clock::duration closest_;  // the least time from one press to the next
  std::optional<std::mt19937> roll_over_;
  std::optional<KeySym> down_;  // rolled over: the key still down
  Clock::time_point began_;
  Clock::time_point due_;      // the next press's time on the run's schedule
  Clock::time_point pressed_;  // when the last key went down
  Clock::duration typing_{};
  long keys_ = 0;
};

// What a run needs of the engine under test.
struct EngineUnderTest {
  // Abbreviations matched so far, for the report; -1 when it cannot tell.
  std::function<int()> expansions;
  // Whether every action queued has been carried out.
  std::function<bool()> idle;
  // Has the program type `text` of its own, returning once it has begun;
  // empty: the runs type nothing of the program's.
  std::function<void(std::string)> program_types;
};

// The engine as the tests assemble it: the hook's events go straight to its
// router.
EngineUnderTest pieces(ExpansionEngine& engine) {
  return {.expansions = [&engine] { return engine.expansions(); },
          .idle = [&engine] { return engine.finished() == engine.queued(); },
          .program_types = [&engine](std::string text) {
            const int typing_before = engine.typing_started();
            engine.send(executor::action::TypeText{
                std::make_shared<std::promise<std::expected<void, KeyboardError>>>(), std::move(text)});
            eventually([&] { return engine.typing_started() > typing_before; }, 30s);
          }};
}

// The program's engine as start-up makes it, over the X11 ports, beside an
// application with a main window and a running main loop.
class ProgramEngine {
 public:
  explicit ProgramEngine(std::shared_ptr<tvl_db::Database> store) {
    main_ = std::static_pointer_cast<shell::HeadlessWindow>(*app_.create_window({.label = "main"}));
    loop_ = std::thread([this] { app_.run(); });
    engine_ = std::make_shared<Engine>(app_, std::move(store), setup::engine_platform(setup::Platform::X11));
    app_.manage(engine_);
    engine_->start_listener();
  }
  ~ProgramEngine() {
    engine_->shutdown();
    app_.exit(0);
    loop_.join();
  }
  ProgramEngine(const ProgramEngine&) = delete;
  ProgramEngine& operator=(const ProgramEngine&) = delete;

  shell::App& app() { return app_; }
  // Keys the engine has shown in the main window.
  std::size_t labels_shown() const {
    std::size_t shown = 0;
    for (const auto& event : main_->events()) shown += event.event == "KeyPress" ? 1 : 0;
    return shown;
  }

 private:
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  std::shared_ptr<shell::HeadlessWindow> main_;
  std::thread loop_;
  std::shared_ptr<Engine> engine_;
};

// One run of expansions as typed, and what the window should show.
struct TypedRun {
  Page page;
  // For each expansion, the text from the word before it to the word after
  // it, as the window should show it.
  std::vector<std::string> around;
  // Each expansion's abbreviation and the text it is replaced by.
  std::vector<std::pair<std::string, std::string>> expansions;
  int typed_outputs = 0;
  int typed_snippets = 0;  // expansions of the snippets typed key by key
};

// How many words come between two abbreviations.
struct WordsBetween {
  int most = 3;  // one to this many, at random
  // Then more, until this many keys are typed between the two.
  std::size_t least_keys = 0;
};

// Types `expansions` abbreviations, each after one to three words, and a
// last word; now and then the program types text of its own between two
// words, as a page's or voice's output would.
TypedRun type_run(PacedTyping& typing, const EngineUnderTest& engine, std::mt19937& random, int expansions,
                  WordsBetween between) {
  TypedRun run;
  Page& page = run.page;
  auto word = [&] {
    std::string w;
    const int letters = std::uniform_int_distribution(2, 5)(random);
    for (int i = 0; i < letters; ++i) {
      w += kWordLetters[std::uniform_int_distribution<std::size_t>(0, kWordLetters.size() - 1)(random)];
    }
    return w;
  };
  auto type = [&](const std::string& s) {
    typing.type(s);
    page.type(s);
  };
  std::size_t around_from = 0;  // where the text around the last expansion begins
  std::size_t output_end = 0;   // where the last expansion's output ends
  typing.start();
  type(word());
  for (int i = 0; i <= expansions; ++i) {
    std::vector<std::string> next_words;
    const int chosen = i == expansions ? 1 : std::uniform_int_distribution(1, between.most)(random);
    for (int w = 0; w < chosen; ++w) next_words.push_back(" " + word());
    auto keys = [&] {
      std::size_t sum = 0;
      for (const auto& w : next_words) sum += w.size();
      return sum;
    };
    while (i < expansions && keys() < between.least_keys) next_words.push_back(" " + word());
    const int words = static_cast<int>(next_words.size());
    for (int w = 0; w < words; ++w) {
      const std::size_t before = page.caret();
      const std::string& next = next_words[static_cast<std::size_t>(w)];
      type(next);
      if (w == 0 && i > 0) {
        // The word after the expansion, typed where the caret was left.
        if (before <= output_end) output_end += next.size();
        run.around.push_back(page.text().substr(around_from, std::max(page.caret(), output_end) - around_from));
      }
      if (w == 0 && i < expansions && engine.program_types && std::uniform_int_distribution(0, 7)(random) == 0) {
        // The program's typing starts before the user's next key, so that
        // key belongs after it.
        typing.stop();
        engine.program_types(std::string(kTypedText));
        page.type(kTypedText);
        ++run.typed_outputs;
        typing.start();
      }
      if (w == words - 1) around_from = before;
    }
    if (i == expansions) break;
    const Snippet& snippet = snippets()[std::uniform_int_distribution<std::size_t>(0, snippets().size() - 1)(random)];
    typing.type(" " + snippet.file.abbr);
    page.type(" " + snippet.shown);
    run.expansions.emplace_back(snippet.file.abbr, snippet.shown);
    run.typed_snippets += snippet.typed ? 1 : 0;
    output_end = page.caret();
    page.left(snippet.caret_back);
  }
  typing.stop();
  return run;
}

// `text` with its line ends and tabs written out.
std::string visible(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

// The first byte where `got` leaves `want`, with 40 bytes either side.
std::string first_difference(const std::string& want, const std::string& got) {
  std::size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
  auto around = [at](const std::string& s) {
    std::size_t from = at > 40 ? at - 40 : 0;
    // Whole characters only.
    while (from > 0 && (static_cast<unsigned char>(s[from]) & 0xC0) == 0x80) --from;
    std::size_t to = std::min(s.size(), at + 40);
    while (to < s.size() && (static_cast<unsigned char>(s[to]) & 0xC0) == 0x80) ++to;
    return visible(std::string_view(s).substr(std::min(from, s.size()), to - std::min(from, s.size())));
  };
  return fmt::format("first difference at byte {} (expected {} bytes, window has {})\n  expected: ...{}...\n  window:   ...{}...",
                     at, want.size(), got.size(), around(want), around(got));
}

// The text the window settles on: the expected one as soon as it shows;
// else what it shows once the engine has carried out every action and the
// text has stayed the same for 5 s. A loaded machine may be slow; the
// outcome must still be exact.
template <class Window>
std::string settled_text(const Window& window, const EngineUnderTest& engine,
                         const std::string& want) {
  std::string last = window.text();
  auto changed = Clock::now();
  const auto limit = Clock::now() + 90s;
  while (Clock::now() < limit) {
    std::string now = window.text();
    if (now == want) return now;
    if (now != last) {
      last = std::move(now);
      changed = Clock::now();
    } else if (engine.idle() && Clock::now() - changed > 5s) {
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  return window.text();
}

pasteboard::Image stripes() {
  pasteboard::Image image{6, 4, {}};
  for (std::uint32_t pixel = 0; pixel < 6 * 4; ++pixel) {
    const std::uint8_t green = pixel / 6 % 2 == 0 ? 0x00 : 0xFF;
    image.rgba.insert(image.rgba.end(), {0xFF, green, 0x40, 0xFF});
  }
  return image;
}

// Where the user types. Under ibus: the GTK window with ibus for its input
// method, as most desktops run it, every key going to the daemon and back
// before the text changes.
enum class Target { GtkWindow, GtkWindowUnderIbus, Xterm, VteTerminal, Chromium };

// The tests' GTK text window, a terminal running the program that keeps
// the text it is sent, or a browser's text area, each with the text it
// shows now.
class TypingTarget {
 public:
  // `lagging`: the GTK window's main loop stops 50 ms in every 60; the
  // browser's page, where its keys and pastes are carried out, is kept as
  // busy by its own script (the browser's process still takes every key
  // from the display at once, as it does beside any slow page).
  // `asks`: the VTE terminal asks before it pastes several lines, as it
  // comes.
  // `window_mode`: the GTK window's own (its argv[3]), in place of
  // `lagging`.
  TypingTarget(Target kind, const std::filesystem::path& dir, bool lagging = false, bool asks = false,
               const char* window_mode = nullptr)
      : kind_(kind), mirror_(dir / "text") {
    if (kind == Target::Chromium) {
      browser_.emplace(dir, lagging);
      return;
    }
    if (kind == Target::GtkWindow || kind == Target::GtkWindowUnderIbus) {
      std::vector<std::string> env;
      if (kind == Target::GtkWindowUnderIbus) {
        ibus_.emplace();
        for (const auto& [name, value] : ibus_->client_env()) env.push_back(name + "=" + value);
        // The program finds the daemon as the session's programs do.
        ::setenv("IBUS_ADDRESS", ibus_->address().c_str(), 1);
      }
      window_.emplace(TEXT_WINDOW_BINARY, dir,
                      window_mode != nullptr ? std::vector<std::string>{"", window_mode}
                      : lagging              ? std::vector<std::string>{"", "--lagging"}
                                             : std::vector<std::string>{},
                      std::move(env));
      return;
    }
    if (kind == Target::VteTerminal) {
      vte_.emplace(dir, asks);
      return;
    }
    // A locale of UTF-8, as a desktop session has; nothing else of ours.
    terminal_.emplace(std::vector<std::string>{"xterm", "-e", "python3", TERMINAL_TEXT_SCRIPT, mirror_.string()},
                      tvl_testing::ChildProcess::Options{.env = {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"},
                                                         .output_file = (dir / "terminal.out").string()});
  }

  // Whether the window has the keyboard focus and its text can be read.
  // The browser's is known once a key typed shows in its text area (and
  // is erased again): the page may load after its window took the focus.
  bool wait_focused() const {
    // Under ibus, once the daemon has the window's input context focused:
    // from then on its keys go through the daemon.
    if (ibus_) {
      return window_->wait_focused() &&
             eventually([&] { return !ibus_->focused_input_context().empty(); }, 10s);
    }
    if (window_) return window_->wait_focused();
    if (browser_) {
      if (!browser_->started()) return false;
      Keyboard keyboard;
      return eventually([&] {
        keyboard.tap(XK_x);
        const bool shown = eventually([&] { return text() == "x"; }, 1s);
        clear(keyboard);
        return eventually([&] { return browser_->shown() == ""; }, 1s) && shown;
      }, 60s);
    }
    auto workspace = desktop::create_desktop(desktop::Backend::X11).workspace;
    const auto want = kind_ == Target::Xterm ? focus::TerminalKind::PastesPrimary : focus::TerminalKind::PastesClipboard;
    return eventually([&] {
      const auto front = workspace->foreground();
      const bool started = vte_ ? vte_->started() : std::filesystem::exists(mirror_);
      return started && front && focus::terminal_kind(*front) == want;
    }, 30s);
  }
  std::string text() const {
    if (window_) return window_->text();
    if (browser_) return browser_->shown().value_or("");
    return vte_ ? vte_->text() : tvl_testing::read_file(mirror_);
  }
  std::string output() const {
    if (ibus_) return window_->output() + "\nibus-daemon: " + ibus_->error() + "\n" + ibus_->log();
    if (window_) return window_->output();
    if (browser_) return browser_->output();
    return vte_ ? vte_->output() : tvl_testing::read_file(mirror_.parent_path() / "terminal.out");
  }
  ~TypingTarget() {
    if (ibus_) ::unsetenv("IBUS_ADDRESS");
  }
  TypingTarget(const TypingTarget&) = delete;
  TypingTarget& operator=(const TypingTarget&) = delete;

  bool terminal() const { return kind_ == Target::Xterm || kind_ == Target::VteTerminal; }
  // Under ibus: its daemon stopped where it is, and let go on.
  void hold_input_method() { ibus_->hold(); }
  void let_input_method_go() { ibus_->let_go(); }
  // Why the target cannot be had here (ibus not installed); empty if it can.
  std::string missing() const { return ibus_ ? ibus_->error() : std::string(); }
  // Empties the text as the user would: everything selected and erased in
  // the window, the line killed (Control+U) in the terminal.
  void clear(Keyboard& keyboard) const {
    keyboard.press(XK_Control_L);
    keyboard.tap(terminal() ? XK_u : XK_a);
    keyboard.release(XK_Control_L);
    if (!terminal()) keyboard.tap(XK_BackSpace);
  }

 private:
  Target kind_;
  std::filesystem::path mirror_;
  std::optional<tvl_testing::IbusDaemon> ibus_;  // before the window, which talks to it
  std::optional<tvl_x11_test::TextWindow> window_;
  std::optional<tvl_x11_test::VteTerminal> vte_;
  std::optional<tvl_testing::ChildProcess> terminal_;  // xterm
  std::optional<tvl_x11_test::ChromiumTextArea> browser_;
};

unsigned seed() {
  if (const char* given = std::getenv("TVL_TYPING_SEED")) return static_cast<unsigned>(std::strtoul(given, nullptr, 10));
  return std::random_device()();
}

struct TypingCase {
  const char* name;
  double keys_per_second;
  int expansions;
  bool key_repeat = true;
  // Through the program's engine, its application's main loop kept busy.
  bool busy_main_loop = false;
  // Each key still down a moment after the next goes down.
  bool roll_over = false;
  // Typed on into the next abbreviation at once: one short word between
  // two of them (3 to 6 keys, under 80 ms at 80 keys a second), so that
  // each is completed while the program still deletes and outputs the one
  // before, or gives back the keys it held meanwhile; a run of 20 is one
  // burst of two to three seconds. Otherwise one to three words and at
  // least 350 ms of typing come between two, as these runs always typed,
  // so that a seed still types the same words.
  bool one_word_between = false;
  // Typed by another program on the shared XTEST keyboard, the one the
  // program's own output goes through.
  bool through_shared_xtest = false;
  Target target = Target::GtkWindow;
  // The GTK window lags (see text_window.cpp), or the browser's page
  // (see TypingTarget).
  bool target_lags = false;
};

// Whether `shown` holds every key of `want`, wherever it landed, once up to
// `missed` of the expansions are taken as not matched (their abbreviation
// left, their snippet not there): a key that lands inside the program's
// output can keep the next abbreviation from matching, which loses nothing
// typed. A shortcut, a wipe or a key eaten by a Backspace is never so
// explained.
bool every_key_there(const std::string& shown, const std::string& want,
                     const std::vector<std::pair<std::string, std::string>>& expansions, int missed) {
  using Counts = std::array<int, 256>;
  const auto count = [](const std::string& text, Counts& counts, int by) {
    for (const char c : text) counts[static_cast<unsigned char>(c)] += by;
  };
  Counts difference{};
  count(want, difference, 1);
  count(shown, difference, -1);
  const auto undone = [&](const std::vector<std::size_t>& which) {
    Counts left = difference;
    for (const std::size_t i : which) {
      count(expansions[i].second, left, -1);
      count(expansions[i].first, left, 1);
    }
    return std::all_of(left.begin(), left.end(), [](int n) { return n == 0; });
  };
  if (undone({})) return true;
  for (std::size_t i = 0; missed >= 1 && i < expansions.size(); ++i) {
    if (undone({i})) return true;
    for (std::size_t j = i + 1; missed >= 2 && j < expansions.size(); ++j) {
      if (undone({i, j})) return true;
    }
  }
  return false;
}

void PrintTo(const TypingCase& tested, std::ostream* out) { *out << tested.name; }

// The log at info level, as `log_at_info` writes it, and a count of the
// outputs the executor typed key by key.
class TypedOutputs {
 public:
  TypedOutputs() {
    orvane_utils::log::LogPluginOptions options;
    options.level = orvane_utils::log::Level::Info;
    options.line_listener = [count = count_](std::string_view line, orvane_utils::log::Level) {
      if (line.find("[Input] type_keys:") != std::string_view::npos) ++*count;
    };
    (void)orvane_utils::log::install(std::move(options));
  }
  int count() const { return count_->load(); }

 private:
  std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
};

class TypingOnX11 : public testing::TestWithParam<TypingCase> {};

TEST_P(TypingOnX11, TheTextAroundEveryExpansionIsAsTypedAndTheClipboardComesBack) {
  const TypingCase& param = GetParam();
  const TypedOutputs typed_key_by_key;
  tvl_testing::TempDir dir;
  const TypingTarget window(param.target, dir.path(), param.target_lags);
  if (!window.missing().empty()) GTEST_SKIP() << window.missing();
  ASSERT_TRUE(window.wait_focused()) << window.output();
  std::vector<tvl_x11_test::SnippetFile> files;
  for (const Snippet& snippet : snippets()) files.push_back(snippet.file);
  auto store = tvl_x11_test::open_snippet_store_with(dir / "db", files);
  ASSERT_TRUE(store);
  std::optional<ExpansionEngine> assembled;
  std::optional<ProgramEngine> program;
  std::optional<tvl_x11_test::BusyMainLoop> busy;
  EngineUnderTest engine;
  std::function<bool()> listening;
  if (param.busy_main_loop) {
    program.emplace(store);
    // The program's engine carries out its actions before the text settles.
    engine = {.expansions = [] { return -1; }, .idle = [] { return true; }, .program_types = {}};
    listening = [&] { return program->labels_shown() > 0; };
  } else {
    assembled.emplace(store);
    engine = pieces(*assembled);
    listening = [&] { return assembled->seen() > 0; };
  }
  // The user's own clipboard, one kind for each run; read back by a third
  // client.
  auto user = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  auto reader = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  // And the text the user selected last, which a terminal may paste.
  auto selected = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11, .selection = "PRIMARY"});
  auto selection_reader = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11, .selection = "PRIMARY"});
  const Contents kinds[] = {
      Contents{.text = "kept text \xC2\xA7"},
      Contents{.text = "kept", .html = "<html><body><i>kept</i></body></html>"},
      Contents{.image = stripes()},
      Contents{.files = {"/tmp/minutes 3.odt", "/tmp/\xC3\xBC" "ber.txt"}},
  };

  Keyboard keyboard(param.through_shared_xtest ? Keyboard::Source::SharedXTest : Keyboard::Source::Real);
  keyboard.set_key_repeat(param.key_repeat);
  // The recording starts a moment after the listener does.
  ASSERT_TRUE(eventually([&] {
    keyboard.shift();
    return listening();
  }, 5s));
  if (param.busy_main_loop) busy.emplace(program->app());
  const unsigned run_seed = seed();
  std::cout << fmt::format("{}: seed {} (TVL_TYPING_SEED={} types the same words)\n", param.name, run_seed, run_seed);
  const char* const kind_names[] = {"text", "html", "image", "files"};
  const double rate_bound = param.keys_per_second * 0.1;
  // Each attempt's rate and outcome, for the last check.
  std::string attempts;
  double rate = 0;
  bool paced = false;
  for (int attempt = 1; attempt <= kAttempts && !paced && !HasFailure(); ++attempt) {
    // Every attempt types the same words.
    std::mt19937 random(run_seed);
    PacedTyping typing(keyboard, param.keys_per_second,
                       param.roll_over ? std::optional(std::mt19937(run_seed + 1)) : std::nullopt);

    int exact = 0;
    int typed_outputs = 0;
    int typed_snippets = 0;
    const int typed_before = typed_key_by_key.count();
    int runs_keeping_every_key = 0;
    int unmatched = 0;
    // One short line per run that went wrong, repeated in the last check: a
    // log cut in the middle still shows what differed and what the user's
    // clipboard held.
    std::string wrong_runs;
    for (int done = 0; done < param.expansions; done += kExpansionsPerRun) {
      const Contents& user_has = kinds[(done / kExpansionsPerRun) % 4];
      ASSERT_TRUE(user->write(user_has));
      const Contents user_selected{.text = fmt::format("selected words {}", done)};
      if (window.terminal()) {
        ASSERT_TRUE(selected->write(user_selected));
      }
      const int matched_before = engine.expansions();
      const WordsBetween between =
          param.one_word_between
              ? WordsBetween{.most = 1}
              : WordsBetween{.least_keys = static_cast<std::size_t>(std::ceil(param.keys_per_second * 0.35))};
      const TypedRun run = type_run(typing, engine, random, kExpansionsPerRun, between);
      typed_outputs += run.typed_outputs;
      typed_snippets += run.typed_snippets;

      const std::string shown = settled_text(window, engine, run.page.text());
      // Words typed later inside a snippet (at its caret) split the text
      // around an earlier one: a window as expected counts them all exact.
      for (const std::string& around : run.around) {
        exact += shown == run.page.text() || shown.find(around) != std::string::npos ? 1 : 0;
      }
      if (shown != run.page.text()) {
        std::string difference = first_difference(run.page.text(), shown);
        std::replace(difference.begin(), difference.end(), '\n', ' ');
        wrong_runs += fmt::format("\n[{}-{}, clipboard {}] {}", done, done + kExpansionsPerRun - 1,
                                  kind_names[(done / kExpansionsPerRun) % 4], difference);
      }
      const int matched = engine.expansions() - matched_before;
      unmatched += matched >= 0 ? kExpansionsPerRun - matched : 0;
      const bool every_key = every_key_there(shown, run.page.text(), run.expansions,
                                             matched >= 0 ? kExpansionsPerRun - matched : 0);
      runs_keeping_every_key += every_key ? 1 : 0;
      EXPECT_TRUE(shown == run.page.text())
          << (every_key ? "keys out of order, " : "keys lost or added (a shortcut, a wipe, a key eaten), ")
          << "attempt " << attempt << ", expansions " << done << " to " << done + kExpansionsPerRun - 1 << " ("
          << engine.expansions() - matched_before << " of " << kExpansionsPerRun << " abbreviations matched): "
          << first_difference(run.page.text(), shown);
      const bool restored = eventually([&] { return reader->read(pasteboard::kAll) == user_has; }, 10s);
      EXPECT_TRUE(restored) << "the user's clipboard in attempt " << attempt << " after expansions " << done << " to "
                            << done + kExpansionsPerRun - 1;
      if (window.terminal()) {
        EXPECT_TRUE(eventually([&] { return selection_reader->read(pasteboard::kText) == user_selected; }, 10s))
            << "the user's PRIMARY selection in attempt " << attempt << " after expansions " << done << " to "
            << done + kExpansionsPerRun - 1;
      }

      // An empty window for the next run.
      window.clear(keyboard);
      ASSERT_TRUE(eventually([&] { return window.text().empty(); }, 15s)) << visible(window.text());
    }

    rate = typing.measured_rate();
    paced = std::abs(rate - param.keys_per_second) <= rate_bound;
    const int runs = (param.expansions + kExpansionsPerRun - 1) / kExpansionsPerRun;
    const std::string outcome =
        fmt::format("{} of {} expansions exact with the text around them; {} of {} runs with every key typed in "
                    "the window, {} abbreviations not matched",
                    exact, param.expansions, runs_keeping_every_key, runs, unmatched);
    attempts += fmt::format("\n  attempt {}: {:.1f} keys/s; {}", attempt, rate, outcome);
    std::cout << fmt::format("{}: attempt {}: {}; {} outputs typed by the program; measured {:.1f} keys/s\n",
                             param.name, attempt, outcome, typed_outputs, rate);
    EXPECT_EQ(exact, param.expansions) << "expansions whose surrounding text is exact in attempt " << attempt
                                        << " (seed " << run_seed << ")" << wrong_runs;
    // The short plain ones never went through the clipboard.
    EXPECT_EQ(typed_key_by_key.count() - typed_before, typed_snippets)
        << "snippets typed key by key in attempt " << attempt;
  }
  EXPECT_NEAR(rate, param.keys_per_second, rate_bound)
      << "the user typed at another rate than meant in every attempt:" << attempts;
}

// The first expansions into a program just started: one it has not been
// seen reading a paste before, which may read each paste twice (a
// browser, whose page reads it after the browser did) or once, as this
// GTK window does. Typed on at 15 keys a second, as a person goes on after
// opening a window, the second abbreviation follows the first paste by a
// quarter of a second; it comes out at once, and exact, its last key
// typed once: the user's clipboard is back by then, and the keys typed
// meanwhile neither wait for a second read that never comes nor are
// repeated by the display while they are held. `rounds` fresh windows,
// each new to the program. With nothing copied (as at the start of a
// session), the first paste stays on the clipboard: the second is written
// over it, and each read of it must get the second snippet, not the
// first, and take it at once.
enum class Copied { Something, Nothing };
void second_expansions_into_fresh_windows(Target target, int rounds, Copied copied = Copied::Something) {
  tvl_x11_test::log_at_info();
  tvl_testing::TempDir dir;
  auto store = tvl_x11_test::open_snippet_store_with(dir / "db", {snippets()[0].file, snippets()[1].file});
  ASSERT_TRUE(store);
  ExpansionEngine engine(store);
  auto user = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  auto reader = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  Keyboard keyboard;
  const Contents user_has{.text = "kept text"};
  const std::string want = "go " + snippets()[0].shown + " " + long_text() + " end";
  std::vector<long> delays;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    const auto window_dir = dir / fmt::format("window{}", round);
    std::filesystem::create_directories(window_dir);
    const TypingTarget window(target, window_dir);
    ASSERT_TRUE(window.wait_focused()) << window.output();
    // The display's own repeat (660 ms, then every 40 ms), as a person has
    // it: a key whose release is held past that is typed again. (The keys
    // typed to see the window up were typed without it.)
    keyboard.set_repeat_rate(660ms, 40ms);
    keyboard.set_key_repeat(true);
    ASSERT_TRUE(eventually([&] {
      keyboard.shift();
      return engine.seen() > 0;
    }, 5s));
    if (copied == Copied::Something) {
      ASSERT_TRUE(user->write(user_has));
    } else {
      ASSERT_TRUE(tvl_x11_test::clipboard_emptied(*reader)) << "the clipboard still has an owner";
    }
    PacedTyping typing(keyboard, 15);
    typing.start();
    typing.type("go qa1 qb");
    typing.stop();
    // The last key, timed from its press to the snippet in the window.
    const auto pressed = Clock::now();
    keyboard.press(XK_2);
    std::optional<Clock::duration> shown_after;
    while (Clock::now() - pressed < 5s) {
      if (window.text().find("Line 8") != std::string::npos) {
        shown_after = Clock::now() - pressed;
        break;
      }
      if (Clock::now() - pressed >= 30ms) keyboard.release(XK_2);
      std::this_thread::sleep_for(1ms);
    }
    keyboard.release(XK_2);
    ASSERT_TRUE(shown_after) << "the second snippet never came: " << visible(window.text());
    delays.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(*shown_after).count());
    typing.start();
    typing.type(" end");
    typing.stop();
    EXPECT_EQ(visible(settled_text(window, pieces(engine), want)), visible(want));
    if (copied == Copied::Something) {
      EXPECT_TRUE(eventually([&] { return reader->read(pasteboard::kAll) == user_has; }, 10s))
          << "the user's clipboard";
    }
  }
  std::ranges::sort(delays);
  std::cout << fmt::format("the second snippet in a fresh window, from its last key: {} ms\n", fmt::join(delays, ", "));
  // The wait for a second read held it until a second after the first
  // paste, 0.73 s or more after its key. A quiet machine shows it in 10 to
  // 40 ms; a loaded one now and then later (0.43 s beside another display
  // test, a window still busy with its first paste), never by that wait.
  EXPECT_LT(delays[delays.size() / 2], 150) << "median";
  EXPECT_LT(delays.back(), 650) << "slowest";
  keyboard.set_repeat_rate(10s, 40ms);
}

// Under ibus whose daemon holds the keys a while (stopped, wedged, starved
// of the processor) as the person types an abbreviation of a pasted
// snippet with a caret inside it and goes on: the window answers the
// program at once meanwhile, having taken neither the paste's key nor the
// keys before it. Once the daemon goes on the window gets them all at
// once, and takes a paste's text only when it comes; the caret's move into
// the snippet and the words typed on must still come after it, and the
// user's clipboard back after that. Held past the program's wait for a
// first paste (half a second), then past its wait after a paste taken
// (two seconds). The same in a window that lags (a heavy application, a
// loaded machine): it answers the program as soon as the daemon does, and
// carries out the keys given back to it only over the next few hundred
// milliseconds.
TEST(TypingOnX11, KeysTypedOnStayAfterAPasteWhileTheInputMethodHoldsThem) {
  tvl_x11_test::log_at_info();
  for (const bool lagging : {false, true}) {
    SCOPED_TRACE(lagging ? "a window that lags" : "a window at ease");
    tvl_testing::TempDir dir;
    TypingTarget window(Target::GtkWindowUnderIbus, dir.path(), lagging);
    if (!window.missing().empty()) GTEST_SKIP() << window.missing();
    ASSERT_TRUE(window.wait_focused()) << window.output();
    // Pasted with the caret left inside; typed; pasted alone.
    auto store = tvl_x11_test::open_snippet_store_with(dir / "db",
                                                       {snippets()[2].file, snippets()[5].file, snippets()[0].file});
    ASSERT_TRUE(store);
    ExpansionEngine engine(store);
    auto user = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
    auto reader = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
    Keyboard keyboard;
    ASSERT_TRUE(eventually([&] {
      keyboard.shift();
      return engine.seen() > 0;
    }, 5s));
    const Contents user_has{.text = "kept text"};
    const struct {
      const char* name;
      const char* typed;
      const char* shown;
      std::chrono::milliseconds held_after_typing;  // the typing itself holds it 0.6 s past the paste
    } holds[] = {
        {"the first paste", " qc3 ab qf6 cd", " Dear  ab Best regards, Ann cd, see you at the usual place", 400ms},
        {"after a paste taken", " qc3 ab qf6 cd", " Dear  ab Best regards, Ann cd, see you at the usual place",
         2500ms},
        // Nothing after the paste waits for it: the clipboard's restore
        // does, past its two seconds, while the window is busy; the words
        // before it come back to the window with the paste's key.
        {"nothing typed after it", " thanks for the files and the notes qa1",
         " thanks for the files and the notes \xC3\x85", 3000ms},
    };
    std::string want;
    for (const auto& hold : holds) {
      SCOPED_TRACE(hold.name);
      ASSERT_TRUE(user->write(user_has));
      window.hold_input_method();
      PacedTyping typing(keyboard, 15);
      typing.start();
      typing.type(hold.typed);
      typing.stop();
      std::this_thread::sleep_for(hold.held_after_typing);
      window.let_input_method_go();
      want += hold.shown;
      EXPECT_EQ(visible(settled_text(window, pieces(engine), want)), visible(want));
      EXPECT_TRUE(eventually([&] { return reader->read(pasteboard::kAll) == user_has; }, 10s))
          << "the user's clipboard";
      // On after the text for the next round.
      keyboard.tap(XK_End);
    }
  }
}

TEST(TypingOnX11, TheSecondExpansionIntoAFreshWindowComesAtOnceAndExact) {
  second_expansions_into_fresh_windows(Target::GtkWindow, 10);
}

// The same in a browser just started, a browser of its own each round (its
// own profile): that is the program new to the expander, whose browser
// process and page each read a paste. A new window of a browser already
// running reads the clipboard through the same browser process, which
// the program has seen reading pastes by then.
TEST(TypingOnX11, TheSecondExpansionIntoAFreshBrowserComesAtOnceAndExact) {
  second_expansions_into_fresh_windows(Target::Chromium, 5);
}

// A program that asks for the clipboard with no time stamp as Control+V
// reaches it, as many X clients do (the tests' text window made to), the
// user having nothing copied: the first paste stays on the clipboard, and
// the next snippet, after a pause, goes over it. The program gets the
// second snippet, not the first again, and the keys typed on follow at
// once: taken for a late read of the first paste, its read got the first
// snippet and the keys waited two seconds for the second to be taken.
TEST(TypingOnX11, AProgramPastingWithNoTimeStampGetsTheNextSnippetWithNothingCopied) {
  tvl_x11_test::log_at_info();
  tvl_testing::TempDir dir;
  auto store = tvl_x11_test::open_snippet_store_with(dir / "db", {snippets()[0].file, snippets()[1].file});
  ASSERT_TRUE(store);
  tvl_x11_test::TextWindow window(TEXT_WINDOW_BINARY, dir.path(), {"", "--unstamped-paste"});
  ASSERT_TRUE(window.wait_focused()) << window.output();
  ExpansionEngine engine(store);
  Keyboard keyboard;
  ASSERT_TRUE(eventually([&] {
    keyboard.shift();
    return engine.seen() > 0;
  }, 5s));
  auto reader = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  ASSERT_TRUE(tvl_x11_test::clipboard_emptied(*reader)) << "the clipboard still has an owner";
  PacedTyping typing(keyboard, 15);
  typing.start();
  typing.type("go qa1");
  typing.stop();
  const std::string first = "go " + snippets()[0].shown;
  ASSERT_TRUE(eventually([&] { return window.text() == first; }, 5s)) << visible(window.text());
  // A moment's pause: the program is done with the first paste.
  std::this_thread::sleep_for(700ms);
  typing.start();
  typing.type(" qb2 end");
  typing.stop();
  const auto typed = Clock::now();
  const std::string want = first + " " + long_text() + " end";
  const bool shown = eventually([&] { return window.text() == want; }, 5s);
  const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - typed);
  EXPECT_TRUE(shown) << "the second paste got the first snippet? " << visible(window.text());
  EXPECT_LT(late.count(), 500) << "the words typed after the second snippet came late";
}

TEST(TypingOnX11, TheSecondExpansionWithNothingCopiedComesAtOnceAndExact) {
  for (const Target target : {Target::GtkWindow, Target::Chromium}) {
    SCOPED_TRACE(target == Target::Chromium ? "a browser" : "a GTK window");
    second_expansions_into_fresh_windows(target, 3, Copied::Nothing);
  }
}

auto case_name = [](const testing::TestParamInfo<TypingCase>& tested) { return std::string(tested.param.name); };

// The typist's shapes in a target beside the GTK window, 40 expansions
// each: two runs, a wrong paste key or a lost segment fails the first.
// Through the shared XTEST keyboard Chromium's page lags as the GTK window
// does in those cases; a terminal takes each key as it comes, so in bursts
// a key given back before the terminal has read the paste lands ahead of it.
enum class Typed { Steadily, RolledOver, InBursts, ThroughTheSharedXTestKeyboard };
TypingCase typed_into(Target target, const char* name, double keys_per_second, Typed typed) {
  const bool xtest = typed == Typed::ThroughTheSharedXTestKeyboard;
  return TypingCase{.name = name,
                    .keys_per_second = keys_per_second,
                    .expansions = 40,
                    .roll_over = typed == Typed::RolledOver,
                    .one_word_between = typed == Typed::InBursts,
                    .through_shared_xtest = xtest,
                    .target = target,
                    .target_lags = xtest && target == Target::Chromium};
}
TypingCase in_chromium(const char* name, double keys_per_second, Typed typed = Typed::Steadily) {
  return typed_into(Target::Chromium, name, keys_per_second, typed);
}
TypingCase in_xterm(const char* name, double keys_per_second, Typed typed = Typed::Steadily) {
  return typed_into(Target::Xterm, name, keys_per_second, typed);
}
TypingCase in_a_vte_terminal(const char* name, double keys_per_second, Typed typed = Typed::Steadily) {
  return typed_into(Target::VteTerminal, name, keys_per_second, typed);
}

// The typist's shapes in the GTK window: steadily at 15 and 40 keys a
// second, 40 rolled over, 80 in bursts, and through the shared XTEST
// keyboard at 15 and 40 with the window lagging.
const std::vector<TypingCase> kTypistsShapes = {
    TypingCase{"FifteenKeysASecond", 15, 200},
    TypingCase{"FortyKeysASecond", 40, 100},
    TypingCase{"FortyKeysASecondRolledOver", 40, 200, true, false, true},
    TypingCase{"EightyKeysASecondInBursts", 80, 100, true, false, false, true},
    TypingCase{.name = "FifteenKeysASecondThroughTheSharedXTestKeyboard",
               .keys_per_second = 15,
               .expansions = 200,
               .through_shared_xtest = true,
               .target_lags = true},
    TypingCase{.name = "FortyKeysASecondThroughTheSharedXTestKeyboard",
               .keys_per_second = 40,
               .expansions = 100,
               .through_shared_xtest = true,
               .target_lags = true},
};

// The same shapes in the GTK window under ibus, 40 expansions each as in
// the other targets: two runs, where the window without it takes the long
// counts.
std::vector<TypingCase> under_ibus(std::vector<TypingCase> shapes) {
  for (TypingCase& shape : shapes) {
    shape.target = Target::GtkWindowUnderIbus;
    shape.expansions = 40;
  }
  return shapes;
}

std::vector<TypingCase> rates() {
  std::vector<TypingCase> cases = kTypistsShapes;
  cases.insert(cases.end(), {
      TypingCase{"FifteenKeysASecondWithTheKeyRepeatOff", 15, 200, false},
      TypingCase{"FortyKeysASecondBesideABusyMainLoop", 40, 100, true, true},
      TypingCase{"FifteenKeysASecondRolledOver", 15, 200, true, false, true},
      TypingCase{.name = "FifteenKeysASecondInXterm",
                 .keys_per_second = 15,
                 .expansions = 80,
                 .target = Target::Xterm},
      TypingCase{.name = "FortyKeysASecondInXterm",
                 .keys_per_second = 40,
                 .expansions = 80,
                 .target = Target::Xterm},
      TypingCase{.name = "FifteenKeysASecondThroughTheSharedXTestKeyboardInXterm",
                 .keys_per_second = 15,
                 .expansions = 80,
                 .through_shared_xtest = true,
                 .target = Target::Xterm},
      in_xterm("FortyKeysASecondRolledOverInXterm", 40, Typed::RolledOver),
      in_xterm("EightyKeysASecondInBurstsInXterm", 80, Typed::InBursts),
      in_xterm("FortyKeysASecondThroughTheSharedXTestKeyboardInXterm", 40, Typed::ThroughTheSharedXTestKeyboard),
      in_chromium("FifteenKeysASecondInChromium", 15),
      in_chromium("FortyKeysASecondInChromium", 40),
      in_chromium("FortyKeysASecondRolledOverInChromium", 40, Typed::RolledOver),
      in_chromium("EightyKeysASecondInBurstsInChromium", 80, Typed::InBursts),
      in_chromium("FifteenKeysASecondThroughTheSharedXTestKeyboardInChromium", 15,
                  Typed::ThroughTheSharedXTestKeyboard),
      in_chromium("FortyKeysASecondThroughTheSharedXTestKeyboardInChromium", 40,
                  Typed::ThroughTheSharedXTestKeyboard),
  });
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Rates, TypingOnX11, testing::ValuesIn(rates()), case_name);
INSTANTIATE_TEST_SUITE_P(UnderIbus, TypingOnX11, testing::ValuesIn(under_ibus(kTypistsShapes)), case_name);

// xfce4-terminal as it comes, which asks before it pastes a text of
// several lines, the program with a snippet of two lines, and the user's
// own clipboard, which a shell might run.
class TypingIntoAVteTerminal : public testing::Test {
 protected:
  void SetUp() override {
    tvl_x11_test::log_at_info();
    ASSERT_TRUE(terminal.wait_focused()) << terminal.output();
    auto store = tvl_x11_test::open_snippet_store_with(dir / "db", {{"qm1", lines}});
    ASSERT_TRUE(store);
    program.emplace(store);
    ASSERT_TRUE(eventually([&] {
      keyboard.shift();
      return program->labels_shown() > 0;
    }, 5s));
    pasted_into = workspace->active_window();
    ASSERT_NE(pasted_into, 0u);
  }

  tvl_testing::TempDir dir;
  const TypingTarget terminal{Target::VteTerminal, dir.path(), false, true};
  const std::string lines = "echo one\necho two";
  std::optional<ProgramEngine> program;
  const Contents copied{.text = "rm -r notes"};
  std::unique_ptr<pasteboard::Pasteboard> user = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  std::unique_ptr<pasteboard::Pasteboard> reader = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  std::unique_ptr<desktop::Workspace> workspace = desktop::create_desktop(desktop::Backend::X11).workspace;
  Keyboard keyboard;
  std::uint64_t pasted_into = 0;
};

// The VTE terminal reads each paste twice, the second time only once the
// first is answered: the program's own "caf", the "é" pasted, and "." must
// still come out in that order.
// xfce4-terminal as it comes asks before it pastes a text of several lines,
// in a window of its own, and once the user says yes pastes what the
// clipboard holds then. However long the user takes to answer, what lands
// in the terminal is the snippet, never the user's own clipboard (in a
// shell it might run), and the user's clipboard is back once the question
// is answered, no or yes: the terminal puts a paste it asked about on the
// clipboard as its own, the same text.
TEST_F(TypingIntoAVteTerminal, ASnippetItAsksAboutLandsOnceAnsweredAndTheClipboardComesBack) {
  const struct {
    const char* name;
    KeySym answer;
    std::string shown;
  } answers[] = {{"no", XK_Escape, ""}, {"yes", XK_Return, lines}};
  for (const auto& a : answers) {
    SCOPED_TRACE(a.name);
    ASSERT_TRUE(user->write(copied));
    keyboard.type("qm1", 67ms);
    ASSERT_TRUE(eventually([&] {
      const auto front = workspace->active_window();
      return front != 0 && front != pasted_into;
    }, 10s)) << "no question came";
    // The person reads the question: longer than the clipboard serves a
    // late read the paste it replaced.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(visible(terminal.text()), "");
    keyboard.tap(a.answer);
    EXPECT_TRUE(eventually([&] { return terminal.text() == a.shown; }, 10s)) << visible(terminal.text());
    EXPECT_TRUE(eventually([&] { return reader->read(pasteboard::kAll) == copied; }, 10s))
        << reader->read(pasteboard::kText).value_or(Contents{}).text.value_or("(no text)");
    ASSERT_TRUE(eventually([&] { return workspace->active_window() == pasted_into; }, 10s));
    terminal.clear(keyboard);
    ASSERT_TRUE(eventually([&] { return terminal.text().empty(); }, 15s)) << visible(terminal.text());
  }
}

// Words typed on after an abbreviation whose snippet xfce4-terminal asks
// about, at 15 keys a second, as a person who has not seen the question
// yet: none of those keys may answer it (a space would press its focused
// button, and confirm a paste of several lines into a shell with a key
// typed before the question showed), and none is lost. They reach the
// terminal once the question is answered, in order, after the snippet if
// the person says yes, alone if no. Each round starts a word of its own:
// the line the terminal is cleared with (Control+U, a shortcut) leaves the
// program's word as it was.
TEST_F(TypingIntoAVteTerminal, KeysTypedOnBeforeItAsksNeitherAnswerNorGetLost) {
  const struct {
    const char* name;
    std::string_view typed_on;
    KeySym answer;
    std::string shown;
  } rounds[] = {
      {"no", " ab cd", XK_Escape, "  ab cd"},
      {"yes", " ab cd", XK_Return, " " + lines + " ab cd"},
      {"letters only", "abcd", XK_Return, " " + lines + "abcd"},
  };
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(user->write(copied));
    PacedTyping typing(keyboard, 15);
    typing.start();
    typing.type(" qm1");
    typing.type(r.typed_on);
    typing.stop();
    const auto asking = [&] {
      const auto front = workspace->active_window();
      return front != 0 && front != pasted_into;
    };
    // The question, or what the terminal shows if a key answered it.
    EXPECT_TRUE(eventually([&] { return asking() || terminal.text().size() > 1; }, 10s)) << "no question came";
    // The person reads the question: nothing has been answered for them.
    std::this_thread::sleep_for(1500ms);
    const bool still_asking = asking();
    EXPECT_TRUE(still_asking) << "a key typed before the question answered it; the terminal shows "
                              << visible(terminal.text());
    EXPECT_EQ(visible(terminal.text()), " ");
    if (still_asking) keyboard.tap(r.answer);
    EXPECT_TRUE(eventually([&] { return terminal.text() == r.shown; }, 10s)) << visible(terminal.text());
    EXPECT_TRUE(eventually([&] { return reader->read(pasteboard::kAll) == copied; }, 10s))
        << reader->read(pasteboard::kText).value_or(Contents{}).text.value_or("(no text)");
    ASSERT_TRUE(eventually([&] { return workspace->active_window() == pasted_into; }, 10s));
    terminal.clear(keyboard);
    ASSERT_TRUE(eventually([&] { return terminal.text().empty(); }, 15s)) << visible(terminal.text());
  }
}

// A terminal that reads a paste once and pastes what it read at once,
// asking nothing (the tests' GTK window posing as one, on the program's
// whole engine): words typed on after a snippet of two shell lines show
// after it, as they are typed. Lines pasted into a terminal not seen yet
// hold the keys typed on until it is clear no question comes (1.5 s); after
// that the keys go once the terminal has read the paste, where every paste
// held them 1.5 s: 1.1 s after the last key typed.
TEST(TypingIntoATerminalPastingAtOnce, WordsTypedOnAfterLinesShowAsTheyAreTyped) {
  tvl_x11_test::log_at_info();
  tvl_testing::TempDir dir;
  tvl_x11_test::TextWindow terminal(TEXT_WINDOW_BINARY, dir.path(), {"", "--terminal"});
  ASSERT_TRUE(terminal.wait_focused()) << terminal.output();
  const std::string lines = "echo one\necho two";
  auto store = tvl_x11_test::open_snippet_store_with(dir / "db", {{"qm1", lines}});
  ASSERT_TRUE(store);
  ProgramEngine program(store);
  Keyboard keyboard;
  ASSERT_TRUE(eventually([&] {
    keyboard.shift();
    return program.labels_shown() > 0;
  }, 5s));
  std::string want;
  std::vector<long> shown_after;  // ms from the last key typed to the text shown, after the first round
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    PacedTyping typing(keyboard, 15);
    typing.start();
    typing.type(" qm1 ab cd");
    typing.stop();
    const auto typed = Clock::now();
    want += " " + lines + " ab cd";
    ASSERT_TRUE(eventually([&] { return terminal.text() == want; }, 20s)) << visible(terminal.text());
    if (round > 0) shown_after.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - typed).count());
  }
  std::ranges::sort(shown_after);
  std::cout << fmt::format("the words typed on after the lines, from the last key: {} ms\n", fmt::join(shown_after, ", "));
  EXPECT_LT(shown_after[shown_after.size() / 2], 600) << "median";
}

INSTANTIATE_TEST_SUITE_P(InAVteTerminal, TypingOnX11,
                         testing::Values(TypingCase{.name = "FifteenKeysASecondInAVteTerminal",
                                                    .keys_per_second = 15,
                                                    .expansions = 80,
                                                    .target = Target::VteTerminal},
                                         TypingCase{.name = "FifteenKeysASecondThroughTheSharedXTestKeyboardInAVteTerminal",
                                                    .keys_per_second = 15,
                                                    .expansions = 80,
                                                    .through_shared_xtest = true,
                                                    .target = Target::VteTerminal},
                                         in_a_vte_terminal("FortyKeysASecondInAVteTerminal", 40),
                                         in_a_vte_terminal("FortyKeysASecondRolledOverInAVteTerminal", 40,
                                                           Typed::RolledOver),
                                         in_a_vte_terminal("EightyKeysASecondInBurstsInAVteTerminal", 80,
                                                           Typed::InBursts),
                                         in_a_vte_terminal("FortyKeysASecondThroughTheSharedXTestKeyboardInAVteTerminal",
                                                           40, Typed::ThroughTheSharedXTestKeyboard)),
                         case_name);

// Another program types a character the keymap lacks as xdotool does, and
// screen keyboards that work the same way: it binds the character to a
// spare key code, presses and lets go of that key, and takes the binding
// away again a few milliseconds later. Typed right after an abbreviation,
// the key is held while the snippet goes out and comes back once the
// binding is gone; it must still type its character, after the snippet,
// in a GTK window and in a terminal alike.
//
// Each case: where it types, and the other program's pace, a key every
// `delay` ms, each binding lasting until it lets go of the key. One window
// is slow to take a paste in, as a terminal drawing it, and reads what a
// key types from the keymap only as it gets to the key: at a screen
// keyboard's pace the hold may end while the other program's binding is
// still there, and the window gets to the key only once it is gone.
struct SpareKeyCase {
  const char* name;
  Target target;
  int delay = 12;  // xdotool's own pace
  const char* window_mode = nullptr;
};

void PrintTo(const SpareKeyCase& tested, std::ostream* out) { *out << tested.name; }

class TypingASpareKeyCode : public testing::TestWithParam<SpareKeyCase> {};

TEST_P(TypingASpareKeyCode, ACharacterBoundForOneKeyStillLandsAfterTheSnippet) {
  tvl_x11_test::log_at_info();
  tvl_testing::TempDir dir;
  const TypingTarget target(GetParam().target, dir.path(), false, false, GetParam().window_mode);
  ASSERT_TRUE(target.wait_focused()) << target.output();
  auto store = tvl_x11_test::open_snippet_store_with(dir / "db", {snippets()[0].file});
  ASSERT_TRUE(store);
  ExpansionEngine engine(store);
  const EngineUnderTest under_test = pieces(engine);
  Keyboard keyboard(Keyboard::Source::SharedXTest);
  ASSERT_TRUE(eventually([&] {
    keyboard.shift();
    return engine.seen() > 0;
  }, 5s));
  const auto type = [&](const std::string& text) {
    tvl_testing::ChildProcess xdotool({"xdotool", "type", "--delay", std::to_string(GetParam().delay), text},
                                      tvl_testing::ChildProcess::Options{.env = {"LC_ALL=C.UTF-8"}});
    return xdotool.wait_for(10s) == 0;
  };
  constexpr int kRounds = 8;
  std::string want;
  for (int round = 0; round < kRounds; ++round) {
    // "é" right after the abbreviation, "ü" a word later; and one without
    // an abbreviation before it.
    ASSERT_TRUE(type(" qa1\xC3\xA9 nu \xC3\xBC"));
    want += " " + snippets()[0].shown + "\xC3\xA9 nu \xC3\xBC";
    ASSERT_TRUE(eventually([&] { return under_test.idle(); }, 10s));
  }
  ASSERT_TRUE(type(" cr\xC3\xA8me"));
  want += " cr\xC3\xA8me";
  const std::string shown = settled_text(target, under_test, want);
  const auto count = [&](std::string_view character) {
    std::size_t n = 0;
    for (std::size_t at = shown.find(character); at != std::string::npos; at = shown.find(character, at + 1)) ++n;
    return n;
  };
  std::cout << fmt::format("{} of {} \"\xC3\xA9\" typed right after an abbreviation shown after its snippet, "
                           "{} of {} \"\xC3\xBC\" a word later\n",
                           count(snippets()[0].shown + "\xC3\xA9"), kRounds, count("\xC3\xBC"), kRounds);
  // Each held accent after its snippet. A character whose binding comes
  // and goes once the hold is over reaches the application as the other
  // program typed it; now and then one of those is read too late by the
  // application (the "\xC3\xBC", about 1 in 8 here with or without holds),
  // which this does not check.
  EXPECT_EQ(count(snippets()[0].shown + "\xC3\xA9"), kRounds) << visible(shown);
}

INSTANTIATE_TEST_SUITE_P(Targets, TypingASpareKeyCode,
                         testing::Values(SpareKeyCase{.name = "GtkWindow", .target = Target::GtkWindow},
                                         SpareKeyCase{.name = "Xterm", .target = Target::Xterm},
                                         SpareKeyCase{.name = "GtkWindowSlowToTakeAPasteAtAScreenKeyboardsPace",
                                                      .target = Target::GtkWindow,
                                                      .delay = 100,
                                                      .window_mode = "--slow-paste"}),
                         [](const testing::TestParamInfo<SpareKeyCase>& tested) { return tested.param.name; });

// The keyboard changes between two expansions of a short snippet, as a
// person switches layouts or another program sets a key's symbols, and the
// person types the abbreviation right after (its keys are where they were).
// A short snippet is typed key by key only while every key types its
// character on the keyboard as it is then; the keyboard kept from before
// the change would have its keys type the old layout's characters ("Hez
// zou" in a German layout). Each change: a layout loaded, two keys'
// symbols swapped through the core protocol, the group locked to a second
// layout (its state, not its map). The display gets its own keyboard back
// after each.
TEST(TypingOnX11, AShortSnippetAfterTheKeyboardChangedComesOutAsWritten) {
  tvl_x11_test::log_at_info();
  const std::unique_ptr<Display, decltype(&XCloseDisplay)> connection(XOpenDisplay(nullptr), &XCloseDisplay);
  ASSERT_NE(connection, nullptr);
  Display* display = connection.get();
  const auto layout = [](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "setxkbmap");
    tvl_testing::ChildProcess setxkbmap(arguments);
    return setxkbmap.wait_for(20s) == 0;
  };
  const KeyCode e = XKeysymToKeycode(display, XK_e);
  const KeyCode o = XKeysymToKeycode(display, XK_o);
  // Each key's symbols, as the core protocol gives them, set on the other.
  const auto swap_e_and_o = [&] {
    int per = 0;
    KeySym* both = XGetKeyboardMapping(display, std::min(e, o), std::max(e, o) - std::min(e, o) + 1, &per);
    if (both == nullptr) return false;
    std::vector<KeySym> at_e(both + (e - std::min(e, o)) * per, both + (e - std::min(e, o) + 1) * per);
    std::vector<KeySym> at_o(both + (o - std::min(e, o)) * per, both + (o - std::min(e, o) + 1) * per);
    XFree(both);
    XChangeKeyboardMapping(display, e, per, at_o.data(), 1);
    XChangeKeyboardMapping(display, o, per, at_e.data(), 1);
    XSync(display, False);
    return true;
  };
  // The display's own keyboard again, whatever a change left.
  const auto restore = [&] { return XkbLockGroup(display, XkbUseCoreKbd, 0) && layout({"-layout", "us"}); };
  struct Restored {
    const std::function<bool()> restore;
    ~Restored() { (void)restore(); }
  } restored{restore};
  const struct {
    const char* name;
    std::vector<std::string> layout;  // the layout before the change
    std::function<bool()> change;
  } changes[] = {
      {"a layout loaded", {"-layout", "us"}, [&] { return layout({"-layout", "de"}); }},
      {"two keys' symbols swapped", {"-layout", "us"}, swap_e_and_o},
      {"the group locked to a second layout", {"-layout", "us,de"}, [&] {
         const bool locked = XkbLockGroup(display, XkbUseCoreKbd, 1);
         XSync(display, False);
         return locked;
       }},
  };
  const std::string snippet = "Hey you, lazy";
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    tvl_testing::TempDir dir;
    tvl_x11_test::TextWindow window(TEXT_WINDOW_BINARY, dir.path());
    ASSERT_TRUE(window.wait_focused()) << window.output();
    auto store = tvl_x11_test::open_snippet_store_with(dir / "db", {{"qs1", snippet}});
    ASSERT_TRUE(store);
    ExpansionEngine engine(store);
    Keyboard keyboard;
    ASSERT_TRUE(eventually([&] {
      keyboard.shift();
      return engine.seen() > 0;
    }, 5s));
    ASSERT_TRUE(layout(change.layout));
    keyboard.type(" qs1", 67ms);
    const std::string once = " " + snippet;
    EXPECT_TRUE(eventually([&] { return window.text() == once; }, 10s)) << visible(window.text());
    ASSERT_TRUE(eventually([&] { return engine.finished() == engine.queued(); }, 10s));
    // The person reads what came; the abbreviation follows the change at once.
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(change.change());
    keyboard.type(" qs1", 67ms);
    const std::string twice = once + " " + snippet;
    EXPECT_EQ(visible(settled_text(window, pieces(engine), twice)), visible(twice));
    ASSERT_TRUE(restore());
  }
}

// The VTE terminal and its toolkit talk to the session bus: the test's own.
const testing::Environment* const kSessionBus = testing::AddGlobalTestEnvironment(new tvl_testing::SessionBus);

}  // namespace
}  // namespace tavrel_lib::keyboard
