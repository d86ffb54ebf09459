#include "tavrel_lib/commands/fillin_commands.h"

#include <chrono>
#include <stdexcept>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/engine_stage.h"
#include "tavrel_lib/focus/focus.h"
#include "store_concern.h"
#include "tvl_db/settings.h"

namespace tavrel_lib::commands {
namespace {

using namespace std::chrono_literals;
using keyboard::executor::FillInFlow;

constexpr std::string_view kFillinTarget = "tavrel_lib::commands::fillin";
// How long a submit waits for the user's application to be in front again
// before it pastes anyway.
constexpr auto kFillinFocusWait = 1000ms;

void hide_fillin_window(shell::App& app) {
  if (auto window = app.window(windows::fillin::kFillInLabel)) (*window)->hide();
}

using Variables = std::vector<fillin_core::FillInVariable>;

// Both submits: the settings of this moment, then the answer.
std::expected<void, std::string> submit(shell::App& app, tvl_db::Settings& settings, FillInFlow& flow,
                                        focus::WindowFocus& focus, std::string request_id, Variables variables,
                                        bool copy_only) {
  auto config = settings.get_config();
  if (!config) return std::unexpected(config.error().text());
  if (!copy_only) {
    // The paste goes to whatever is in front when the wait ends.
    (void)focus.restore_last_window_and_wait(kFillinFocusWait);
  }
  hide_fillin_window(app);
  fillin_core::FillInResponse response{.request_id = std::move(request_id), .variables = std::move(variables)};
  auto handled = copy_only ? flow.handle_fillin_response_copy_only(std::move(response), std::move(*config))
                           : flow.handle_fillin_response(std::move(response), std::move(*config));
  if (!handled) return std::unexpected(handled.error().text());
  return {};
}

constexpr std::string_view kFillinNoEngine = "the expansion engine is not running";

void bind_fillin_commands(Dispatcher& d, StageFor<FillInFlow> flow_for, StageFor<focus::WindowFocus> focus_for) {
  must(bind_command(
      d, "fillin_window_ready", CommandKind::Sync,
      [flow_for](shell::App* app) {
        orvane_utils::log::debug(kFillinTarget, "[FillIn] Window reported ready, emitting pending request if any");
        if (const auto flow = flow_for(*app)) (void)flow->emit_pending_fillin_request(*app);
      },
      AppHandle{}));
  must(bind_command(
      d, "fillin_form_shown", CommandKind::Sync,
      [flow_for](shell::App* app, std::string request_id) {
        if (const auto flow = flow_for(*app)) flow->form_shown(request_id);
      },
      AppHandle{}, Arg<std::string>{"requestId"}));
  must(bind_command(
      d, "cancel_fillin", CommandKind::Sync,
      [flow_for, focus_for](shell::App* app, std::string request_id) {
        orvane_utils::log::info(kFillinTarget, "[FillIn] Cancel received: request_id={}", request_id);
        if (const auto focus = focus_for(*app)) focus->restore_last_window(focus->get_last_window_pid());
        hide_fillin_window(*app);
        if (const auto flow = flow_for(*app)) flow->cancel_pending_fillin(request_id);
      },
      AppHandle{}, Arg<std::string>{"requestId"}));
  // Waits up to a second for the focus: kept off the main loop.
  must(bind_blocking_command(
      d, "submit_fillin", CommandKind::Sync,
      [flow_for, focus_for](shell::App* app, std::string request_id, Variables variables,
                            SettingsState settings) -> std::expected<void, std::string> {
        orvane_utils::log::info(kFillinTarget, "[FillIn] Submit received: request_id={}", request_id);
        const auto flow = flow_for(*app);
        const auto focus = focus_for(*app);
        if (!flow || !focus) return std::unexpected(std::string(kFillinNoEngine));
        return submit(*app, *settings, *flow, *focus, std::move(request_id), std::move(variables), false);
      },
      AppHandle{}, Arg<std::string>{"requestId"}, Arg<Variables>{"variables"}, kStoreSettings));
  must(bind_command(
      d, "submit_fillin_copy_only", CommandKind::Sync,
      [flow_for, focus_for](shell::App* app, std::string request_id, Variables variables,
                            SettingsState settings) -> std::expected<void, std::string> {
        orvane_utils::log::info(kFillinTarget, "[FillIn] Submit copy-only received: request_id={}", request_id);
        const auto flow = flow_for(*app);
        const auto focus = focus_for(*app);
        if (!flow || !focus) return std::unexpected(std::string(kFillinNoEngine));
        return submit(*app, *settings, *flow, *focus, std::move(request_id), std::move(variables), true);
      },
      AppHandle{}, Arg<std::string>{"requestId"}, Arg<Variables>{"variables"}, kStoreSettings));
}

}  // namespace

void bind_fillin_commands(Dispatcher& d, FillInFlow& flow, focus::WindowFocus& focus) {
  bind_fillin_commands(d, borrowed_stage(flow), borrowed_stage(focus));
}

void bind_fillin_commands(Dispatcher& d) {
  bind_fillin_commands(d, engine_stage(&keyboard::Engine::fillin), engine_stage(&keyboard::Engine::focus));
}

}  // namespace tavrel_lib::commands
