#include "tavrel_lib/keyboard/fillin.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "executor.h"
#include "fillin_core/parser.h"
#include "fillin_core/render.h"
#include "kept_text.h"
#include "orvane_utils/log.h"
#include "shell/app.h"
#include "trigger.h"

namespace tavrel_lib::keyboard::executor {
namespace {

constexpr std::string_view kFillinTarget = "tavrel_lib::keyboard::executor";

fillin_core::pending::NowFn clock_of(const FillInPorts& ports) {
  if (ports.now) return ports.now;
  return [] { return fillin_core::pending::Clock::now(); };
}

// How often a shown form's window is asked whether it has the keyboard.
constexpr std::chrono::milliseconds kFormFocusPoll{20};

}  // namespace

// The user's keys held for one form. The hold ends once, whoever ends it
// first: the form on screen and focused, its answer, its closing, or the
// limit.
struct FillInFlow::HeldKeys {
  std::function<void(std::chrono::milliseconds, std::function<void()>)> run_later;
  std::function<bool()> form_focused;
  std::mutex mutex;
  std::shared_ptr<keyhook::KeyHold> hold;
  std::string request_id;

  void give_back(std::string_view id) {
    std::shared_ptr<keyhook::KeyHold> ended;
    {
      std::lock_guard lock(mutex);
      if (request_id != id) return;
      ended = std::exchange(hold, nullptr);
      request_id.clear();
    }
    if (ended) ended->release();
  }

  // Gives the keys back once the form's window has the keyboard; the limit's
  // own timer ends the asking. They are counted too: a stopped timer runs
  // each at once.
  static void when_focused(const std::weak_ptr<HeldKeys>& weak, const std::string& id,
                           int asks_left = static_cast<int>(kFormHoldLimit / kFormFocusPoll)) {
    const auto held = weak.lock();
    if (!held) return;
    {
      std::lock_guard lock(held->mutex);
      if (held->request_id != id) return;
    }
    if (!held->form_focused || held->form_focused() || asks_left <= 0) {
      held->give_back(id);
      return;
    }
    held->run_later(kFormFocusPoll, [weak, id, asks_left] { when_focused(weak, id, asks_left - 1); });
  }
};

FillInFlow::FillInFlow(FillInPorts ports)
    : ports_(std::move(ports)), pending_(clock_of(ports_)), held_(std::make_shared<HeldKeys>()) {
  held_->run_later = ports_.run_later;
  held_->form_focused = ports_.form_focused;
  if (!ports_.app || !ports_.send_action || !ports_.clipboard_text || !ports_.save_last_window) {
    throw std::invalid_argument("the fill-in round trip needs its application, queue, clipboard and focus record");
  }
}

bool FillInFlow::show_fillin_if_needed(const FillInHandoff& handoff) {
  if (!handoff.copy_only) {
    orvane_utils::log::info(kFillinTarget, "[Executor] Content contains FillIn variables, checking...");
  }
  auto variables = fillin_core::parser::parse_variables(handoff.content);
  auto switches = fillin_core::render::prepare_fillin_switches(handoff.content, variables);
  // Only a field asks the user: a date renders at once, with the rest.
  if (fillin_core::parser::filter_interactive_variables(variables).empty()) return false;

  if (handoff.copy_only) {
    orvane_utils::log::info(kFillinTarget, "[Executor] Showing FillIn window (copy_only mode)");
  } else {
    orvane_utils::log::info(kFillinTarget, "[Executor] Showing FillIn window");
  }
  cleanup_expired_fillins();
  auto request_id = fillin_core::pending::new_request_id();
  pending_.insert(request_id, fillin_core::pending::PendingFillIn{
                                  .config = handoff.config,
                                  .content = handoff.content,
                                  .env = handoff.env,
                                  .entry = handoff.from_expansion ? handoff.entry : std::nullopt,
                                  .delete_count = handoff.delete_count,
                                  .from_trigger = handoff.from_expansion,
                                  .copy_only = handoff.copy_only,
                                  .typed_after = handoff.typed_after});
  hold_for_form(handoff.hold, request_id);
  emit_fillin_request(
      fillin_core::render::make_request(std::move(request_id),
                                        {.content = handoff.content,
                                         .variables = std::move(variables),
                                         .switches = std::move(switches)},
                                        handoff.env),
      handoff.config.fillin_window_position, handoff.copy_only);
  return true;
}

void FillInFlow::cleanup_expired_fillins() {
  const auto swept = pending_.sweep_expired();
  for (const auto& id : swept) {
    orvane_utils::log::warn(kFillinTarget, "[Executor] Cleaning up expired FillIn request: {}", id);
  }
  if (!swept.empty()) {
    orvane_utils::log::info(kFillinTarget, "[Executor] Cleaned up {} expired FillIn requests", swept.size());
  }
}

void FillInFlow::emit_fillin_request(fillin_core::FillInRequest request, std::string_view position,
                                     bool copy_only) {
  if (!copy_only) ports_.save_last_window();
  shell::App* app = ports_.app();
  if (app == nullptr) {
    orvane_utils::log::warn(kFillinTarget, "[Executor] AppHandle not set, cannot emit fillin-request (copy_only={})",
                            copy_only);
    return;
  }
  const auto ensured = windows::fillin::ensure_fillin_window(*app);
  if (!ensured) {
    orvane_utils::log::error(kFillinTarget, "[Executor] Failed to ensure fillin window (copy_only={}): {}", copy_only,
                             ensured.error());
    return;
  }
  if (auto window = app->window(windows::fillin::kFillInLabel)) windows::fillin::place_fillin_window(*app, **window, position);
  windows::fillin::show_fillin_panel(*app);
  if (*ensured == windows::fillin::Ensured::Created) parked_.page_loading();
  // A page that has not reported ready would drop the request: it waits.
  (void)parked_.deliver(*app, std::move(request), copy_only);
}

void FillInFlow::hold_for_form(std::shared_ptr<keyhook::KeyHold> hold, const std::string& request_id) {
  if (!hold) return;
  // Nothing could end the hold later: the keys go on now.
  if (!held_->run_later) {
    hold->release();
    return;
  }
  std::shared_ptr<keyhook::KeyHold> earlier;
  {
    std::lock_guard lock(held_->mutex);
    earlier = std::exchange(held_->hold, std::move(hold));
    held_->request_id = request_id;
  }
  if (earlier) earlier->release();
  held_->run_later(kFormHoldLimit, [weak = std::weak_ptr(held_), request_id] {
    if (const auto held = weak.lock()) held->give_back(request_id);
  });
}

void FillInFlow::form_shown(const std::string& request_id) {
  HeldKeys::when_focused(held_, request_id);
}

void FillInFlow::cancel_pending_fillin(const std::string& request_id) {
  orvane_utils::log::info(kFillinTarget, "[Executor] Cancelling FillIn: {}", request_id);
  held_->give_back(request_id);
  (void)pending_.cancel(request_id);
}

std::expected<void, fillin_core::pending::NoPendingFillIn> FillInFlow::handle_fillin_response(
    fillin_core::FillInResponse response, tvl_models::Config config) {
  orvane_utils::log::info(kFillinTarget, "[Executor] Handling FillIn response: {}", response.request_id);
  return respond(std::move(response), std::move(config), false);
}

std::expected<void, fillin_core::pending::NoPendingFillIn> FillInFlow::handle_fillin_response_copy_only(
    fillin_core::FillInResponse response, tvl_models::Config config) {
  orvane_utils::log::info(kFillinTarget, "[Executor] Handling FillIn response (copy-only): {}", response.request_id);
  return respond(std::move(response), std::move(config), true);
}

std::expected<void, fillin_core::pending::NoPendingFillIn> FillInFlow::respond(fillin_core::FillInResponse response,
                                                                               tvl_models::Config config,
                                                                               bool force_copy) {
  held_->give_back(response.request_id);
  auto taken = pending_.take(response.request_id);
  if (!taken) {
    orvane_utils::log::warn(kFillinTarget, "[Executor] No pending FillIn found for: {}", response.request_id);
    return std::unexpected(std::move(taken.error()));
  }
  auto& entry = *taken;
  auto final_content = fillin_core::render::complete(entry.content, response.variables, ports_.clipboard_text());
  if (force_copy) {
    orvane_utils::log::info(kFillinTarget, "[Executor] Final content length: {} (forced copy-only)",
                            final_content.text.size());
  } else {
    orvane_utils::log::info(kFillinTarget, "[Executor] Final content length: {}, copy_only: {}",
                            final_content.text.size(), entry.copy_only);
  }
  if (force_copy || entry.copy_only) {
    ports_.send_action(action::FillInCopyOnly{.config = std::move(config),
                                              .request_id = std::move(response.request_id),
                                              .content = std::move(final_content.text),
                                              .env = std::move(entry.env)});
    return {};
  }
  const auto delete_count = static_cast<std::size_t>(fillin_core::pending::delete_count_for(entry));
  if (entry.from_trigger && entry.entry) {
    append_kept(final_content, trigger::text_kept_after(*entry.entry, entry.config, entry.typed_after));
  }
  action::FillInComplete done{.config = std::move(config),
                              .cursor = final_content.cursor_from_end,
                              .request_id = std::move(response.request_id),
                              .content = std::move(final_content.text),
                              .template_text = std::move(final_content.template_text),
                              .env = std::move(entry.env),
                              .abbr = entry.entry ? std::string(entry.entry->abbr_prefix()) : std::string("fillin"),
                              .snippet_key = entry.entry ? std::string(entry.entry->snippet_key()) : std::string(),
                              .file_key = entry.entry ? std::string(entry.entry->file_key()) : std::string(),
                              .tab_stops = std::move(final_content.tabstops),
                              .delete_count = delete_count,
                              .keystroke_vars = keystroke_tokens(std::move(final_content.keystroke_vars))};
  ports_.send_action(std::move(done));
  return {};
}

bool FillInFlow::emit_pending_fillin_request(shell::App& app) {
  return parked_.emit_pending(app);
}

}  // namespace tavrel_lib::keyboard::executor
