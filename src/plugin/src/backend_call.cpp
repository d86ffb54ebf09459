#include "tavrel_lib/plugin/backend_call.h"

#include "tavrel_lib/plugin/backend_config.h"
#include "orvane_utils/text.h"
#include "tvl_db/settings.h"

namespace tavrel_lib::plugin::plugin_backend {

std::expected<nlohmann::json, std::string> call_backend(BackendParts store, BackendServerRegistry& registry,
                                                        const backend::BackendPlaces& places,
                                                        const backend_consent::Ask& ask, std::string_view snippet_key,
                                                        std::string_view method,
                                                        const std::optional<nlohmann::json>& payload) {
  const auto config = backend::parse_backend_config(store.library, snippet_key);
  if (!config) return std::unexpected(config.error());
  if (auto allowed = backend_consent::ensure_allowed(store, snippet_key, *config, places.npm_folder, ask); !allowed) {
    return std::unexpected(allowed.error());
  }
  if (config->mode == "http") {
    const auto settings = store.settings.config_snapshot();
    if (!settings || !*settings || (*settings)->plugin_backend_http_enabled) {
      return registry.request(store, snippet_key, method, payload.value_or(nullptr));
    }
  }
  return backend::run_backend(store, places, snippet_key, std::string(method), payload);
}

std::optional<std::string> page_snippet_key(std::string_view url) {
  constexpr std::string_view kPrefix = "tavrel-plugin://p/";
  if (!url.starts_with(kPrefix)) return std::nullopt;
  url.remove_prefix(kPrefix.size());
  const auto end = url.find_first_of("/?#");
  if (end == 0) return std::nullopt;
  std::string key = orvane_utils::text::percent_decode_bytes(url.substr(0, end == std::string_view::npos ? url.size() : end));
  if (key.empty()) return std::nullopt;
  return key;
}

}  // namespace tavrel_lib::plugin::plugin_backend
