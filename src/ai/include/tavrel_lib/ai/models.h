#pragma once

// The models a provider offers, from its model-list endpoint, for the
// settings page to choose from. Five provider styles with their own
// addresses and credentials; styles whose layout is not known try more than
// one address.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel_lib::ai {

// Keys longer than this are refused before anything is sent.
inline constexpr std::size_t kMaxApiKeyBytes = 8192;
inline constexpr std::size_t kMaxModelIds = 300;

// The sorted model ids (at most 300) of the provider of `style` ("openai",
// "custom", "azure", "anthropic", "google", any letter case and blanks
// around) at `endpoint` (none or blank: the style's default). Blocks for up
// to 20 seconds a request.
std::expected<std::vector<std::string>, std::string> list_ai_models(
    std::string_view style, const std::optional<std::string>& api_key,
    const std::optional<std::string>& endpoint);

// The candidate URLs of `style` (lower case) at `base`, in the order tried.
std::vector<std::string> model_list_urls(std::string_view style, std::string_view base);

// `url` with the query pair key=`key` added (form-encoded).
std::expected<std::string, std::string> with_google_api_key(std::string_view url,
                                                            std::string_view key);

// The ids of a model-list answer: "data" entries (strings or objects with
// "id"), then "models" entries (objects with "name" or "id"), cleaned,
// sorted byte-wise, without duplicates, at most 300.
std::vector<std::string> parse_model_ids(const nlohmann::json& answer);

}  // namespace tavrel_lib::ai
