#include "executor.h"

#include <algorithm>
#include <stdexcept>

#include "fillin_core/notices.h"
#include "fillin_core/render.h"
#include "kept_text.h"
#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "output_pipeline.h"
#include "trigger.h"
#include "tvl_trigger/matching.h"

namespace tavrel_lib::keyboard::executor {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kExecutorTarget = "tavrel_lib::keyboard::executor";

constexpr auto kFocusPoll = 20ms;
constexpr auto kFocusRestoreAfter = 300ms;
constexpr auto kFocusGiveUp = 1200ms;
constexpr auto kFocusSettle = 120ms;
constexpr auto kInsertRestoreWait = 150ms;

using orvane_utils::text::char_count;

// The content expanding `entry` puts in, a nested reference to it as well:
// the file's as stored now where the port reads it. None when the file is
// gone or cannot be read.
std::optional<std::string> content_now(const EnginePorts& ports, const tvl_trigger::TriggerEntry& entry) {
  if (!ports.current_content) return std::nullopt;
  auto current = ports.current_content(entry);
  if (!current) {
    orvane_utils::log::error(kExecutorTarget, "[Executor] The snippet could not be read: {}", current.error());
    return std::nullopt;
  }
  if (!*current)
    orvane_utils::log::info(kExecutorTarget, "[Executor] The snippet is gone: abbr={}",
                            entry.abbr_prefix());
  return std::move(*current);
}

}  // namespace

RenderedContent from_template(fillin_core::render::Rendered rendered) {
  RenderedContent out{.cursor_from_end = rendered.cursor_from_end,
                      .text = std::move(rendered.text),
                      .template_text = std::move(rendered.template_text),
                      .tabstops = std::move(rendered.tabstops)};
  out.keystroke_vars = keystroke_tokens(std::move(rendered.keystroke_vars));
  return out;
}

std::vector<KeystrokeToken> keystroke_tokens(std::vector<fillin_core::FillInVariable> vars) {
  std::vector<KeystrokeToken> tokens;
  tokens.reserve(vars.size());
  for (auto& var : vars) {
    tokens.push_back(KeystrokeToken{.start = static_cast<std::size_t>(var.start),
                                    .end = static_cast<std::size_t>(var.end),
                                    .key = std::move(var.key),
                                    .modifiers = std::move(var.modifiers)});
  }
  return tokens;
}

std::string fillin_in_fillin_window_text(std::string_view language) {
  return std::string(fillin_core::notices::expansion_notice_texts(language).fillin_in_own_window);
}

// ---------------------------------------------------------------------------
// Guards

OutputGuard::OutputGuard(Executor& executor, bool types, bool snapshot_now) : executor_(&executor) {
  hold_ = std::exchange(executor.hold_, nullptr);
  if (!hold_ && types) hold_ = executor.input_.hold_user_keys();
  pastes_at_start_ = executor.input_.pastes_sent();
  executor.listener_.set_emit_suppressed(true);
  executor.listener_.set_detector_paused(true);
  if (snapshot_now) take_snapshot();
}

const clipboard::ClipboardSnapshot& OutputGuard::snapshot() {
  if (!snapshot_taken_ && executor_ != nullptr) take_snapshot();
  return snapshot_;
}

void OutputGuard::take_snapshot() {
  Executor& executor = *executor_;
  snapshot_taken_ = true;
  if (auto pending = executor.take_over_pending()) {
    snapshot_ = std::move(*pending);
    taken_over_at_ = executor.clipboard_.board().change_count();
  } else {
    snapshot_ = executor.clipboard_.save_snapshot();
    // Before anything of this step's goes over it: killed from here on, the
    // program would take the user's content along.
    executor.clipboard_.keep(snapshot_);
  }
  // Only this step's pastes are waited for: the clipboard may hold a
  // restore by now, which nobody takes, or a paste nobody read, which the
  // last step gave up on or did not wait for. A paste read already, whose
  // later reads the restore taken over waited for, is waited for as well
  // before this step writes the clipboard.
  if (!taken_over_at_ || executor.clipboard_.times_taken().value_or(0) == 0) {
    executor.pastes_awaited_ = pastes_at_start_;
  }
}

OutputGuard::OutputGuard(OutputGuard&& other) noexcept
    : executor_(std::exchange(other.executor_, nullptr)),
      snapshot_(std::move(other.snapshot_)),
      snapshot_taken_(other.snapshot_taken_),
      taken_over_at_(std::exchange(other.taken_over_at_, std::nullopt)),
      hold_(std::move(other.hold_)),
      pastes_at_start_(other.pastes_at_start_) {}

OutputGuard::~OutputGuard() {
  release(false);
}

void OutputGuard::finish() && {
  release(true);
}

void OutputGuard::release(bool restore) {
  Executor* executor = std::exchange(executor_, nullptr);
  if (executor == nullptr) return;
  Pacer& pacer = executor->pacer_;
  // Nothing written since the take-over: the clipboard still holds the
  // earlier paste, and the user's content must still come back.
  if (!restore && taken_over_at_ && executor->clipboard_.board().change_count() == *taken_over_at_) restore = true;
  // Nothing read, so nothing written either: there is nothing to give back.
  if (restore && snapshot_taken_) executor->schedule_restore(std::move(snapshot_));
  listener::ListenerState* listener = &executor->listener_;
  if (hold_) {
    // Every key of ours is out: what the user typed meanwhile follows it,
    // and detection must see it.
    executor->await_paste_taken(pastes_at_start_, Executor::TakenAt::FirstRead);
    if (executor->input_.pastes_sent() != pastes_at_start_) {
      executor->await_terminal_reads();
      executor->keep_keys_from_question(*hold_);
    }
    listener->set_emit_suppressed(false);
    listener->set_detector_paused(false);
    orvane_utils::log::debug(kExecutorTarget, "[Executor] Detector unpaused, held keys given back (guard)");
    std::exchange(hold_, nullptr)->release();
    return;
  }
  pacer.run_later(Executor::kResumeDelay, [listener] {
    listener->set_emit_suppressed(false);
    orvane_utils::log::debug(kExecutorTarget, "[Executor] Emit re-enabled (guard)");
  });
  pacer.run_later(Executor::kResumeDelay, [listener] {
    listener->set_detector_paused(false);
    orvane_utils::log::debug(kExecutorTarget, "[Executor] Detector unpaused (guard)");
  });
}

// ---------------------------------------------------------------------------
// The executor

Executor::Executor(input::Input& input, clipboard::Clipboard& clipboard,
                   listener::ListenerState& listener, EnginePorts ports)
    : input_(input),
      clipboard_(clipboard),
      listener_(listener),
      pacer_(input.pacer()),
      ports_(std::move(ports)),
      tabstops_(ports_.tabstop_sessions ? ports_.tabstop_sessions
                                        : std::make_shared<fillin_core::tabstops::TabstopSessions>()) {
  if (!ports_.triggers || !ports_.show_fillin_if_needed || !ports_.show_notification) {
    throw std::invalid_argument("the executor needs the trigger list, the fill-in round trip and the notifier");
  }
}

Executor::~Executor() {
  std::lock_guard lock(pending_->mutex);
  ++pending_->generation;
  pending_->snapshot.reset();
}

OutputGuard Executor::begin_output(bool types, bool snapshot_now) {
  return OutputGuard(*this, types, snapshot_now);
}

bool Executor::handle(ExecutorAction action) {
  // Keys typed since the action was queued wait until its output is over,
  // however long the step waits first (for the focus, say).
  hold_keys_for(action);
  std::visit(
      [this](auto& a) {
        if constexpr (requires { a.hold; }) hold_ = std::move(a.hold);
      },
      action);
  struct Visitor {
    Executor& self;
    bool operator()(action::Expand& a) const {
      orvane_utils::log::info(kExecutorTarget, "[Executor] Processing expansion: {} (input_abbr: {})",
                              a.entry.abbr_prefix(), a.input_abbr);
      self.execute_expand(a);
      return true;
    }
    bool operator()(action::Direct& a) const {
      orvane_utils::log::info(kExecutorTarget, "[Executor] Direct execution: env={}", a.file.env);
      self.execute_direct(a.file, a.config, 0);
      return true;
    }
    bool operator()(action::InlineSearch& a) const {
      orvane_utils::log::info(kExecutorTarget, "[Executor] Inline search execution: env={}, delete={}",
                              a.file.env, a.delete_count);
      self.execute_direct(a.file, a.config, a.delete_count);
      return true;
    }
    bool operator()(action::CopyOnly& a) const {
      orvane_utils::log::info(kExecutorTarget, "[Executor] Copy-only execution: env={}", a.file.env);
      self.execute_copy_only(a.file, a.config);
      return true;
    }
    bool operator()(action::FillInComplete& a) const {
      orvane_utils::log::info(kExecutorTarget, "[Executor] FillIn complete: {}", a.request_id);
      self.execute_fillin_complete(a);
      return true;
    }
    bool operator()(action::FillInCopyOnly& a) const {
      orvane_utils::log::info(kExecutorTarget, "[Executor] FillIn copy-only: {}", a.request_id);
      self.execute_fillin_copy_only(a);
      return true;
    }
    bool operator()(action::TabstopJump&) const {
      self.jump_to_next_tabstop();
      return true;
    }
    bool operator()(action::VoiceInsert& a) const {
      auto queued = action::VoiceInsert::Claim::Queued;
      if (a.claim && !a.claim->compare_exchange_strong(queued, action::VoiceInsert::Claim::Started)) {
        orvane_utils::log::info(kExecutorTarget, "[Executor] Voice insertion withdrawn before it started");
        return true;
      }
      orvane_utils::log::info(kExecutorTarget, "[Executor] Voice insertion: {} chars", char_count(a.text));
      const InsertOutcome outcome = self.insert_text_at_foreground(a.text);
      // The voice session may have stopped waiting; then nobody reads it.
      if (a.reply) (void)a.reply->try_send(outcome);
      return true;
    }
    bool operator()(action::TypeText& a) const {
      auto typed = self.type_text(a.text, a.delete_count, a.paste_clipboard);
      if (a.done) a.done->set_value(std::move(typed));
      return true;
    }
    bool operator()(action::Stop&) const {
      orvane_utils::log::info(kExecutorTarget, "[Executor] Received stop signal");
      return false;
    }
  };
  // Decided at the match, the key of the application the abbreviation was
  // typed in: no question to the desktop between the deletion and the
  // paste, while the user's keys wait.
  const auto* expand = std::get_if<action::Expand>(&action);
  input_.set_paste_key(expand != nullptr ? expand->paste_key : std::nullopt);
  may_type_ = expand != nullptr && expand->paste_key && !expand->paste_key_chosen;
  const bool go_on = std::visit(Visitor{*this}, action);
  input_.set_paste_key(std::nullopt);
  may_type_ = false;
  // An action that ended without output (a fill-in form took it, a nested
  // snippet failed) gives the keys back now.
  hold_.reset();
  return go_on;
}

void Executor::hold_keys_for(ExecutorAction& action) {
  // The copies type nothing and hold nothing.
  std::visit(
      [this](auto& a) {
        if constexpr (requires { a.hold; }) {
          if (!a.hold) a.hold = input_.hold_user_keys();
        }
      },
      action);
}

bool Executor::yields_to_started_expansion(const ExecutorAction& action) {
  return std::visit(
      [this](const auto& a) {
        if constexpr (requires { a.hold; }) {
          if (a.hold != nullptr) return false;
          // The listener may still be on its way through keys typed before
          // this output was asked for; an abbreviation among them is matched
          // (and its expansion queued, holding the keys) before it goes on.
          input_.catch_up_with_listener();
          return input_.keys_held();
        } else {
          return false;
        }
      },
      action);
}

void Executor::notify(const std::string& body) { ports_.show_notification(body); }

bool Executor::nested(const std::string& content, const tvl_models::Config& config,
                      std::string& out) {
  std::expected<std::string, std::string> resolved;
  std::string failure;  // what the log says: the failure itself, not the notice
  if (ports_.resolve_nested) {
    resolved = ports_.resolve_nested(content, config);
    if (!resolved) failure = resolved.error();
  } else if (content.find("%s:") == std::string::npos) {
    resolved = content;
  } else {
    // The abbreviations nested snippets may name, from the current trigger list.
    const tvl_trigger::TriggerList list = ports_.triggers();
    static const std::vector<tvl_trigger::TriggerEntry> kNoEntries;
    const fillin_core::nested::TriggerLookup lookup(
        list ? *list : kNoEntries,
        [this](const tvl_trigger::TriggerEntry& entry) { return content_now(ports_, entry); });
    if (auto flat = fillin_core::nested::resolve_nested_snippets(content, lookup)) {
      resolved = std::move(*flat);
    } else {
      failure = flat.error().text();
      resolved =
          std::unexpected(fillin_core::notices::nested_failure_notice(flat.error(), config.language));
    }
  }
  if (!resolved) {
    orvane_utils::log::warn(kExecutorTarget, "[Executor] nested snippet failed: {}", failure);
    notify(resolved.error());
    return false;
  }
  out = std::move(*resolved);
  return true;
}

std::expected<RenderedContent, std::string> Executor::render_content(
    std::string_view content, std::string_view env, const clipboard::ClipboardSnapshot& snapshot,
    const std::vector<tvl_models::CustomRuntime>& runtimes) {
  if (env == "plain" || env == "rich") {
    RenderedContent rendered;
    rendered.text = ports_.fill_placeholders ? ports_.fill_placeholders(content, snapshot.text)
                                             : std::string(content);
    rendered.template_text = rendered.text;
    return rendered;
  }
  if (ports_.render) return ports_.render(content, env, snapshot.text, runtimes);
  return std::unexpected("Code execution failed: unsupported environment: " + std::string(env));
}

std::expected<RenderedContent, std::string> Executor::render_template(
    std::string_view content, std::string_view env, const clipboard::ClipboardSnapshot& snapshot,
    const std::vector<tvl_models::CustomRuntime>& runtimes) {
  if (ports_.render) return ports_.render(content, env, snapshot.text, runtimes);
  if (env != "plain" && env != "rich") return render_content(content, env, snapshot, runtimes);
  // Nested snippets are resolved by now: the lookup stays empty.
  static const fillin_core::nested::SnippetTable kNoSnippets;
  auto outcome = fillin_core::render::render(content, kNoSnippets, {.clipboard = snapshot.text});
  if (!outcome) return std::unexpected(outcome.error().text());
  auto* rendered = std::get_if<fillin_core::render::Rendered>(&*outcome);
  if (rendered == nullptr) {
    // Only reached when the form was not shown for it (a port said so):
    // the snippet goes out as written rather than not at all.
    orvane_utils::log::warn(kExecutorTarget, "[Executor] The snippet needs the fill-in form: inserted as written");
    return render_content(content, env, snapshot, runtimes);
  }
  return from_template(std::move(*rendered));
}

void Executor::execute_expand(const action::Expand& expand) {
  const auto& entry = expand.entry;
  const tvl_models::Config& config = *expand.config;
  orvane_utils::log::info(kExecutorTarget, "[Executor] Executing: abbr={}, env={}", entry.abbr_prefix(),
                          entry.env());
  const std::optional<std::string> listed = content_now(ports_, entry);
  if (!listed) return;
  std::string content;
  if (!nested(*listed, config, content)) return;
  const bool fillin = needs_fillin(content);
  if (expand.in_fillin_window && fillin) {
    notify(fillin_in_fillin_window_text(config.language));
    return;
  }
  if (fillin && hand_to_fillin(FillInHandoff{.content = content,
                                                 .env = std::string(entry.env()),
                                                 .entry = entry,
                                                 .config = config,
                                                 .from_expansion = true,
                                                 .typed_after = expand.typed_after,
                                                 .hold = hold_})) {
    return;
  }
  const std::size_t count = trigger::characters_to_delete(entry, expand.typed_after);
  const std::string_view kept = trigger::text_kept_after(entry, config, expand.typed_after);
  const bool adaptive =
      tvl_trigger::matching::effective_abbr_case(entry.abbr_match(), config.adaptive_case) ==
      tvl_trigger::matching::AbbrCase::Adaptive;
  run_output(
      {.sound = config.enable_sound,
       .sound_at = OutputPlan::SoundAt::AfterRender,
       .render =
           [&](const clipboard::ClipboardSnapshot& snapshot) {
             auto rendered =
                 render_template(content, entry.env(), snapshot, config.custom_runtimes);
             if (rendered && adaptive) {
               rendered->text = apply_adaptive_case(rendered->text, expand.input_abbr);
               rendered->template_text =
                   apply_adaptive_case(rendered->template_text, expand.input_abbr);
             }
             if (rendered) append_kept(*rendered, kept);
             return rendered;
           },
       .typable = OutputPlan::Typable{content, entry.env()},
       .stage = [&](const RenderedContent& rendered) { return stage_output(rendered, entry.env()); },
       .delete_count = count,
       .deleted = "abbr",
       .result = "Result",
       .write =
           [&](const RenderedContent& rendered) {
             execute_output(rendered, entry.env());
             return true;
           },
       .counted_as = std::string(entry.abbr_prefix()),
       .typed = entry.abbr_prefix().size(),
       .last_expanded =
           OutputPlan::LastExpanded{std::string(entry.snippet_key()), std::string(entry.file_key()),
                                    std::string(entry.abbr_prefix())}});
}

void Executor::execute_direct(const tvl_models::File& file, const tvl_models::Config& config,
                              std::size_t delete_count) {
  orvane_utils::log::info(kExecutorTarget, "[Executor] Direct executing: env={}, delete_count={}", file.env,
                          delete_count);
  std::string content;
  if (!nested(file.content, config, content)) return;
  if (needs_fillin(content) && hand_to_fillin(FillInHandoff{
          .content = content, .env = file.env, .config = config, .delete_count = delete_count})) {
    return;
  }
  if (ports_.is_self_focused) {
    const auto start = pacer_.now();
    bool restored = false;
    bool self = ports_.is_self_focused();
    while (self) {
      const auto elapsed = pacer_.now() - start;
      if (elapsed >= kFocusGiveUp) break;
      if (!restored && elapsed >= kFocusRestoreAfter) {
        restored = true;
        if (ports_.restore_last_window) ports_.restore_last_window();
        orvane_utils::log::debug(
            kExecutorTarget, "[Executor] Focus still self after 300ms, retried restore_last_window");
      }
      pacer_.sleep(kFocusPoll);
      self = ports_.is_self_focused();
    }
    if (self)
      orvane_utils::log::warn(
          kExecutorTarget, "[Executor] Focus still on Tavrel after 1200ms, proceeding with fallback");
  }
  pacer_.sleep(kFocusSettle);
  run_output({.sound = config.enable_sound,
              .sound_at = OutputPlan::SoundAt::AfterDeletion,
              .render =
                  [&](const clipboard::ClipboardSnapshot& snapshot) {
                    return render_template(content, file.env, snapshot, config.custom_runtimes);
                  },
              .stage = [&](const RenderedContent& rendered) { return stage_output(rendered, file.env); },
              .delete_count = delete_count,
              .deleted = "inline search text",
              .result = "Direct result",
              .write =
                  [&](const RenderedContent& rendered) {
                    execute_output(rendered, file.env);
                    return true;
                  },
              .counted_as = file.abbr.empty() ? "direct" : file.abbr,
              .last_expanded = OutputPlan::LastExpanded{file.super_key, file.key, file.abbr}});
}

void Executor::execute_copy_only(const tvl_models::File& file, const tvl_models::Config& config) {
  orvane_utils::log::info(kExecutorTarget, "[Executor] Copy-only executing: env={}", file.env);
  std::string content;
  if (!nested(file.content, config, content)) return;
  if (needs_fillin(content)) {
    orvane_utils::log::info(
        kExecutorTarget, "[Executor] Content contains FillIn variables (copy_only mode), checking...");
    if (hand_to_fillin(FillInHandoff{
            .content = content, .env = file.env, .config = config, .copy_only = true})) {
      return;
    }
  }
  run_output(
      {.sound = config.enable_sound,
       .sound_at = OutputPlan::SoundAt::BeforeOutput,
       .render =
           [&](const clipboard::ClipboardSnapshot& snapshot) {
             return render_template(content, file.env, snapshot, config.custom_runtimes);
           },
       .result = "Copy-only result",
       .write = [&](const RenderedContent& rendered) { return copy_result(rendered.text, file.env); },
       .counted_as = "copy_only",
       .written = "Content copied to clipboard",
       .give_clipboard_back = false});
}

bool Executor::needs_fillin(std::string_view content) const {
  return ports_.needs_fillin ? ports_.needs_fillin(content) : fillin_core::needs_fillin(content);
}

bool Executor::hand_to_fillin(const FillInHandoff& handoff) {
  return ports_.show_fillin_if_needed(handoff);
}

bool Executor::copy_result(std::string_view text, std::string_view env) {
  if (env != "rich") {
    if (clipboard_.copy_text(text)) return true;
    orvane_utils::log::warn(kExecutorTarget, "[Executor] Not copied: the clipboard took no text");
    return false;
  }
  if (ports_.prepare_rich_paste) {
    // Written whole, never split: nothing is pasted after it.
    (void)ports_.prepare_rich_paste(text, false);
  } else {
    write_rich_html(text);
  }
  return true;
}

void Executor::execute_fillin_complete(const action::FillInComplete& done) {
  orvane_utils::log::info(kExecutorTarget, "[Executor] Executing FillIn result: env={}, cursor: {}", done.env,
                          done.cursor ? "Some(" + std::to_string(*done.cursor) + ")" : std::string("None"));
  std::optional<OutputPlan::LastExpanded> last;
  if (!done.snippet_key.empty())
    last = OutputPlan::LastExpanded{done.snippet_key, done.file_key, done.abbr};
  // The form worked out the keys, caret and tab stops from the template.
  // The typed text goes as the first paste goes out, not before, so it
  // stays when the clipboard takes nothing.
  run_output({.sound = done.config.enable_sound,
              .sound_at = OutputPlan::SoundAt::BeforeOutput,
              .render =
                  [&](const clipboard::ClipboardSnapshot& snapshot) {
                    return render_content(done.content, done.env, snapshot,
                                          done.config.custom_runtimes);
                  },
              .render_failure = "FillIn execution failed: ",
              .result = "FillIn result",
              .write =
                  [&](const RenderedContent& rendered) {
                    if (!done.keystroke_vars.empty()) {
                      execute_with_clavier(done.template_text, done.keystroke_vars, done.env,
                                           done.delete_count, done.cursor, done.tab_stops);
                      return true;
                    }
                    // Moved with nothing pasted, the caret would land in
                    // the user's text.
                    if (!paste_segment(rendered.text, done.env, done.delete_count)) return false;
                    place_caret(done.cursor, done.tab_stops);
                    return true;
                  },
              .counted_as = done.abbr,
              .typed = done.delete_count,
              .last_expanded = std::move(last)});
}

void Executor::execute_fillin_copy_only(const action::FillInCopyOnly& done) {
  orvane_utils::log::info(kExecutorTarget, "[Executor] Executing FillIn copy-only: env={}", done.env);
  run_output(
      {.sound = done.config.enable_sound,
       .sound_at = OutputPlan::SoundAt::BeforeOutput,
       .render =
           [&](const clipboard::ClipboardSnapshot& snapshot) {
             return render_content(done.content, done.env, snapshot, done.config.custom_runtimes);
           },
       .render_failure = "FillIn copy-only execution failed: ",
       .result = "FillIn copy-only result",
       .write = [&](const RenderedContent& rendered) { return copy_result(rendered.text, done.env); },
       .counted_as = "fillin_copy_only",
       .written = "FillIn content copied to clipboard",
       .give_clipboard_back = false});
}

InsertOutcome Executor::insert_text_at_foreground(std::string_view text) {
  const bool secure = ports_.secure_input && ports_.secure_input();
  if (text.empty()) {
    orvane_utils::log::info(kExecutorTarget, "[Executor] insert_text_at_foreground {} (no paste)",
                            to_string(InsertOutcome::CopiedFallback));
    return InsertOutcome::CopiedFallback;
  }
  if (secure) {
    clipboard_.copy_text(text);
    orvane_utils::log::info(kExecutorTarget, "[Executor] insert_text_at_foreground {} (no paste)",
                            to_string(InsertOutcome::SecureInput));
    return InsertOutcome::SecureInput;
  }
  OutputGuard guard = begin_output();
  const std::uint64_t pastes_before = input_.pastes_sent();
  if (!put_text(text)) return InsertOutcome::CopiedFallback;
  if (auto pasted = input_.paste_only(); !pasted) {
    orvane_utils::log::warn(kExecutorTarget, "[Executor] insert_text_at_foreground paste failed: {}",
                            pasted.error().text());
    return InsertOutcome::CopiedFallback;
  }
  // The restore below replaces the pasted text: it must be taken first
  // when keys wait for it.
  if (guard.holds_keys()) await_paste_taken(pastes_before, TakenAt::EveryRead);
  pacer_.sleep(kInsertRestoreWait);
  // Anything else there now, text or not, was copied by the user meanwhile
  // and stays.
  if (const auto now = clipboard_.get_text(); now && *now == text) {
    clipboard_.restore_snapshot(guard.snapshot());
  } else {
    if (!clipboard_.holds_last_write()) clipboard_.forget_kept();
    orvane_utils::log::debug(
        kExecutorTarget, "[Executor] insert_text_at_foreground skip restore: clipboard changed");
  }
  return InsertOutcome::Inserted;
}

}  // namespace tavrel_lib::keyboard::executor
