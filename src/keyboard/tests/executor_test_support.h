#pragma once

// Test helpers of the executor tests: a pacer on a virtual clock that
// writes every pause into a timeline, a hook that writes every posted event
// into the same timeline, and an executor over both with the in-memory
// clipboard.

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "keyhook/headless_hook.h"
#include "pasteboard/headless_pasteboard.h"
#include "tavrel_lib/keyboard/clipboard.h"
#include "executor.h"
#include "tavrel_lib/keyboard/input.h"
#include "tavrel_lib/keyboard/pacer.h"
#include "tvl_models/config.h"

namespace tavrel_lib::keyboard::test {

// The contents of the snippet files a test expands, by file key, as a
// store would hold them: the trigger list holds none. Each rig has its
// own, so no test reads what another stored.
class StoredContents {
 public:
  // Keeps `content` as the file of `entry` holds it.
  void put(const tvl_trigger::TriggerEntry& entry, std::string content) {
    std::lock_guard lock(mutex_);
    contents_[std::string(entry.file_key())] = std::move(content);
  }
  std::optional<std::string> get(const std::string& file_key) const {
    std::lock_guard lock(mutex_);
    const auto found = contents_.find(file_key);
    if (found == contents_.end()) return std::nullopt;
    return found->second;
  }
  // The executor's port reading this table, which must outlive it.
  decltype(executor::EnginePorts::current_content) reader() const {
    return [this](const tvl_trigger::TriggerEntry& entry) -> std::expected<std::optional<std::string>, std::string> {
      return get(std::string(entry.file_key()));
    };
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> contents_;
};

// `ports` with the executor's required ports filled where a test left them
// empty: no snippets to nest, no fill-in window (a form's content is typed
// as it is), notifications dropped, no snippet's content stored.
inline executor::EnginePorts standalone(executor::EnginePorts ports = {}) {
  if (!ports.triggers) ports.triggers = [] { return tvl_trigger::TriggerList(); };
  if (!ports.current_content) {
    ports.current_content = [](const tvl_trigger::TriggerEntry&)
        -> std::expected<std::optional<std::string>, std::string> { return std::nullopt; };
  }
  if (!ports.show_fillin_if_needed) ports.show_fillin_if_needed = [](const executor::FillInHandoff&) { return false; };
  if (!ports.show_notification) ports.show_notification = [](const std::string&) {};
  return ports;
}

// Settings for executor runs whose events are compared exactly: the trigger
// key deleted, no adaptive case, no sound.
inline tvl_models::Config config() {
  auto c = tvl_models::Config::defaults();
  c.keep_trigger_key = false;
  c.adaptive_case = false;
  c.enable_sound = false;
  return c;
}

// A shared record of what happened, in order: "+KeyV" and "-KeyV" for a
// posted press and release, "sleep 10" for a pause, "clip <text>" for a
// text put on the clipboard.
struct Timeline {
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(entries, {});
  }
};

class FakePacer final : public Pacer {
 public:
  explicit FakePacer(Timeline& timeline) : timeline_(timeline) {}

  void sleep(std::chrono::milliseconds duration) override {
    {
      std::lock_guard lock(mutex_);
      now_ += duration;
    }
    timeline_.add(fmt::format("sleep {}", duration.count()));
    if (on_sleep) on_sleep(elapsed());
  }
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::time_point{} + now_;
  }
  void run_later(std::chrono::milliseconds delay, std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    later_.push_back({now_ + delay, seq_++, delay, std::move(task)});
  }

  std::chrono::milliseconds elapsed() {
    std::lock_guard lock(mutex_);
    return now_;
  }
  // The delays of the waiting tasks, in the order they were given.
  std::vector<long> pending_delays() {
    std::lock_guard lock(mutex_);
    std::vector<long> out;
    for (const auto& t : later_) out.push_back(t.delay.count());
    return out;
  }
  // Lets `span` of virtual time pass: each waiting task runs as it falls
  // due, the clock showing that moment, the tasks they schedule included.
  void advance(std::chrono::milliseconds span) {
    const auto until = elapsed() + span;
    while (true) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        const auto next = std::ranges::min_element(
            later_, [](const Task& a, const Task& b) { return a.due < b.due || (a.due == b.due && a.seq < b.seq); });
        if (next == later_.end() || next->due > until) {
          now_ = std::max(now_, until);
          return;
        }
        now_ = std::max(now_, next->due);
        task = std::move(next->task);
        later_.erase(next);
      }
      task();
    }
  }
  // Runs every waiting task in the order they fall due.
  void run_delayed() {
    std::vector<Task> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks = std::exchange(later_, {});
    }
    std::stable_sort(tasks.begin(), tasks.end(), [](const Task& a, const Task& b) { return a.due < b.due; });
    for (auto& t : tasks) t.task();
  }

  // Called after each pause with the virtual time.
  std::function<void(std::chrono::milliseconds)> on_sleep;

 private:
  struct Task {
    std::chrono::milliseconds due;
    std::uint64_t seq;
    std::chrono::milliseconds delay;
    std::function<void()> task;
  };
  Timeline& timeline_;
  std::mutex mutex_;
  std::chrono::milliseconds now_{0};
  std::uint64_t seq_ = 0;
  std::vector<Task> later_;
};

// A hold that notes "keys given back" in the timeline when it ends; with
// `sets_aside`, one that lets the keyboard go for a question and holds it
// again ("set aside", "taken back").
class NotedHold final : public keyhook::KeyHold {
 public:
  NotedHold(std::unique_ptr<keyhook::KeyHold> inner, Timeline& timeline, bool sets_aside = false)
      : inner_(std::move(inner)), timeline_(timeline), sets_aside_(sets_aside) {}
  ~NotedHold() override { release(); }
  void release() override {
    if (!inner_) return;
    timeline_.add("keys given back");
    std::exchange(inner_, nullptr)->release();
  }
  void give_back_releases() override {
    if (inner_) inner_->give_back_releases();
  }
  std::string take_slipped() override { return inner_ ? inner_->take_slipped() : std::string(); }
  bool set_aside(std::chrono::milliseconds) override {
    if (!inner_ || !sets_aside_) return false;
    timeline_.add("set aside");
    return true;
  }
  void take_back() override {
    if (inner_ && sets_aside_) timeline_.add("taken back");
  }

 private:
  std::unique_ptr<keyhook::KeyHold> inner_;
  Timeline& timeline_;
  bool sets_aside_;
};

class RecordingHook final : public keyhook::Hook {
 public:
  explicit RecordingHook(Timeline& timeline) : timeline_(timeline) {}
  std::expected<void, keyhook::HookListenError> listen(keyhook::HookCallback callback) override {
    return inner.listen(std::move(callback));
  }
  void stop() override { inner.stop(); }
  std::expected<void, keyhook::SimulateError> simulate(const keyhook::HookEventKind& kind) override {
    if (refuse) return std::unexpected(keyhook::SimulateError{});
    if (const auto* p = std::get_if<keyhook::KeyPress>(&kind)) {
      timeline_.add("+" + keyhook::key_name(p->key));
      if (p->key == keyhook::Key::KeyV && on_paste) on_paste();
    }
    if (const auto* r = std::get_if<keyhook::KeyRelease>(&kind)) timeline_.add("-" + keyhook::key_name(r->key));
    return inner.simulate(kind);
  }
  bool trusted() override { return inner.trusted(); }
  bool modifiers_held() override { return inner.modifiers_held(); }
  // The keyboard `inner` was given (`set_keyboard`); none by default.
  std::optional<std::vector<std::string>> texts_typed(std::span<const keyhook::KeyStroke> strokes) override {
    return inner.texts_typed(strokes);
  }
  // Holds through the in-memory desktop when `holds` is set (the
  // timeline notes when the keys are given back), else as a desktop that
  // cannot hold keys.
  std::expected<std::unique_ptr<keyhook::KeyHold>, keyhook::HoldError> hold_user_keys() override {
    if (!holds) return std::unexpected(keyhook::HoldError{});
    auto held = inner.hold_user_keys();
    if (!held) return std::unexpected(held.error());
    return std::make_unique<NotedHold>(std::move(*held), timeline_, sets_aside);
  }

  // Answers through `answer`, noting "ask"; without one, as an
  // application that cannot be asked.
  keyhook::FocusedAnswer ask_focused(std::chrono::milliseconds limit) override {
    if (!answer) return keyhook::FocusedAnswer::CannotAsk;
    timeline_.add("ask");
    return answer(limit);
  }

  // Acknowledges input through `taken`, noting "taken <limit>"; without
  // it, as a desktop that cannot tell.
  bool acknowledges_input() override { return static_cast<bool>(taken); }
  keyhook::InputTaken await_input_taken(std::chrono::milliseconds limit) override {
    if (!taken) return keyhook::InputTaken::Unknown;
    timeline_.add(fmt::format("taken {}", limit.count()));
    return taken(limit);
  }

  keyhook::HeadlessHook inner;
  bool refuse = false;
  bool holds = false;
  bool sets_aside = false;  // its holds can let the keyboard go for a question
  std::function<keyhook::FocusedAnswer(std::chrono::milliseconds limit)> answer;
  std::function<keyhook::InputTaken(std::chrono::milliseconds limit)> taken;
  // Called as the paste shortcut's V goes down.
  std::function<void()> on_paste;

 private:
  Timeline& timeline_;
};

// A read of the clipboard by another program, `at` after the paste
// shortcut's V went down, from `window`.
struct ScriptedRead {
  std::uint64_t window = 0;
  std::chrono::milliseconds at{0};
  // Noted as asking about the paste too, as the X11 clipboard notes every
  // request of a reader that has read it.
  bool asks = false;
};

// A clipboard that notes each text it is given in the timeline.
class RecordingBoard final : public pasteboard::Pasteboard {
 public:
  explicit RecordingBoard(Timeline& timeline) : timeline_(timeline) {}
  std::expected<pasteboard::Contents, pasteboard::PasteboardError> read(unsigned kinds) override {
    ++reads;
    return inner.read(kinds);
  }
  std::expected<std::uint64_t, pasteboard::PasteboardError> write(const pasteboard::Contents& c) override {
    {
      std::lock_guard lock(script_mutex_);
      pasted_at_.reset();
      if (clock) written_at.push_back(clock());
    }
    if (c.html) {
      timeline_.add("clip html " + *c.html);
    } else if (!c.files.empty()) {
      timeline_.add("clip files " + c.files.front());
    } else if (c.text) {
      timeline_.add("clip " + *c.text);
    }
    return inner.write(c);
  }
  // Notes when, and writes as `write` does.
  std::expected<std::uint64_t, pasteboard::PasteboardError> write_over_paste(const pasteboard::Contents& c) override {
    if (clock) {
      std::lock_guard lock(script_mutex_);
      written_over_paste_at.push_back(clock());
    }
    return write(c);
  }
  std::uint64_t change_count() override { return inner.change_count(); }
  std::expected<std::vector<std::string>, pasteboard::PasteboardError> targets() override {
    return inner.targets();
  }
  std::expected<std::optional<std::string>, pasteboard::PasteboardError> read_target(std::string_view t) override {
    return inner.read_target(t);
  }
  std::optional<std::uint64_t> times_taken() override {
    if (script.empty()) return taken;
    std::uint64_t times = 0;
    for (const auto& reader : scripted_takers()) times += reader.times;
    return times;
  }
  std::optional<std::vector<pasteboard::Taker>> takers() override {
    if (script.empty()) return readers;
    return scripted_takers();
  }
  // With `manager`, a clipboard manager that takes over the write asked
  // for while it is the clipboard's content; each count asked for in
  // `handed`.
  bool hands_over() override { return manager; }
  bool hand_to_manager(std::uint64_t count) override {
    handed.push_back(count);
    if (!manager || count != inner.change_count()) return false;
    inner.copy_from_elsewhere(inner.contents());
    return true;
  }
  bool manager = false;
  std::vector<std::uint64_t> handed;
  std::atomic<int> reads{0};  // of `read`

  // Notes the paste of the last write, at `at`: the scripted reads of it
  // count from then.
  void pasted(std::chrono::steady_clock::time_point at) {
    std::lock_guard lock(script_mutex_);
    if (!pasted_at_) pasted_at_ = at;
  }

  pasteboard::HeadlessPasteboard inner;
  // What `times_taken` and `takers` answer, unless `script` is set.
  std::optional<std::uint64_t> taken;
  std::optional<std::vector<pasteboard::Taker>> readers;
  // The reads of each write that is pasted, once the clock (`clock`) is
  // past them.
  std::vector<ScriptedRead> script;
  std::function<std::chrono::steady_clock::time_point()> clock;
  // When each write came, on `clock`, once it is set; and each of them
  // that went over a paste, which a late read of it still gets.
  std::vector<std::chrono::steady_clock::time_point> written_at;
  std::vector<std::chrono::steady_clock::time_point> written_over_paste_at;

 private:
  std::vector<pasteboard::Taker> scripted_takers() {
    std::optional<std::chrono::steady_clock::time_point> pasted;
    {
      std::lock_guard lock(script_mutex_);
      pasted = pasted_at_;
    }
    std::vector<pasteboard::Taker> out;
    if (!pasted) return out;
    const auto now = clock();
    for (const auto& read : script) {
      const auto at = *pasted + read.at;
      if (at > now) continue;
      auto reader = std::ranges::find(out, read.window, &pasteboard::Taker::window);
      if (reader == out.end()) {
        out.push_back({.window = read.window, .times = 0, .first = at, .last = at});
        reader = out.end() - 1;
      }
      ++reader->times;
      reader->first = std::min(reader->first, at);
      reader->last = std::max(reader->last, at);
      if (read.asks) reader->asked = reader->last;
    }
    return out;
  }

  Timeline& timeline_;
  std::mutex script_mutex_;
  std::optional<std::chrono::steady_clock::time_point> pasted_at_;
};

// The paste shortcut as the timeline shows it.
inline std::vector<std::string> ctrl_v() { return {"+ControlLeft", "+KeyV", "sleep 10", "-KeyV", "-ControlLeft"}; }

inline std::vector<std::string> backspaces(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), {"+Backspace", "sleep 10", "-Backspace", "sleep 5"});
  return out;
}

template <typename... Parts>
std::vector<std::string> seq(const Parts&... parts) {
  std::vector<std::string> out;
  auto add = [&](const auto& part) {
    if constexpr (std::is_convertible_v<decltype(part), std::string>) {
      out.push_back(part);
    } else {
      out.insert(out.end(), part.begin(), part.end());
    }
  };
  (add(parts), ...);
  return out;
}

// The executor over the recording parts. It reads the snippets' contents
// from `contents` unless `ports` read them elsewhere.
struct ExecutorRig {
  explicit ExecutorRig(executor::EnginePorts ports = {})
      : executor(input, clipboard, listener, standalone(reading(contents, std::move(ports)))) {}

  StoredContents contents;
  Timeline timeline;
  FakePacer pacer{timeline};
  RecordingHook hook{timeline};
  RecordingBoard board{timeline};
  listener::ListenerState listener;
  input::Input input{hook, pacer, listener};
  clipboard::Clipboard clipboard{board};
  executor::Executor executor;

  // Other programs read each paste as `reads` says, on the rig's clock.
  void script_reads(std::vector<ScriptedRead> reads) {
    board.clock = [this] { return pacer.now(); };
    hook.on_paste = [this] {
      last_paste = pacer.now();
      pastes.push_back(last_paste);
      board.pasted(last_paste);
    };
    board.script = std::move(reads);
  }
  // When the last paste shortcut went out, and each of them, once reads
  // are scripted.
  std::chrono::steady_clock::time_point last_paste;
  std::vector<std::chrono::steady_clock::time_point> pastes;

 private:
  static executor::EnginePorts reading(const StoredContents& contents, executor::EnginePorts ports) {
    if (!ports.current_content) ports.current_content = contents.reader();
    return ports;
  }
};

}  // namespace tavrel_lib::keyboard::test
