// Running a link's route. Nothing here logs a link whole: a sign-in link
// carries a token that would let whoever reads the log sign in.
#include "deep_link_import.h"
#include "orvane_utils/log.h"
#include "orvane_utils/quoted.h"
#include "orvane_utils/text.h"
#include "shell/app.h"
#include "tavrel_lib/deep_link/deep_link.h"
#include "tavrel_lib/windows/main_window.h"
#include "tvl_models/json/io.h"

namespace tavrel_lib::deep_link {
namespace {

namespace log = orvane_utils::log;
constexpr std::string_view kTarget = "tavrel_lib::window";

// A step this program cannot take yet.
void missing(std::string_view what) { log::info(kTarget, "[Share] {}: not available", what); }

// The settings window shows the sign-in's outcome; it may wait for the main
// thread, so it never runs on the caller's.
void show_settings(shell::App& app, const DeepLinkActions& actions) {
  if (!actions.show_settings_window) return missing("settings window");
  app.runtime().spawn([&app, show = actions.show_settings_window] { show(app); });
}

void run_cloud_auth(shell::App& app, std::string_view url, const DeepLinkActions& actions) {
  // The window that takes the focus brings the program forward; this
  // desktop has no separate activation policy to switch.
  show_settings(app, actions);
  auto link = parse_cloud_auth_url(url);
  if (!link) {
    log::warn(kTarget, "[TVLCloud] Deep link cloud-auth rejected: malformed");
    return;
  }
  const std::string code = normalize_user_code(link->user_code);
  if (!actions.login || !actions.login->take_pending_user_code(code)) {
    log::warn(kTarget, "[TVLCloud] Deep link cloud-auth ignored: user_code not pending");
    return;
  }
  // Raised before the login starts, so the sign-in's own time-out, which
  // acts only on its generation, leaves a sign-in completed here alone.
  actions.login->next_generation();
  if (!actions.apply_device_login) return missing("device sign-in");
  app.runtime().spawn([&app, apply = actions.apply_device_login, token = std::move(link->token)]() mutable {
    apply(app, std::move(token));
  });
}

void run_search(shell::App& app, std::string_view url, const DeepLinkActions& actions) {
  const auto payload =
      windows::search::fill_files_from_clipboard_if_empty(parse_search_deep_link(url), actions.clipboard_files);
  if (payload.q) {
    log::info(kTarget, "[Setup] Deep link search: q=Some({})",
              orvane_utils::text::quoted(*payload.q, orvane_utils::text::OtherControls::kEscape));
  } else {
    log::info(kTarget, "[Setup] Deep link search: q=None");
  }
  if (!actions.show_search_window) return missing("search window");
  actions.show_search_window(app, payload);
}

void run_import(shell::App& app, std::string_view url, const DeepLinkActions& actions) {
  const std::string_view trimmed = orvane_utils::text::trim(url);
  std::optional<std::string> pack;
  if (deep_link_route(trimmed) == "import") pack = import_pack_value(trimmed);
  if (!pack) {
    log::warn(kTarget, "[Setup] Deep link import: invalid url");
    return;
  }
  log::info(kTarget, "[Share] Deep link import: encoded_len={}", pack->size());
  // The front end asks the user before it imports anything. A link that
  // started the program comes before the main page can hear it: the pack
  // waits for the page.
  if (actions.show_main_window) actions.show_main_window(app);
  app.emit_when_listened(windows::kMainLabel, "share-pack:import", tvl_models::json::write_text(*pack));
}

}  // namespace

bool handle_deep_link(shell::App& app, std::string_view url, const DeepLinkActions& actions) {
  const auto route = deep_link_route(url);
  if (route == "cloud-auth") {
    run_cloud_auth(app, url, actions);
  } else if (route == "search") {
    run_search(app, url, actions);
  } else if (route == "import") {
    run_import(app, url, actions);
  } else {
    return false;
  }
  return true;
}

}  // namespace tavrel_lib::deep_link
