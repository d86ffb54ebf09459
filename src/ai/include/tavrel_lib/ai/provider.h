#pragma once

// Requests to the configured AI providers: the blocking chat request that
// every whole-answer exchange makes, the addresses and credentials of the
// model lists, and the joining of streamed tool-call fragments. A provider's
// key goes to that provider only; no error text and no log line carries a
// key or a request URL.

#include <chrono>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel_lib/ai/wire.h"
#include "tvl_http/client.h"
#include "tvl_models/ai_provider_config.h"

namespace tavrel_lib::ai {

// What a whole answer's first choice said.
struct OpenAICompletion {
  std::string content;                                    // empty when it had none
  std::optional<std::vector<OpenAIToolCall>> tool_calls;  // as received

  bool operator==(const OpenAICompletion&) const = default;
};

// The time-outs of the callers: a chat round, a model list, a rewrite for
// insertion.
inline constexpr std::chrono::seconds kChatTimeout{120};
inline constexpr std::chrono::seconds kModelListTimeout{20};
inline constexpr std::chrono::seconds kInsertionTimeout{15};

// One non-streamed chat request to `provider`'s endpoint + "/chat/completions"
// with its key as a Bearer token; blocks for up to `timeout`. A provider of
// kind "anthropic" or "google" must name its endpoint: OpenAI's default base
// is no place for its key. `cancelled`, when set, is asked while it waits:
// true gives up with "Request cancelled.".
std::expected<OpenAICompletion, std::string> openai_chat_completion(
    const tvl_models::AiProviderConfig& provider, const std::vector<OpenAIMessage>& messages,
    const std::optional<nlohmann::json>& tools, std::chrono::seconds timeout,
    const std::function<bool()>& cancelled = {});

inline constexpr std::string_view kCancelledText = "Request cancelled.";

// The chat request of `provider`: its URL (endpoint + "/chat/completions")
// and headers, the key as a Bearer token, `body` as given, the caller's
// time-out and no redirects; or why it cannot be sent (no key, a key that
// would travel in the clear, a style that must name its endpoint).
std::expected<tvl_http::Request, std::string> chat_completion_request(
    const tvl_models::AiProviderConfig& provider, std::string body, std::chrono::seconds timeout);

// The model a request names: the provider's, or the default one.
std::string chat_model(const tvl_models::AiProviderConfig& provider);

// The text of a failed exchange, as the chat shows it (no key in it).
std::string send_failure_text(const tvl_http::HttpError& error, std::string_view key);

// The text of an answer outside 2xx: "API returned an error (<status>): "
// and the first 200 characters of the trimmed body.
std::string status_failure_text(long status, std::string_view body, std::string_view key);

// The base URL of a provider's API: the endpoint trimmed and without its
// trailing slashes, or the kind's default; an http or https URL with a host.
std::expected<std::string, std::string> normalize_ai_endpoint(
    std::string_view kind, const std::optional<std::string>& endpoint);

// The model-list URLs of an OpenAI-style base, in the order they are tried.
std::vector<std::string> openai_model_list_candidates(std::string_view base);

// Adds the headers that identify the caller to the model list of `kind`.
void apply_list_models_auth(tvl_http::Request& request, std::string_view kind,
                            std::string_view base, std::string_view key);

// Joins a streamed fragment into the text held so far. A provider that
// resends everything so far sends a fragment beginning with the whole text:
// only its new tail is added. Any other fragment is added as it is.
void append_stream_fragment(std::string& target, std::string_view fragment);

// The status as the user reads it: "404 Not Found", or the code and
// "<unknown status code>".
std::string status_text(long status);

// `text` with every copy of `secret` blotted out; the last guard of an error
// text that might echo a key back.
std::string without_secret(std::string text, std::string_view secret);

// `text` as valid UTF-8 (bad sequences become U+FFFD), cut to its first
// `count` characters.
std::string first_characters(std::string_view text, std::size_t count);

}  // namespace tavrel_lib::ai
