#include "tavrel_lib/ai/models.h"

#include <algorithm>

#include "orvane_utils/text.h"
#include "provider_http.h"
#include "tavrel_lib/ai/provider.h"
#include "tvl_http/url.h"

namespace tavrel_lib::ai {
namespace {

constexpr std::string_view kStyles[] = {"openai", "custom", "azure", "anthropic", "google"};
constexpr std::size_t kMaxIdBytes = 200;
constexpr std::size_t kErrorBodyCharacters = 280;

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

void add_candidate(std::vector<std::string>& ids, std::string_view id) {
  id = orvane_utils::text::trim(id);
  if (id.starts_with("models/")) id.remove_prefix(7);
  if (!id.empty() && id.size() <= kMaxIdBytes) ids.emplace_back(id);
}

const nlohmann::json* array_at(const nlohmann::json& answer, const char* key) {
  const auto found = answer.find(key);
  return found != answer.end() && found->is_array() ? &*found : nullptr;
}

const std::string* text_at(const nlohmann::json& entry, const char* key) {
  if (!entry.is_object()) return nullptr;
  const auto found = entry.find(key);
  return found != entry.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                    : nullptr;
}

}  // namespace

std::vector<std::string> model_list_urls(std::string_view style, std::string_view base) {
  if (style == "google") return {std::string(base) + "/models"};
  if (style == "anthropic" && base.find(kAnthropicDomain) != std::string_view::npos) {
    return {std::string(base) + (base.ends_with("/v1") ? "/models" : "/v1/models")};
  }
  auto urls = openai_model_list_candidates(base);
  if (style == "azure") urls.push_back(std::string(base) + "/openai/models?api-version=2024-06-01");
  return urls;
}

std::expected<std::string, std::string> with_google_api_key(std::string_view url,
                                                            std::string_view key) {
  if (!tvl_http::url_target(url)) return std::unexpected(std::string("Invalid models URL."));
  std::string out(url);
  out += out.find('?') == std::string::npos ? '?' : '&';
  return out + "key=" + form_encode(key);
}

std::vector<std::string> parse_model_ids(const nlohmann::json& answer) {
  std::vector<std::string> ids;
  if (!answer.is_object()) return ids;
  if (const auto* data = array_at(answer, "data")) {
    for (const auto& entry : *data) {
      if (entry.is_string()) {
        add_candidate(ids, entry.get_ref<const std::string&>());
      } else if (const auto* id = text_at(entry, "id")) {
        add_candidate(ids, *id);
      }
    }
  }
  if (const auto* models = array_at(answer, "models")) {
    for (const auto& entry : *models) {
      if (const auto* name = text_at(entry, "name")) {
        add_candidate(ids, *name);
      } else if (const auto* id = text_at(entry, "id")) {
        add_candidate(ids, *id);
      }
    }
  }
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.size() > kMaxModelIds) ids.resize(kMaxModelIds);
  return ids;
}

std::expected<std::vector<std::string>, std::string> list_ai_models(
    std::string_view style_text, const std::optional<std::string>& api_key,
    const std::optional<std::string>& endpoint) {
  const auto style = orvane_utils::text::ascii_lower(orvane_utils::text::trim(style_text));
  if (std::ranges::find(kStyles, std::string_view(style)) == std::end(kStyles)) {
    return std::unexpected(std::string("Unknown AI provider."));
  }
  const auto key = api_key ? orvane_utils::text::trim(*api_key) : std::string_view{};
  if (key.empty()) return std::unexpected(std::string("API key is not configured."));
  if (key.size() > kMaxApiKeyBytes) return std::unexpected(std::string("API key is too long."));
  auto base = normalize_ai_endpoint(style, endpoint);
  if (!base) return std::unexpected(base.error());
  if (!key_may_travel_to(*base)) return std::unexpected(std::string(kKeyInClear));

  const auto client = provider_client();
  std::string last_error;
  for (const auto& candidate : model_list_urls(style, *base)) {
    tvl_http::Request request;
    request.url = candidate;
    if (style == "google") {
      auto keyed = with_google_api_key(candidate, key);
      if (!keyed) return std::unexpected(keyed.error());
      request.url = std::move(*keyed);
    }
    apply_list_models_auth(request, style, *base, key);
    request.headers.emplace_back("Accept", "application/json");
    set_provider_limits(request, kModelListTimeout);

    auto response = client.send(request);
    if (!response) {
      const auto& error = response.error();
      const char* prefix = error.status != 0 ? "Failed to read response: " : "Request failed: ";
      return std::unexpected(without_secret(prefix + error.text(), key));
    }
    if (!response->ok()) {
      last_error =
          without_secret("Failed to list models (" + std::to_string(response->status) +
                             "): " + first_characters(response->body, kErrorBodyCharacters),
                         key);
      if (response->status == 404 || response->status == 405) continue;
      return std::unexpected(std::move(last_error));
    }
    const auto answer = nlohmann::json::parse(
        first_characters(response->body, response->body.size()), nullptr, false);
    if (answer.is_discarded())
      return std::unexpected(std::string("The models response was not valid JSON."));
    return parse_model_ids(answer);
  }
  return std::unexpected(std::move(last_error));
}

}  // namespace tavrel_lib::ai
