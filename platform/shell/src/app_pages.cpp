// The calls pages make and the scheme requests they send: plug-in
// commands, the bound commands, and the application's own pages and assets.

#include <fstream>
#include <future>
#include <sstream>

#include "app_impl.h"
#include "orvane_utils/log.h"
#include "shell/app.h"

namespace shell {
namespace {
constexpr std::string_view kAppPagesTarget = "shell::app";
}  // namespace

void App::register_plugin_command(std::string key, PluginCommand command) {
  std::lock_guard lock(impl_->plugin_mutex);
  impl_->blocking_plugin_commands.erase(key);
  impl_->plugin_commands[std::move(key)] = std::make_shared<PluginCommand>(std::move(command));
}

void App::register_blocking_plugin_command(std::string key, PluginCommand command) {
  std::lock_guard lock(impl_->plugin_mutex);
  impl_->blocking_plugin_commands.insert(key);
  impl_->plugin_commands[std::move(key)] = std::make_shared<PluginCommand>(std::move(command));
}

void App::register_scheme(std::string scheme, SchemeHandler handler) {
  {
    std::lock_guard lock(impl_->plugin_mutex);
    impl_->schemes[scheme] = std::make_shared<SchemeHandler>(std::move(handler));
  }
  run_on_main_thread_and_wait([&] { backend_->register_scheme(scheme); });
}

void App::call_from_page(const CallOrigin& caller, std::string_view command,
                         std::string_view payload, Responder answer) {
  const auto entry = impl_->gate->enter();
  if (!entry) {
    answer(std::unexpected(std::string(kClosing)));
    return;
  }
  ++*impl_->calls_in_flight;
  Responder respond = [in_flight = impl_->calls_in_flight,
                       answer = std::move(answer)](CommandResult result) {
    answer(std::move(result));
    --*in_flight;
  };
  CallOrigin origin = caller;
  if (origin.webview.empty()) origin.webview = origin.window;
  Scope scope;
  {
    std::shared_lock lock(impl_->context_mutex);
    // Pages of the development server stand in for the application's own.
    if (!origin.local && !impl_->context.dev_url.empty() &&
        same_origin(origin.url, impl_->context.dev_url)) {
      origin.local = true;
    }
    auto decision = impl_->context.access.decide(command, origin);
    if (!decision) {
      orvane_utils::log::warn(kAppPagesTarget, "[Shell] refused: {}", decision.error().text());
      respond(std::unexpected(decision.error().text()));
      return;
    }
    scope = std::move(*decision);
  }
  if (!command.starts_with("plugin:")) {
    dispatch(Invocation{origin.window, std::string(command), std::string(payload), origin.webview, origin.url},
             std::move(respond));
    return;
  }

  std::shared_ptr<PluginCommand> handler;
  bool blocking = false;
  {
    std::lock_guard lock(impl_->plugin_mutex);
    if (const auto it = impl_->plugin_commands.find(command); it != impl_->plugin_commands.end()) {
      handler = it->second;
      blocking = impl_->blocking_plugin_commands.contains(command);
    }
  }
  if (!handler) {
    respond(std::unexpected("command " + std::string(command) + " not found"));
    return;
  }
  PluginCall call{origin, std::string(payload), std::move(scope)};
  auto run = [gate = impl_->gate, handler, call = std::move(call), respond = std::move(respond)] {
    answer_unless_closed(*gate, respond, [&] { return (*handler)(call); });
  };
  if (blocking) {
    // Nothing waits for the future: the task answers through the responder.
    (void)runtime_.spawn_blocking(std::move(run));
    return;
  }
  off_main_loop(std::move(run));
}

CommandResult wait_for_answer(const std::function<void(Responder)>& call) {
  auto answer = std::make_shared<std::promise<CommandResult>>();
  auto future = answer->get_future();
  call([answer](CommandResult result) { answer->set_value(std::move(result)); });
  return future.get();
}

CommandResult App::call_from_page(const CallOrigin& origin, std::string_view command,
                                  std::string_view payload) {
  return wait_for_answer(
      [&](Responder respond) { call_from_page(origin, command, payload, std::move(respond)); });
}

SchemeResponse App::handle_scheme(std::string_view scheme, const SchemeRequest& request) {
  const auto entry = impl_->gate->enter();
  if (!entry) return SchemeResponse{.status = 503, .mime_type = "text/plain", .body = std::string(kClosing)};
  if (scheme == kAppScheme) return serve_app_page(request);
  if (scheme == kAssetScheme) return serve_asset_file(request);
  std::shared_ptr<SchemeHandler> handler;
  {
    std::lock_guard lock(impl_->plugin_mutex);
    if (const auto it = impl_->schemes.find(scheme); it != impl_->schemes.end())
      handler = it->second;
  }
  if (!handler)
    return SchemeResponse{.status = 404, .mime_type = "text/plain", .body = "not found"};
  return (*handler)(request);
}

SchemeResponse App::serve_app_page(const SchemeRequest& request) const {
  std::shared_ptr<const AssetProvider> assets;
  std::string csp;
  {
    std::shared_lock lock(impl_->context_mutex);
    assets = impl_->context.assets;
    csp = impl_->context.content_security_policy;
  }
  if (!assets) return SchemeResponse{.status = 404, .mime_type = "text/plain", .body = "no pages"};
  auto asset = resolve_asset(*assets, request.path, csp);
  if (!asset) {
    return SchemeResponse{.status = 404, .mime_type = "text/plain", .body = asset.error().text()};
  }
  SchemeResponse response{
      .status = 200, .mime_type = asset->mime_type, .body = std::move(asset->body)};
  if (asset->content_security_policy) {
    response.headers.emplace_back("Content-Security-Policy", *asset->content_security_policy);
  }
  return response;
}

SchemeResponse App::serve_asset_file(const SchemeRequest& request) const {
  const auto refuse = [](int status, std::string text) {
    return SchemeResponse{.status = status, .mime_type = "text/plain", .body = std::move(text)};
  };
  Scope scope;
  {
    std::shared_lock lock(impl_->context_mutex);
    scope = impl_->context.asset_scope;
  }
  const auto variables = path_variables();
  // Links are followed before the scope is asked, so a link inside an
  // allowed folder cannot hand out a file outside it.
  std::error_code ec;
  const auto path = std::filesystem::canonical(percent_decode(request.path), ec);
  if (ec || !std::filesystem::is_regular_file(path, ec)) return refuse(404, "not found");
  if (!path_in_scope(scope, path, variables)) {
    orvane_utils::log::warn(kAppPagesTarget, "[Shell] asset outside the allowed folders refused: {}",
                            path.string());
    return refuse(403, "forbidden path");
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (!in.good() && !in.eof()) return refuse(500, "cannot read the file");
  SchemeResponse response{.status = 200, .body = bytes.str()};
  response.mime_type = mime_type_for(path.string(), response.body);
  // The application's pages load these from their own origin.
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
  return response;
}

}  // namespace shell
