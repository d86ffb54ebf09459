#include "tavrel_lib/oauth/auth_text.h"

#include <fmt/format.h>
#include <algorithm>
#include <glib.h>

#include <nlohmann/json.hpp>

#include "log_target.h"
#include "orvane_utils/log.h"
#include "orvane_utils/text.h"

namespace tavrel_lib::oauth {
namespace {

namespace text = orvane_utils::text;

// Every byte but the unreserved characters as "%" and two upper-case
// hexadecimal digits; "/" and "+" too.
std::string percent_encode(std::string_view value) {
  gchar* escaped = g_uri_escape_bytes(reinterpret_cast<const guint8*>(value.data()), value.size(), nullptr);
  std::string out(escaped);
  g_free(escaped);
  return out;
}

}  // namespace

std::expected<std::string, std::string> build_auth_url(const OAuthProviderConfig& provider) {
  const std::string_view client_id = text::trim(provider.client_id);
  if (client_id.empty()) return std::unexpected(fmt::format("OAuth provider {} is missing client_id", provider.id));
  const std::string_view auth_url = text::trim(provider.auth_url);
  if (auth_url.empty()) return std::unexpected(fmt::format("OAuth provider {} is missing auth_url", provider.id));

  std::vector<std::string> params{"client_id=" + percent_encode(client_id)};
  if (provider.redirect_uri && !text::is_blank(*provider.redirect_uri)) {
    params.push_back("redirect_uri=" + percent_encode(text::trim(*provider.redirect_uri)));
  }
  if (!provider.scopes.empty()) {
    params.push_back("scope=" + percent_encode(fmt::format("{}", fmt::join(provider.scopes, provider.scope_separator))));
  }
  for (const auto& [key, value] : provider.auth_params) {
    if (text::is_blank(key)) continue;
    params.push_back(percent_encode(key) + "=" + percent_encode(value));
  }
  std::string url = fmt::format("{}{}{}", auth_url, auth_url.find('?') != std::string_view::npos ? "&" : "?",
                                fmt::join(params, "&"));
  orvane_utils::log::info(kTarget, "[OAuthPlugin] Built auth url for {}: {}", provider.id, url);
  return url;
}

std::optional<std::string> query_parameter(std::string_view url, std::string_view name) {
  const auto start = url.find('?');
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(start + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const auto end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    const auto equals = pair.find('=');
    if (pair.substr(0, equals) == name) {
      if (equals == std::string_view::npos || equals + 1 == pair.size()) return std::nullopt;
      return std::string(pair.substr(equals + 1));
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::optional<std::string> extract_code_from_url(std::string_view url) { return query_parameter(url, "code"); }

std::string mask_secret(std::string_view secret) {
  return fmt::format("{}*** (len={})", text::first_chars(secret, 4), text::char_count(secret));
}

nlohmann::json sanitize_token_response(const nlohmann::json& reply, std::string_view token_field) {
  nlohmann::json copy = reply;
  if (!copy.is_object()) return copy;
  const auto mask = [&](std::string_view key) {
    const auto it = copy.find(key);
    if (it != copy.end() && it->is_string()) {
      auto& text = it->get_ref<std::string&>();
      text = mask_secret(text);
    }
  };
  constexpr std::string_view kTokens[] = {"access_token", "refresh_token", "token"};
  for (const std::string_view key : kTokens) mask(key);
  // Masked once: a second mask would hide the token's length.
  if (std::ranges::find(kTokens, token_field) == std::end(kTokens)) mask(token_field);
  return copy;
}

std::vector<std::string> format_params_for_log(const std::vector<std::pair<std::string, std::string>>& params) {
  std::vector<std::string> out;
  out.reserve(params.size());
  for (const auto& [name, value] : params) {
    out.push_back(name + "=" + (name == "code" || name == "client_secret" ? mask_secret(value) : value));
  }
  return out;
}

std::string url_for_log(std::string_view url) {
  std::string out;
  constexpr std::string_view kCode = "code=";
  for (;;) {
    const auto at = url.find(kCode);
    if (at == std::string_view::npos) break;
    out += url.substr(0, at + kCode.size());
    url.remove_prefix(at + kCode.size());
    const auto end = url.find('&');
    const std::string_view value = url.substr(0, end);
    if (!value.empty()) out += mask_secret(value);
    url.remove_prefix(value.size());
  }
  out += url;
  return out;
}

}  // namespace tavrel_lib::oauth
