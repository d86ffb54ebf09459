#include "tavrel_lib/oauth/plugin.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "orvane_utils/bounded_json.h"
#include "shell/app.h"
#include "tavrel_lib/oauth/gist_providers.h"
#include "tavrel_lib/oauth/sign_in_window.h"
#include "tavrel_lib/oauth/token_exchange.h"

namespace tavrel_lib::oauth {
namespace {

std::string invalid(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::expected<nlohmann::json, std::string> arguments(const shell::PluginCall& call) {
  if (call.payload.empty()) return nlohmann::json::object();
  auto tree = orvane_utils::json::parse_bounded(call.payload);
  if (!tree) return std::unexpected(std::string(orvane_utils::json::error_text(tree.error())));
  return std::move(*tree);
}

const nlohmann::json* find(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it == args.end() || it->is_null() ? nullptr : &*it;
}

std::expected<OAuthProviderConfig, std::string> provider_arg(std::string_view command, const nlohmann::json& args) {
  const nlohmann::json* value = find(args, "provider");
  if (value == nullptr) {
    return std::unexpected(
        invalid(command, "provider", fmt::format("command {} missing required key provider", command)));
  }
  auto provider = read_provider(*value);
  if (!provider) return std::unexpected(invalid(command, "provider", provider.error()));
  return provider;
}

}  // namespace

void install_oauth_plugin(shell::App& app, const std::filesystem::path& data_dir) {
  app.manage(std::make_shared<ProviderFile>(ProviderFile{data_dir / kProviderFileName}));
  install_sign_in_windows(app);
  app.register_plugin_command("plugin:oauth|open_oauth", [&app](const shell::PluginCall& call) -> shell::CommandResult {
    auto args = arguments(call);
    if (!args) return std::unexpected(args.error());
    auto provider = provider_arg("open_oauth", *args);
    if (!provider) return std::unexpected(provider.error());
    if (auto opened = open_oauth_window(app, *provider); !opened) return std::unexpected(opened.error());
    return std::string("null");
  });
  app.register_blocking_plugin_command(
      "plugin:oauth|exchange_oauth_code", [](const shell::PluginCall& call) -> shell::CommandResult {
        constexpr std::string_view kCommand = "exchange_oauth_code";
        auto args = arguments(call);
        if (!args) return std::unexpected(args.error());
        auto provider = provider_arg(kCommand, *args);
        if (!provider) return std::unexpected(provider.error());
        const nlohmann::json* code = find(*args, "code");
        if (code == nullptr) {
          return std::unexpected(invalid(kCommand, "code", fmt::format("command {} missing required key code", kCommand)));
        }
        if (!code->is_string()) {
          return std::unexpected(invalid(kCommand, "code", fmt::format("invalid type: {}, expected a string", code->type_name())));
        }
        auto token = exchange_code_for_token(*provider, code->get<std::string>());
        if (!token) return std::unexpected(token.error());
        return nlohmann::json(*token).dump();
      });
}

}  // namespace tavrel_lib::oauth
