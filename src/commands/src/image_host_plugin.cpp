#include "tavrel_lib/commands/image_host_plugin.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "shell/app.h"
#include "tavrel_lib/image_host/upload.h"
#include "tvl_models/image_host_config.h"
#include "tvl_models/json/io.h"

namespace tavrel_lib::commands {
namespace {

constexpr std::string_view kUploadCommand = "upload_image";

std::string invalid(std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, kUploadCommand, reason);
}

shell::CommandResult upload(const shell::PluginCall& call, const image_host::UploadPlaces& places) {
  auto tree = tvl_models::json::parse_tree(call.payload.empty() ? std::string_view("{}") : call.payload);
  if (!tree) return std::unexpected(tree.error().text());
  const nlohmann::json& args = *tree;
  const auto find = [&](std::string_view key) -> const nlohmann::json* {
    if (!args.is_object()) return nullptr;
    const auto it = args.find(key);
    return it == args.end() || it->is_null() ? nullptr : &*it;
  };
  const nlohmann::json* path = find("filePath");
  if (path == nullptr) return std::unexpected(invalid("filePath", "command upload_image missing required key filePath"));
  if (!path->is_string()) {
    return std::unexpected(invalid("filePath", fmt::format("invalid type: {}, expected a string", path->type_name())));
  }
  const nlohmann::json* host_value = find("host");
  if (host_value == nullptr) return std::unexpected(invalid("host", "command upload_image missing required key host"));
  auto host = tvl_models::json::read_tree<tvl_models::ImageHostConfig>(*host_value);
  if (!host) return std::unexpected(invalid("host", host.error().text()));
  auto result = image_host::upload_image(call.origin.window, call.origin.webview, path->get<std::string>(), *host,
                                           places);
  if (!result) return std::unexpected(std::move(result.error()));
  return result->to_json();
}

}  // namespace

void install_image_host_plugin(shell::App& app, std::filesystem::path known_hosts) {
  image_host::UploadPlaces places{.known_hosts = std::move(known_hosts)};
  app.register_blocking_plugin_command(fmt::format("plugin:image-host|{}", kUploadCommand),
                                       [places = std::move(places)](const shell::PluginCall& call) {
                                         return upload(call, places);
                                       });
}

}  // namespace tavrel_lib::commands
