#pragma once

// The expansion executor: carries out the actions of `executor_action.h`
// in the foreground application, one at a time, on one thread. An output
// step deletes what has to go, pastes or types the rendered snippet,
// places the caret, and gives the user's clipboard back.
//
// Output steps are bracketed by an `OutputGuard`: while it lives, the
// listener neither feeds its buffer nor sends "toolbar-code"; when it ends,
// both resume 238 ms later, and after a paste the user's clipboard comes
// back 219 ms later, provided it still holds what the executor put there
// (a text the user copied meanwhile is left alone). Where the clipboard
// can tell, the restore also waits (up to 2 s) until the application has
// taken the pasted content, as often as it reads a paste (a program not
// seen before: once): a busy application reads it late, and would
// otherwise paste the user's old clipboard. A program that reads a paste
// again later than that (a freshly started browser's page, after the
// browser) gets it from the clipboard all the same: what goes over a
// paste leaves the paste to a late read of it for a moment. An output that starts while
// a restore is still waiting keeps that restore's snapshot as its own,
// and waits the same way before it writes the clipboard. A short snippet
// of plain text typed key by key instead (`typed_output.h`) neither reads
// nor writes the clipboard, and so gives nothing back.
//
// The user's keys are held for the whole step (from the match, for an
// expansion) and given back when it ends: after our last key, and after a
// paste once the application has taken it (at most 500 ms). Detection then
// resumes at once, so the keys given back are seen as typed; only when
// they could not be held does it resume 238 ms later. Within a step, a
// paste is likewise taken before the clipboard is written again (as
// often as the restore waits for) or another key follows it (at its
// first read).
//
// Parts of an expansion that live elsewhere (template rendering, nested
// snippets, the fill-in window, sound, statistics, notifications, tab-stop
// sessions, rich-paste planning, the window layer) are reached through
// `EnginePorts`. The ones that reach the rest of the program (`triggers`,
// `show_fillin_if_needed`, `show_notification`) must be given; any other
// empty port takes the plain default written beside it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fillin_core/render.h"
#include "fillin_core/tabstops.h"
#include "fillin_core/types.h"
#include "rich_content.h"
#include "tavrel_lib/keyboard/clipboard.h"
#include "tavrel_lib/keyboard/executor_action.h"
#include "tavrel_lib/keyboard/input.h"
#include "tavrel_lib/keyboard/listener_state.h"
#include "tavrel_lib/keyboard/pacer.h"
#include "typed_output.h"
#include "tvl_models/custom_runtime.h"
#include "tvl_trigger/matching.h"

namespace tavrel_lib::keyboard::executor {

// A snippet content after code execution and template replacement.
// Distances count characters back from the end of `text`.
struct RenderedContent {
  std::optional<std::size_t> cursor_from_end;
  std::string text;                             // keystroke tokens still written in it
  std::vector<KeystrokeToken> keystroke_vars;   // in template order
  std::string template_text;                    // where the tokens' positions count
  std::vector<std::size_t> tabstops;            // largest first
};

// One part of a sequential rich paste: an HTML fragment, or the path of
// a picture file.
using RichPastePart = clipboard::RichPasteSegment;

// What a fill-in request needs to park an expansion.
struct FillInHandoff {
  std::string content;
  std::string env;
  std::optional<tvl_models::TriggerEntry> entry;
  tvl_models::Config config;
  bool from_expansion = false;
  bool copy_only = false;
  std::size_t delete_count = 0;
  std::string typed_after;  // the expansion's (action::Expand::typed_after)
  // The user's keys, held since the match: typed on into the form once it
  // is on screen.
  std::shared_ptr<keyhook::KeyHold> hold;
};

struct EnginePorts {
  // Runs the content in its environment and replaces its template tokens.
  // Default: "plain" and "rich" content goes through the template language
  // (clipboard, caret, tab-stop and keystroke tokens; a content that needs
  // the fill-in form fails); any other environment fails (no code runner).
  std::function<std::expected<RenderedContent, std::string>(
      std::string_view content, std::string_view env, const std::optional<std::string>& clipboard_text,
      const std::vector<tvl_models::CustomRuntime>& runtimes)>
      render;
  // Fills the placeholders ({{date}}, {{clipboard}}, …) of finished plain or
  // rich text, a fill-in result: its fields hold what the user typed, which
  // the template language must not read again. Default: the text as it is.
  std::function<std::string(std::string_view text, const std::optional<std::string>& clipboard_text)>
      fill_placeholders;
  // Expands nested snippet references; the error is the notice to show.
  // Default: each reference replaced by the content of the trigger list's
  // snippet with that abbreviation; a failure gives the nested-snippet
  // notice in the settings' language.
  std::function<std::expected<std::string, std::string>(const std::string& content,
                                                        const tvl_models::Config& config)>
      resolve_nested;
  // The trigger list nested snippets are looked up in. Required.
  std::function<tvl_trigger::TriggerList()> triggers;
  // The content `entry`'s file holds in the store as it is expanded: an
  // edit saved after the abbreviation was matched, or before the trigger
  // list caught up with it, is what the user meant to type. Nothing when
  // the file is gone or no longer expandable; an error when the store cannot
  // be read. Required: the list holds no contents.
  std::function<std::expected<std::optional<std::string>, std::string>(const tvl_trigger::TriggerEntry& entry)>
      current_content;
  // Whether the content may have fill-in fields. Default: the template
  // language's quick test.
  std::function<bool(std::string_view content)> needs_fillin;
  // Shows the fill-in window when the content needs it; true when the
  // window took the expansion over. Required: the fill-in round trip.
  std::function<bool(const FillInHandoff&)> show_fillin_if_needed;
  // Plans the sequential paste of rich content; nothing when it went to the
  // clipboard whole. Default: `clipboard::set_rich_content` (local pictures
  // embedded and offered as files, a lone picture as an image, a plan when
  // text and pictures mix and splitting is allowed).
  std::function<std::optional<std::vector<RichPastePart>>(std::string_view html, bool allow_split)>
      prepare_rich_paste;
  // Default: silence.
  std::function<void()> play_sound;
  // Default: nothing recorded.
  std::function<void(const std::string& key, std::size_t saved)> track_expansion;
  std::function<void(const std::string& snippet_key, const std::string& file_key, const std::string& abbr,
                     const std::string& text)>
      set_last_expanded;
  // Shows a desktop notification. Required.
  std::function<void(const std::string& body)> show_notification;
  // Opens a tab-stop session. Default: the caret goes to the first stop and
  // the session joins `tabstop_sessions`.
  std::function<void(const std::vector<std::size_t>& tabstops)> activate_tabstop_session;
  // The open tab-stop sessions that jumps move through; the trigger
  // evaluator asks the same ones whether a key is a jump. Default: the
  // executor's own.
  std::shared_ptr<fillin_core::tabstops::TabstopSessions> tabstop_sessions;
  // The program's own window has the focus. Default: never.
  std::function<bool()> is_self_focused;
  // Gives the focus back to the application that had it before the
  // program's window. Default: nothing.
  std::function<void()> restore_last_window;
  // Secure keyboard entry is on somewhere. Default: never (no such state
  // on this desktop).
  std::function<bool()> secure_input;
  // The window that takes the keys now, as the desktop numbers it; 0 when
  // it cannot say. Asked once after a paste into a terminal, and while its
  // restore waits. Default: never known, and a restore never waits for a
  // terminal's question.
  std::function<std::uint64_t()> front_window;
  // Whether window `front` is another window of the terminal program that
  // shows window `pasted_into`: some terminals that paste the CLIPBOARD
  // (xfce4-terminal) ask the user in a window of their own before they
  // paste a text of several lines, and once the user says yes paste what
  // the clipboard holds then. Default: never.
  std::function<bool(std::uint64_t pasted_into, std::uint64_t front)> terminal_asks;
};

// The texts of a failed expansion for a `language` setting: the fill-in
// window notice first.
std::string fillin_in_fillin_window_text(std::string_view language);

// The case of `typed` carried over to `text`: all capitals when every
// letter typed is a capital, a capital first letter when only the first
// typed one is, else unchanged.
std::string apply_adaptive_case(std::string_view text, std::string_view typed);

class Executor;

// Brackets one output step (see the file comment). Made by
// `Executor::begin_output`; `finish` after a paste, or plain destruction to
// drop the snapshot. A snapshot taken over from a restore still waiting
// is handed back to it when the step ends having written nothing, so a
// step that fails cannot cost the user the clipboard that restore keeps.
class OutputGuard {
 public:
  OutputGuard(OutputGuard&& other) noexcept;
  OutputGuard& operator=(OutputGuard&&) = delete;
  ~OutputGuard();

  // The user's clipboard as the step found it, read (and kept, see
  // `Clipboard::keep`) at the first call where the guard was begun without
  // it: before anything of the step's goes on the clipboard. A step typed
  // key by key never calls it, and so never reads the clipboard.
  const clipboard::ClipboardSnapshot& snapshot();
  // Whether the user's keys are held for this step.
  bool holds_keys() const { return hold_ != nullptr; }
  // Restores the clipboard 219 ms from now if it still holds the
  // executor's last write, then releases the guards.
  void finish() &&;

 private:
  friend class Executor;
  OutputGuard(Executor& executor, bool types, bool snapshot_now);
  void take_snapshot();
  void release(bool restore);

  Executor* executor_;
  clipboard::ClipboardSnapshot snapshot_;
  bool snapshot_taken_ = false;
  // The clipboard's change count when the snapshot was taken over from a
  // waiting restore; nothing when it was read afresh.
  std::optional<std::uint64_t> taken_over_at_;
  std::shared_ptr<keyhook::KeyHold> hold_;  // the user's keys, when held
  std::uint64_t pastes_at_start_ = 0;
};

class Executor {
 public:
  static constexpr std::chrono::milliseconds kRestoreDelay{219};
  static constexpr std::chrono::milliseconds kResumeDelay{238};
  static constexpr std::chrono::milliseconds kRestoreRetry{50};
  static constexpr std::chrono::milliseconds kRestoreLimit{2000};
  // How long after the user's content is put back it goes over to the
  // desktop's clipboard manager: until then the pasteboard still serves a
  // late read of the paste it replaced (a second of it), which the
  // manager, once it holds the clipboard, would answer with the user's
  // content instead.
  static constexpr std::chrono::milliseconds kHandOverDelay{1200};
  // How long after a program seen before read a paste the restore waits
  // at least. A browser's busy page that had read the snippet pasted
  // nothing when the clipboard changed 5.6 or 6.4 ms after its read
  // (beside a full processor load): it takes a paste only while the
  // clipboard is still the one it read. 9.8 ms and more after, it pasted
  // the snippet.
  static constexpr std::chrono::milliseconds kQuietBeforeRestore{50};
  // How long held keys wait for the application to take a paste; longer
  // when it took the last one: it pastes, only slowly now (a busy machine,
  // a heavy application), and what follows would otherwise overtake the
  // paste, or be pasted in its place.
  static constexpr std::chrono::milliseconds kDeliveryLimit{500};
  static constexpr std::chrono::milliseconds kDeliveryLimitAfterTaken{2000};
  static constexpr std::chrono::milliseconds kDeliveryPoll{5};
  // Past those limits the application in front is asked whether it has
  // handled the paste's keys yet (each question waits `kAnswerLimit`). One
  // still busy with them (a loaded machine, a long task on its main loop)
  // can take the paste yet: the keys and the restore wait on, at most
  // `kStalledLimit` from the paste. One that answered has asked for the
  // paste by then if it pastes at all: a last `kAfterAnswer` lets its
  // request arrive.
  // One that was busy first gets as long again as it was busy, at most
  // `kAfterHeldAnswer`: the keys it or its input method held (a stopped
  // or starved ibus daemon) come back to it together once it answers. A
  // lagging GTK window under ibus took the paste's key 5 to 284 ms after
  // it answered; one starved of the processor, up to 990 ms.
  // The keys given back and the user's clipboard put back wait alike: the
  // clipboard back before the paste's key arrives pastes the user's
  // content in the snippet's place.
  static constexpr std::chrono::milliseconds kAnswerLimit{200};
  static constexpr std::chrono::milliseconds kAfterAnswer{100};
  static constexpr std::chrono::milliseconds kAfterHeldAnswer{2000};
  static constexpr std::chrono::milliseconds kStalledLimit{10000};
  // How long the paste is still waited for once the application in front
  // answers, after it was busy for `busy_for` (none: it answered at once).
  static constexpr std::chrono::milliseconds wait_after_answer(std::chrono::milliseconds busy_for) {
    return std::clamp(busy_for, kAfterAnswer, kAfterHeldAnswer);
  }

  // Throws std::invalid_argument when a required port is empty.
  Executor(input::Input& input, clipboard::Clipboard& clipboard, listener::ListenerState& listener,
           EnginePorts ports);
  // A restore still waiting is dropped.
  ~Executor();
  // At the program's end: the step in progress stops waiting for a
  // terminal's question to be answered. Safe from any thread.
  void stop_waiting() { stopping_.store(true); }
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Logs and handles one action; false for `Stop`.
  bool handle(ExecutorAction action);
  // Starts holding the user's keys for an action that types, unless it
  // holds them already (an expansion holds them from the match): from that
  // moment on, what the user types belongs after its output. `handle` and
  // the executor's queue call it as they take the action up.
  void hold_keys_for(ExecutorAction& action);
  // Whether `action` is output of the program's own (typed text, an
  // insertion; no hold of the listener's with it) taken up while a hold the
  // listener took for an abbreviation is still out: that expansion, queued
  // later, was typed first (see `ActionOrder`). For such output it first
  // lets the listener catch up with the keys typed before it, which may
  // match an abbreviation and queue its expansion.
  bool yields_to_started_expansion(const ExecutorAction& action);

  void execute_expand(const action::Expand& expand);
  void execute_direct(const tvl_models::File& file, const tvl_models::Config& config, std::size_t delete_count);
  void execute_copy_only(const tvl_models::File& file, const tvl_models::Config& config);
  void execute_fillin_complete(const action::FillInComplete& done);
  void execute_fillin_copy_only(const action::FillInCopyOnly& done);
  // Pastes `text` at the caret, outside any typed abbreviation, and gives
  // the clipboard back after 150 ms unless another text replaced it.
  InsertOutcome insert_text_at_foreground(std::string_view text);
  // Leaves `text` on the clipboard for the user to paste, from any thread.
  bool copy_text_fallback(std::string_view text) { return clipboard_.copy_text(text); }
  // Deletes `delete_count` characters before the caret, then types `text`
  // there with detection paused: every character the keyboard has a key
  // for (on the United States positions, Shift where needed) as key
  // strokes, each run of the others (non-ASCII, controls) in one paste, after
  // which the user's clipboard comes back as after an expansion. A text past
  // the bound of `input::kTypedCharsLimit` is pasted whole instead.
  // `paste_clipboard` pastes what the clipboard holds in place of `text`,
  // and leaves it there. A failure stops there; what was typed stays.
  std::expected<void, KeyboardError> type_text(std::string_view text, std::size_t delete_count = 0,
                                               bool paste_clipboard = false);

  std::expected<RenderedContent, std::string> render_content(std::string_view content, std::string_view env,
                                                             const clipboard::ClipboardSnapshot& snapshot,
                                                             const std::vector<tvl_models::CustomRuntime>& runtimes);
  // A result pasted as one text goes on the clipboard here, before the
  // typed text is deleted; false (logged) when the clipboard took nothing.
  // True for the others, which `execute_output` writes as it goes, and
  // for one typed key by key (`typed_output.h`), which leaves the
  // clipboard alone.
  bool stage_output(const RenderedContent& rendered, std::string_view env);
  // The strokes `rendered` is typed with, for the action in progress;
  // nothing when it is pasted (`typed_output.h`).
  std::optional<std::vector<keyhook::KeyStroke>> typed_output(const RenderedContent& rendered, std::string_view env);
  // Pastes or types, and places the caret; a result pasted as one text
  // must have been staged.
  void execute_output(const RenderedContent& rendered, std::string_view env);
  void execute_with_clavier(std::string_view content, const std::vector<KeystrokeToken>& tokens,
                            std::string_view env, std::size_t deferred_deletion,
                            std::optional<std::size_t> cursor_from_end, const std::vector<std::size_t>& tabstops);
  void sequential_paste(std::string_view html, std::size_t deletion);
  void place_caret(std::optional<std::size_t> cursor_from_end, const std::vector<std::size_t>& tabstops);
  // Drops expired sessions, puts the caret on the first stop and opens a
  // session; an empty list does nothing.
  void activate_tabstop_session(const std::vector<std::size_t>& tabstops);
  // The caret to the next stop of the newest session, or of the one below
  // it when the newest is used up.
  void jump_to_next_tabstop();
  void move_cursor_left(std::size_t n);
  void move_cursor_right(std::size_t n);

  // `types`: the step sends keys (not only the clipboard), so the user's
  // keys are held for it when the action did not already hold them.
  // `snapshot_now`: the clipboard is read now, else at the guard's first
  // `snapshot`.
  OutputGuard begin_output(bool types = true, bool snapshot_now = true);

 private:
  friend class OutputGuard;
  bool nested(const std::string& content, const tvl_models::Config& config, std::string& out);
  // `render_content` for a snippet's own content: the template language
  // applies when no renderer port is given.
  std::expected<RenderedContent, std::string> render_template(
      std::string_view content, std::string_view env, const clipboard::ClipboardSnapshot& snapshot,
      const std::vector<tvl_models::CustomRuntime>& runtimes);
  void notify(const std::string& body);
  // Pastes `segment`, deleting `deletion` characters first; false when the
  // clipboard took no text and nothing was deleted or pasted.
  bool paste_segment(std::string_view segment, std::string_view env, std::size_t deletion);
  // Puts plain text on the clipboard; false (logged) when it did not take
  // it, and nothing may be pasted.
  bool put_text(std::string_view text);
  // Whether the clipboard took the part.
  bool put_part(const RichPastePart& part);
  // The whole rich content on the clipboard, through the prepare port
  // without splitting.
  void write_rich_html(std::string_view html);
  // Puts a copy-only result on the clipboard: rich content whole, else text.
  // False (logged) when the clipboard took no text.
  bool copy_result(std::string_view text, std::string_view env);
  bool needs_fillin(std::string_view content) const;
  // True when the fill-in form took the expansion over.
  bool hand_to_fillin(const FillInHandoff& handoff);
  // What one output step does where the steps differ.
  struct OutputPlan;
  // Carries out an output step: the stages every step shares, in one order.
  void run_output(const OutputPlan& plan);
  void move_cursor(std::size_t n, bool left);
  // Which read of a paste counts it as taken, while the executor waits.
  // The user's keys that follow a paste need only its first read: a
  // program reading a paste more than once (a browser, whose page reads it
  // after the browser did) takes keys in order, so the keys still land
  // after the paste; and one of its fields may read a paste only once (a
  // browser's address bar, from the same window), where waiting for more
  // reads would stall the user's typing. (A key of the snippet's own, sent
  // at once after it, waits for the reads that come at once, see
  // `execute_with_clavier`.) A next write to the clipboard needs every
  // read the program makes for a paste: written in between, it is the
  // next write that the page pastes, unless the clipboard serves the late
  // read with the write it replaced. A program not seen before has read
  // a paste once it read it once: waiting for a second read that a
  // program reading once never makes would hold the next write, and the
  // user's keys with it, for as long as the wait lasts.
  enum class TakenAt { FirstRead, EveryRead };
  // Waits until the application took the last paste, when one went out
  // since `pastes_before` and the clipboard can tell; at most
  // `kDeliveryLimit`, or `kDeliveryLimitAfterTaken`.
  void await_paste_taken(std::uint64_t pastes_before, TakenAt at);
  // The same for a paste not yet waited for: before the clipboard is
  // written again, or keys follow a paste, the application must have read
  // it, or it would paste the next write or act on the keys first.
  void await_pending_paste(TakenAt at) { await_paste_taken(pastes_awaited_, at); }
  // After the first read of a paste the text typed goes on from, the reads
  // the application makes of it at once: xfce4-terminal reads a paste to
  // look for line ends, and only then has its terminal read it again for
  // the paste itself; a key typed before that read is answered lands before
  // the pasted text ("caf.\u00e9" for "caf\u00e9."). Every read of a program
  // seen before, until it stops asking about the paste (at most
  // `PasteReaders::kOnePaste`); of one not seen, those that come within
  // `kNextReadAtOnce` of the one before.
  // `next_read_within`: how soon after a read of a program not seen the
  // next one must come to be waited for.
  void await_reads_at_once(std::chrono::milliseconds next_read_within = kNextReadAtOnce);
  static constexpr std::chrono::milliseconds kNextReadAtOnce{15};
  // The same for keys after a paste into a terminal not seen, where the
  // terminal cannot be asked: xfce4-terminal's second read came up to
  // 22 ms after its first at a load of 33, and a key given back before it
  // landed ahead of the paste. A terminal reading once costs that wait
  // once, until it is seen.
  static constexpr std::chrono::milliseconds kNextReadInATerminal{60};
  // Before a snippet's own key after a paste into a program not seen
  // before: its second read, if it makes one within
  // `PasteReaders::kOnePaste`, and its asking about it done. Behind a busy
  // page Chromium's page reads a paste 50 ms after its browser did; a Tab
  // sent at the browser's read came while the page was still to take
  // "to:", whose late read then met the next segment ("to:\tto" for
  // "to:\tend"). A program that read it once in all that time is learnt as
  // reading once, so the wait comes once per program.
  void await_second_read_not_seen();
  // Before a key follows a paste into a terminal (the last paste went with
  // its key): the reads it makes at once. A terminal reads a paste again
  // once its first read is answered, and puts in what that read brings
  // only as it comes, while a key goes to its shell at once: sent in
  // between, the key lands ahead of the pasted text. How soon that read
  // comes is up to the terminal, later than any fixed wait on a starved
  // machine. So the terminal is asked (the window manager's ping,
  // which it answers from its main loop) until it has handled what it was
  // sent: once it answers, every request it makes at once for the paste
  // is in, the clipboard's answer to it before any key of ours. Done when
  // a terminal seen before has read the paste as often as it reads one,
  // or when two answers in a row found no read since the one before: the
  // first may come before the terminal had the answer to a request for
  // the list of forms, which brings the read only then. Terminals that
  // cannot be asked wait as a program not seen does, for reads coming
  // within `kNextReadInATerminal` of each other. At most `kStalledLimit`.
  // Meanwhile a restore learns nothing of a terminal not seen that read
  // the paste once: it may not have made its second read yet.
  void await_terminal_reads();
  // After a paste of several lines into a terminal, before the user's keys
  // held for it go back: a terminal that asks about such a paste shows its
  // question in a window of its own, which keys given back would answer
  // (a space presses its focused button) before the user has seen it. The
  // hold stays until the question is in front, or the terminal read the
  // paste again to paste it (`kQuestionShowsWithin` at most); then, once
  // the user has stopped typing, it lets the keyboard go for the user's
  // answer and keeps the keys, which go back
  // to the terminal once the question is gone, whatever the answer; the
  // keys typed meanwhile outside the question are detected as they land. A
  // terminal that read such a paste once and asked nothing in all that
  // time pastes what it reads at once: after its next paste of several
  // lines the keys go back once it has made its reads, until it is seen
  // asking.
  void keep_keys_from_question(keyhook::KeyHold& hold);
  static constexpr std::chrono::milliseconds kQuestionShowsWithin{1500};
  // How long after the user's last key the keyboard goes to the question:
  // a user still typing on has not seen it yet.
  static constexpr std::chrono::milliseconds kQuietBeforeQuestion{400};
  static constexpr std::chrono::milliseconds kQuestionPoll{20};
  // How long the terminal's window may take to answer once the question
  // is gone, before the keys go back all the same.
  static constexpr std::chrono::milliseconds kQuestionGoesWithin{500};
  // The snapshot a waiting restore keeps, cancelling that restore, while
  // the clipboard still holds the paste it was to replace.
  std::optional<clipboard::ClipboardSnapshot> take_over_pending();
  void schedule_restore(clipboard::ClipboardSnapshot snapshot);
  struct PendingRestore;
  // Runs on the pacer's thread, possibly after the executor is gone: the
  // generation, read under the lock, tells.
  // What the application in front said when asked, as times from the
  // paste: when it first said it was busy, and when it answered.
  struct FrontAnswers {
    std::optional<std::chrono::milliseconds> busy_since;
    std::optional<std::chrono::milliseconds> answered_at;
  };
  // `settled`: the wait after the last read (`kQuietBeforeRestore`) is
  // over.
  static void restore_when_taken(std::shared_ptr<PendingRestore> pending, Executor* self, Pacer* pacer,
                                 std::uint64_t generation, std::chrono::milliseconds waited, FrontAnswers front,
                                 bool settled = false);

  // Whether the application took the last write, which holds a paste, as
  // far as the clipboard can tell from who took it: every program that
  // read it has read it as often as it read a paste before (see
  // `PasteReaders`), a new one once, and none is still asking about it.
  // Nothing when the clipboard cannot tell.
  std::optional<bool> taken_by(const std::optional<std::vector<pasteboard::Taker>>& takers);
  // Whether one of `takers` asked about the paste within `kDoneAsking`.
  // Chromium's page reads a paste, then asks for the list of forms again
  // and again (about 3 ms) before its text is in; a key or a clipboard
  // write that reaches it meanwhile loses the paste. Quiet, that is over
  // before anything of ours comes; behind a busy page, whose read comes
  // 50 ms after the browser's own, the next write or key came in it.
  bool still_asking(const std::vector<pasteboard::Taker>& takers);
  static constexpr std::chrono::milliseconds kDoneAsking{10};

  // How many times each program that read the pastes read one of them.
  // A program may read a paste more than once: a browser reads the
  // clipboard as the paste shortcut comes in, and its page again when it
  // gets to the key, later when the page is busy; what it pastes is the
  // later read. Such a program has taken a paste only once it read it as
  // often as it read one before. Programs are told apart by the window
  // they ask from; a program not seen yet has taken a paste at its first
  // read. Only reads close together are one paste's: a
  // program that read a paste over a longer time polls the clipboard, or
  // was busy, or the user pasted it again, and tells nothing. Safe from any
  // thread.
  class PasteReaders {
   public:
    // The longest time between a program's first and last read of one
    // paste that tells how often it reads one.
    static constexpr std::chrono::milliseconds kOnePaste{100};
    // Reads past this many are a program polling the clipboard, not
    // pasting it: that many are enough.
    static constexpr std::uint64_t kMostReads = 4;
    // Programs remembered, the ones seen longest ago forgotten first.
    static constexpr std::size_t kRemembered = 64;

    bool all_read(const std::vector<pasteboard::Taker>& takers) const;
    // Whether every one of `takers` was seen reading a paste before.
    bool knows_all(const std::vector<pasteboard::Taker>& takers) const;
    // The last read among those of `takers` seen reading a paste before;
    // nothing when none of them was.
    std::optional<std::chrono::steady_clock::time_point> last_known_read(
        const std::vector<pasteboard::Taker>& takers) const;
    // Notes who read a paste, and how often, as it is replaced. While a
    // second read is still `awaited`, a program not seen before that read
    // it once tells nothing yet.
    void note(const std::vector<pasteboard::Taker>& takers, bool awaited);

   private:
    mutable std::mutex mutex_;
    std::vector<pasteboard::Taker> known_;  // the most reads per window, noted last at the back
  };

  // The terminal windows seen taking a paste of several lines without
  // asking about it, those seen longest ago forgotten first
  // (`PasteReaders::kRemembered`). Safe from any thread.
  class UnaskedTerminals {
   public:
    bool has(std::uint64_t window) const;
    void note(std::uint64_t window);
    void forget(std::uint64_t window);

   private:
    mutable std::mutex mutex_;
    std::vector<std::uint64_t> windows_;  // noted last at the back
  };

  // The snapshot a scheduled restore will write back; a newer schedule, or
  // an output that takes it over, changes the generation and so cancels
  // the older one.
  struct PendingRestore {
    std::mutex mutex;
    std::optional<clipboard::ClipboardSnapshot> snapshot;
    std::uint64_t generation = 0;
    // The terminal window pasted into, and whether a window of its own has
    // been seen over it since: it asks the user about the paste, and
    // pastes only once answered, from the clipboard as it is then.
    std::uint64_t pasted_into = 0;
    std::uint64_t asking = 0;  // the window that asked, once seen
    bool asked = false;
  };
  // Hands the user's content put back over to the clipboard manager, on
  // the pacer's thread, while no later paste has begun.
  static void hand_over(const std::shared_ptr<PendingRestore>& pending, Executor* self, std::uint64_t generation);
  // Whether the restore must wait: the terminal pasted into still asks
  // the user about the paste. Notes the question in `pending`.
  bool terminal_asks(PendingRestore& pending);

  input::Input& input_;
  clipboard::Clipboard& clipboard_;
  listener::ListenerState& listener_;
  Pacer& pacer_;
  EnginePorts ports_;
  std::shared_ptr<fillin_core::tabstops::TabstopSessions> tabstops_;
  std::shared_ptr<PendingRestore> pending_ = std::make_shared<PendingRestore>();
  // The hold an action brought, until its output step takes it over (or
  // the action ends without one). Executor thread only.
  std::shared_ptr<keyhook::KeyHold> hold_;
  // The paste count the last wait for a paste's delivery covered, up to
  // every read of it, and up to its first read.
  std::uint64_t pastes_awaited_ = 0;
  std::uint64_t pastes_first_read_ = 0;
  bool last_paste_taken_ = false;  // the last paste waited for was taken in time
  // The window in front when a text of several lines went on the
  // clipboard, until the keys held for its paste go back; 0 for any other.
  std::uint64_t lines_pasted_into_ = 0;
  // The action in progress may be typed key by key: an expansion whose
  // application is known and has no paste key chosen for it.
  bool may_type_ = false;
  // The strokes the staged output is typed with; nothing when it pastes.
  std::optional<std::vector<keyhook::KeyStroke>> typed_;
  std::atomic<bool> stopping_{false};
  // `await_terminal_reads` is waiting for a terminal's reads of the paste.
  std::atomic<bool> awaiting_reads_{false};
  PasteReaders readers_;
  UnaskedTerminals unasked_;
};

// The keystroke tokens of a template, as the executor presses them.
std::vector<KeystrokeToken> keystroke_tokens(std::vector<fillin_core::FillInVariable> vars);
// The executor's form of what the template language rendered.
RenderedContent from_template(fillin_core::render::Rendered rendered);

// The executor's queue and the one thread that carries its actions out, in
// the order they were sent. The thread starts with the first action and
// ends at `shutdown` (or a `Stop`); it is joined there. Safe from any
// thread; `executor` must outlive the queue.
// The order queued actions are carried out in: the order they were queued,
// except that output of the program's own taken up while an expansion the
// user's keys started is queued behind it lets that expansion go first. The
// user typed its abbreviation before the program decided to type, but its
// keys were held during an earlier output and given back late. Output put
// back is asked again when its turn comes, and nothing goes past a `Stop`.
// One per executor thread.
class ActionOrder {
 public:
  // The next action: one put back, else one from `queue` (waiting for it);
  // nothing once the queue is closed and empty.
  std::optional<ExecutorAction> next(tvl_runtime::Channel<ExecutorAction>& queue, Executor& executor);

 private:
  std::deque<ExecutorAction> ready_;
};

class ExecutorQueue {
 public:
  explicit ExecutorQueue(Executor& executor) : executor_(executor) {}
  // Shuts down.
  ~ExecutorQueue();
  ExecutorQueue(const ExecutorQueue&) = delete;
  ExecutorQueue& operator=(const ExecutorQueue&) = delete;

  // Queues `action` without waiting. After `shutdown` the action is
  // dropped, "[Executor] Failed to send action: " is logged, and the
  // answer is false.
  bool send(ExecutorAction action);
  // Queues `TypeText` and waits until the executor has typed it (after the
  // actions queued before it); fails when the executor dropped it.
  std::expected<void, KeyboardError> type_text(std::string text, std::size_t delete_count = 0,
                                               bool paste_clipboard = false);
  // Queues a voice insertion of `text` behind the actions queued before
  // it and waits `wait` for its outcome. One that has not started by then
  // is withdrawn, so that it is never pasted later, and `text` is copied
  // to the clipboard instead: CopiedFallback. One that has started is
  // waited for (at most `wait` more); no answer then is CopiedFallback.
  InsertOutcome insert_voice_text(std::string text, std::chrono::milliseconds wait);
  // Queues `Stop` and waits for the action in progress; nothing queued
  // behind it is carried out.
  void shutdown();

 private:
  void loop();

  Executor& executor_;
  tvl_runtime::Channel<ExecutorAction> queue_;
  ActionOrder order_;  // the executor thread's
  std::mutex mutex_;
  bool started_ = false;
  std::thread thread_;
};

}  // namespace tavrel_lib::keyboard::executor
