#include "tavrel_lib/plugin/plugin_url.h"

#include <glib.h>
#include <sodium.h>

#include <memory>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "shell/app.h"
#include "shell/context.h"
#include "tavrel_lib/context/app_context.h"
#include "tvl_db/database.h"

namespace tavrel_lib::plugin {
namespace {

constexpr std::string_view kUrlTarget = "tavrel_lib::plugin::url";
constexpr std::string_view kSearchHost = "search_main";

struct PageLook {
  std::string language = "en";
  std::string theme = "system";
};

// The interface language and theme the plug-in's page should follow. The
// settings may not be there yet (the store opens after the first windows);
// the page then starts in English with the system's theme.
PageLook page_look(shell::App& app) {
  PageLook look;
  const auto db = app.state<tvl_db::Database>();
  if (!db || !*db) return look;
  const auto config = (*db)->config_snapshot();
  if (!config) return look;
  if (!(*config)->language.empty()) look.language = (*config)->language;
  if (!(*config)->theme.empty()) look.theme = (*config)->theme;
  return look;
}

// The origin of the page a web view shows now, "" for a page without one
// ("about:blank" once a plug-in was left).
std::string window_origin(const shell::App& app, std::string_view label) {
  const auto window = app.window_of_webview(label);
  if (!window) return {};
  const auto url = (*window)->webview_url(label);
  if (!url) return {};
  std::string origin = shell::url_origin(*url);
  // A scheme's default port is not part of its origin.
  if (origin.starts_with("http://") && origin.ends_with(":80")) {
    origin.resize(origin.size() - 3);
  } else if (origin.starts_with("https://") && origin.ends_with(":443")) {
    origin.resize(origin.size() - 4);
  }
  return origin;
}

// Whether the runner may be loaded from `origin`: the application's own
// pages always; a page server (the development server) only in a development
// build. Pages on other schemes (a plug-in's, "about:blank") have no origin
// of their own.
bool usable_origin(std::string_view origin, BuildKind build) {
  origin = orvane_utils::text::trim(origin);
  if (origin.empty() || origin == "null") return false;
  if (origin == kAppOrigin) return true;
  return build == BuildKind::Development &&
         (origin.starts_with("http://") || origin.starts_with("https://"));
}

bool is_url(const std::string& text) {
  return g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr) != FALSE;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  // No character kept: "/" too travels encoded.
  gchar* escaped =
      g_uri_escape_bytes(reinterpret_cast<const guint8*>(text.data()), text.size(), nullptr);
  std::string out(escaped);
  g_free(escaped);
  return out;
}

std::optional<std::string> payload_to_base64(const std::optional<nlohmann::json>& payload) {
  if (!payload) return std::nullopt;
  std::string text;
  try {
    text = payload->dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_encoded_len(text.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), kVariant);
  out.resize(out.find('\0'));
  return out;
}

void append_query_param(std::string& url, bool& has_query, std::string_view key,
                        std::string_view value) {
  if (value.empty()) return;
  url += has_query ? '&' : '?';
  has_query = true;
  url += key;
  url += '=';
  url += percent_encode(value);
}

std::string build_protocol_url(std::string_view snippet_key, std::string_view path,
                               const std::optional<std::string>& payload,
                               const std::optional<std::string>& lang,
                               const std::optional<std::string>& theme) {
  std::string url = "tavrel-plugin://p/" + percent_encode(snippet_key) + "/" + percent_encode(path);
  bool has_query = false;
  if (payload && !payload->empty()) {
    url += "?payload=" + *payload;
    has_query = true;
  }
  if (lang) append_query_param(url, has_query, "lang", *lang);
  if (theme) append_query_param(url, has_query, "theme", *theme);
  return url;
}

std::string build_plugin_runner_url(std::string_view snippet_key,
                                    const std::optional<std::string>& payload,
                                    std::string_view mode, const std::optional<std::string>& lang,
                                    const std::optional<std::string>& theme) {
  std::string url = "/#/plugin-runner?snippetKey=" + percent_encode(snippet_key);
  if (payload && !payload->empty()) url += "&p=" + *payload;
  if (!mode.empty()) url += "&mode=" + std::string(mode);
  if (lang && !lang->empty()) url += "&lang=" + percent_encode(*lang);
  if (theme && !theme->empty()) url += "&theme=" + percent_encode(*theme);
  return url;
}

BuildKind this_build() {
#ifdef NDEBUG
  return BuildKind::Release;
#else
  return BuildKind::Development;
#endif
}

std::string fallback_origin(BuildKind build) {
  if (build == BuildKind::Release) return std::string(kAppOrigin);
  return shell::url_origin(context::kDevelopmentUrl);
}

std::expected<std::string, std::string> resolve_plugin_url(
    shell::App& app, std::string_view host_label, std::string_view snippet_key,
    const std::optional<std::string>& main_file, const std::optional<std::string>& payload,
    BuildKind build) {
  const PageLook look = page_look(app);
  std::string url;
  if (main_file) {
    url = build_protocol_url(snippet_key, *main_file, payload, look.language, look.theme);
  } else {
    const std::string_view mode = host_label == kSearchHost ? "search" : "window";
    std::string origin;
    for (const std::string_view label : {host_label, std::string_view("main")}) {
      if (auto candidate = window_origin(app, label); usable_origin(candidate, build)) {
        origin = std::string(orvane_utils::text::trim(candidate));
        break;
      }
    }
    if (origin.empty()) {
      orvane_utils::log::debug(kUrlTarget,
                               "[plugin] Could not get valid origin from webview {} or main, "
                               "falling back to DEFAULT_APP_ORIGIN",
                               host_label);
      origin = fallback_origin(build);
    }
    url = origin + build_plugin_runner_url(snippet_key, payload, mode, look.language, look.theme);
  }
  if (!is_url(url)) return std::unexpected("not a valid URL: " + url);
  return url;
}

std::expected<void, std::string> blank_webview(shell::App& app, std::string_view label) {
  const auto window = app.window_of_webview(label);
  if (!window) return std::unexpected(window.error().text());
  if (auto sent = (*window)->navigate_webview(label, "about:blank"); !sent)
    return std::unexpected(sent.error().text());
  return {};
}

}  // namespace tavrel_lib::plugin
