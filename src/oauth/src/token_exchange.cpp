#include "tavrel_lib/oauth/token_exchange.h"

#include <fmt/format.h>
#include <glib.h>

#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

#include "log_target.h"
#include "orvane_utils/bounded_json.h"
#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "tavrel_lib/oauth/auth_text.h"
#include "tvl_http/client.h"
#include "tvl_http/url.h"

namespace tavrel_lib::oauth {
namespace {

namespace text = orvane_utils::text;
namespace log = orvane_utils::log;

using Params = std::vector<std::pair<std::string, std::string>>;

// The application/x-www-form-urlencoded serializer: ASCII letters, digits
// and "*-._" kept, a space as "+", every other byte "%XX".
void form_encode(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (g_ascii_isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
}

std::string form_body(const Params& params) {
  std::string body;
  for (const auto& [name, value] : params) {
    if (!body.empty()) body += '&';
    form_encode(body, name);
    body += '=';
    form_encode(body, value);
  }
  return body;
}

// The code and the secret travel in the body: only over TLS, or to this
// machine.
std::expected<void, std::string> check_token_url(const std::string& url) {
  auto parts = tvl_http::parse_absolute_url(url);
  if (!parts) return std::unexpected(parts.error());
  if (parts->scheme == "https") return {};
  if (parts->scheme == "http" && tvl_http::is_loopback_host(parts->host)) return {};
  return std::unexpected("the token endpoint must use https: " + parts->scheme + "://" + parts->host);
}

std::string lossy_utf8(const std::string& bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

}  // namespace

std::expected<std::string, std::string> exchange_code_for_token(const OAuthProviderConfig& provider,
                                                                std::string_view code,
                                                                const ExchangeOptions& options) {
  const auto missing = [&](std::string_view what) {
    return std::unexpected(fmt::format("OAuth provider {} is missing {}", provider.id, what));
  };
  if (text::is_blank(provider.client_id)) return missing("client_id");
  if (text::is_blank(provider.client_secret)) return missing("client_secret");
  if (text::is_blank(provider.token_url)) return missing("token_url");

  Params params{{"client_id", provider.client_id},
                {"client_secret", provider.client_secret},
                {"code", std::string(code)}};
  if (provider.redirect_uri && !text::is_blank(*provider.redirect_uri)) {
    params.emplace_back("redirect_uri", std::string(text::trim(*provider.redirect_uri)));
  }
  for (const auto& [key, value] : provider.token_params) {
    if (!text::is_blank(key)) params.emplace_back(key, value);
  }
  if (log::enabled(log::Level::Info, kTarget)) {
    log::info(kTarget, "[OAuthPlugin] Exchanging code for {} via POST {} (params: {})", provider.id,
              provider.token_url, fmt::join(format_params_for_log(params), "&"));
  }

  if (auto checked = check_token_url(provider.token_url); !checked) {
    return std::unexpected("Request failed: " + checked.error());
  }
  tvl_http::Request request;
  request.method = "POST";
  request.url = provider.token_url;
  request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = form_body(params);
  request.timeout = options.timeout;
  request.max_body_size = options.max_reply_bytes;
  // The body holds the secret: it goes nowhere but where it was sent.
  request.redirects = tvl_http::Request::Redirects::kSameOrigin;
  const auto reply = tvl_http::Client().send(request);
  if (!reply) {
    if (reply.error().status != 0) return std::unexpected("Failed to read response body: " + reply.error().text());
    return std::unexpected("Request failed: " + reply.error().text());
  }
  log::info(kTarget, "[OAuthPlugin] Token endpoint {} responded with status {}", provider.id, reply->status);

  // Never the body itself in the log: a reply that is not JSON may be the
  // token form-encoded.
  auto parsed = orvane_utils::json::parse_bounded(lossy_utf8(reply->body));
  if (!parsed) {
    const std::string_view why = orvane_utils::json::error_text(parsed.error());
    log::error(kTarget, "[OAuthPlugin] Failed to parse token response for {} as JSON: {} ({} bytes, status {})",
               provider.id, why, reply->body.size(), reply->status);
    return std::unexpected(fmt::format("Failed to parse response: {}", why));
  }
  const nlohmann::json& answer = *parsed;
  if (log::enabled(log::Level::Info, kTarget)) {
    log::info(kTarget, "[OAuthPlugin] Token response for {}: {}", provider.id,
              sanitize_token_response(answer, provider.access_token_field).dump());
  }

  const auto token = [&]() -> const std::string* {
    if (!answer.is_object()) return nullptr;
    const auto it = answer.find(provider.access_token_field);
    return it != answer.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  }();
  if (answer.is_object()) {
    const auto error = answer.find("error");
    // Some providers write "error": null beside a token that is good.
    const bool failed = error != answer.end() && !(error->is_null() && token != nullptr);
    if (failed) {
      const std::string e = error->is_string() ? error->get<std::string>() : error->dump();
      const auto description = answer.find("error_description");
      const std::string d = description != answer.end() && description->is_string()
                                ? description->get<std::string>()
                                : std::string("Unknown error");
      log::error(kTarget, "[OAuthPlugin] Token exchange failed for {}: error={}, description={}", provider.id, e, d);
      return std::unexpected(fmt::format("OAuth error: {} - {}", e, d));
    }
  }
  if (token == nullptr) {
    return std::unexpected(fmt::format("No {} in OAuth response for {}", provider.access_token_field, provider.id));
  }
  return *token;
}

}  // namespace tavrel_lib::oauth
