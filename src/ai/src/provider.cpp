#include "tavrel_lib/ai/provider.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <utility>

#include "orvane_utils/text.h"
#include "provider_http.h"
#include "tvl_http/url.h"

namespace tavrel_lib::ai {
namespace {

constexpr std::string_view kOpenAiBase = "https://api.openai.com/v1";
constexpr std::string_view kAnthropicBase = "https://api.anthropic.com";
constexpr std::string_view kGoogleBase = "https://generativelanguage.googleapis.com/v1beta";
constexpr std::string_view kDefaultModel = "gpt-4o-mini";

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// A scheme as the web's URL rules read one: a letter, then letters, digits,
// "+", "-" or ".", then ":". Without it the text is no URL, however the
// HTTP client would guess.
bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool has_scheme(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_letter(text[0])) return false;
  return std::ranges::all_of(text.substr(0, colon), [](char c) {
    return is_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

struct Reason {
  long code;
  std::string_view phrase;
};

constexpr std::array kReasons = {
    Reason{100, "Continue"},
    Reason{101, "Switching Protocols"},
    Reason{102, "Processing"},
    Reason{200, "OK"},
    Reason{201, "Created"},
    Reason{202, "Accepted"},
    Reason{203, "Non Authoritative Information"},
    Reason{204, "No Content"},
    Reason{205, "Reset Content"},
    Reason{206, "Partial Content"},
    Reason{207, "Multi-Status"},
    Reason{208, "Already Reported"},
    Reason{226, "IM Used"},
    Reason{300, "Multiple Choices"},
    Reason{301, "Moved Permanently"},
    Reason{302, "Found"},
    Reason{303, "See Other"},
    Reason{304, "Not Modified"},
    Reason{305, "Use Proxy"},
    Reason{307, "Temporary Redirect"},
    Reason{308, "Permanent Redirect"},
    Reason{400, "Bad Request"},
    Reason{401, "Unauthorized"},
    Reason{402, "Payment Required"},
    Reason{403, "Forbidden"},
    Reason{404, "Not Found"},
    Reason{405, "Method Not Allowed"},
    Reason{406, "Not Acceptable"},
    Reason{407, "Proxy Authentication Required"},
    Reason{408, "Request Timeout"},
    Reason{409, "Conflict"},
    Reason{410, "Gone"},
    Reason{411, "Length Required"},
    Reason{412, "Precondition Failed"},
    Reason{413, "Payload Too Large"},
    Reason{414, "URI Too Long"},
    Reason{415, "Unsupported Media Type"},
    Reason{416, "Range Not Satisfiable"},
    Reason{417, "Expectation Failed"},
    Reason{418, "I'm a teapot"},
    Reason{421, "Misdirected Request"},
    Reason{422, "Unprocessable Entity"},
    Reason{423, "Locked"},
    Reason{424, "Failed Dependency"},
    Reason{426, "Upgrade Required"},
    Reason{428, "Precondition Required"},
    Reason{429, "Too Many Requests"},
    Reason{431, "Request Header Fields Too Large"},
    Reason{451, "Unavailable For Legal Reasons"},
    Reason{500, "Internal Server Error"},
    Reason{501, "Not Implemented"},
    Reason{502, "Bad Gateway"},
    Reason{503, "Service Unavailable"},
    Reason{504, "Gateway Timeout"},
    Reason{505, "HTTP Version Not Supported"},
    Reason{506, "Variant Also Negotiates"},
    Reason{507, "Insufficient Storage"},
    Reason{508, "Loop Detected"},
    Reason{510, "Not Extended"},
    Reason{511, "Network Authentication Required"},
};

}  // namespace

std::string status_text(long status) {
  for (const auto& reason : kReasons) {
    if (reason.code == status) return std::to_string(status) + " " + std::string(reason.phrase);
  }
  return std::to_string(status) + " <unknown status code>";
}

std::string without_secret(std::string text, std::string_view secret) {
  if (!secret.empty()) orvane_utils::text::replace_all(text, secret, "[redacted]");
  return text;
}

std::string first_characters(std::string_view text, std::size_t count) {
  const auto whole = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  const auto end =
      whole.moveIndex32(0, static_cast<int32_t>(std::min<std::size_t>(count, INT32_MAX)));
  std::string out;
  whole.tempSubString(0, end).toUTF8String(out);
  return out;
}

std::expected<std::string, std::string> normalize_ai_endpoint(
    std::string_view kind, const std::optional<std::string>& endpoint) {
  std::string candidate;
  const auto trimmed = endpoint ? orvane_utils::text::trim(*endpoint) : std::string_view{};
  if (!trimmed.empty()) {
    candidate = without_trailing_slashes(trimmed);
  } else if (kind == "google") {
    candidate = kGoogleBase;
  } else if (kind == "anthropic") {
    candidate = kAnthropicBase;
  } else {
    candidate = kOpenAiBase;
  }
  if (!has_scheme(candidate)) return std::unexpected(std::string("Invalid Base URL."));
  auto target = tvl_http::url_target(candidate);
  if (!target) {
    // The parser refuses an empty host outright; that is the host's fault.
    const auto scheme = orvane_utils::text::ascii_lower(candidate.substr(0, candidate.find(':')));
    if ((scheme == "http" || scheme == "https") && candidate.find("://") == scheme.size()) {
      return std::unexpected(std::string("Base URL is missing a host."));
    }
    return std::unexpected(std::string("Invalid Base URL."));
  }
  if (target->scheme != "http" && target->scheme != "https") {
    return std::unexpected(std::string("Base URL must be http or https."));
  }
  if (target->host.empty()) return std::unexpected(std::string("Base URL is missing a host."));
  return candidate;
}

std::vector<std::string> openai_model_list_candidates(std::string_view base) {
  std::vector<std::string> urls{std::string(base) + "/models"};
  if (!base.ends_with("/v1") && base.find("/v1/") == std::string_view::npos) {
    urls.push_back(std::string(base) + "/v1/models");
  }
  return urls;
}

void apply_list_models_auth(tvl_http::Request& request, std::string_view kind,
                            std::string_view base, std::string_view key) {
  if (kind == "anthropic" && base.find(kAnthropicDomain) != std::string_view::npos) {
    request.headers.emplace_back("x-api-key", key);
    request.headers.emplace_back("anthropic-version", "2023-06-01");
  } else if (kind != "google") {
    request.headers.emplace_back("Authorization", "Bearer " + std::string(key));
  }
}

void append_stream_fragment(std::string& target, std::string_view fragment) {
  if (fragment.empty()) return;
  if (!target.empty() && fragment.starts_with(target)) fragment.remove_prefix(target.size());
  target.append(fragment);
}

std::string chat_model(const tvl_models::AiProviderConfig& provider) {
  return provider.model.value_or(std::string(kDefaultModel));
}

std::expected<tvl_http::Request, std::string> chat_completion_request(
    const tvl_models::AiProviderConfig& provider, std::string body, std::chrono::seconds timeout) {
  const bool own_address_only = provider.provider == "anthropic" || provider.provider == "google";
  if (own_address_only &&
      (!provider.endpoint || orvane_utils::text::is_blank(*provider.endpoint))) {
    return std::unexpected("Base URL is not configured. A " + provider.provider +
                           " provider needs its endpoint for the chat.");
  }
  const std::string base(
      without_trailing_slashes(provider.endpoint.value_or(std::string(kOpenAiBase))));
  if (!provider.api_key || provider.api_key->empty())
    return std::unexpected(std::string("API key is not configured."));
  const std::string& key = *provider.api_key;
  if (!key_may_travel_to(base)) return std::unexpected(std::string(kKeyInClear));

  tvl_http::Request request;
  request.method = "POST";
  request.url = base + "/chat/completions";
  request.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
  request.body = std::move(body);
  set_provider_limits(request, timeout);
  return request;
}

std::string send_failure_text(const tvl_http::HttpError& error, std::string_view key) {
  if (error.kind == tvl_http::HttpError::Kind::Aborted) return std::string(kCancelledText);
  if (error.status != 0) return without_secret("Failed to read response: " + error.text(), key);
  switch (error.kind) {
    case tvl_http::HttpError::Kind::Timeout:
      return "Request timed out.";
    case tvl_http::HttpError::Kind::Connect:
      return "Unable to connect. Check your network or Base URL.";
    default:
      return without_secret("Request failed: " + error.text(), key);
  }
}

std::string status_failure_text(long status, std::string_view body, std::string_view key) {
  return without_secret("API returned an error (" + status_text(status) +
                            "): " + first_characters(orvane_utils::text::trim(body), 200),
                        key);
}

std::expected<OpenAICompletion, std::string> openai_chat_completion(
    const tvl_models::AiProviderConfig& provider, const std::vector<OpenAIMessage>& messages,
    const std::optional<nlohmann::json>& tools, std::chrono::seconds timeout,
    const std::function<bool()>& cancelled) {
  OpenAIChatRequest body;
  body.model = chat_model(provider);
  body.messages = messages;
  if (tools) {
    body.tools = *tools;
    body.tool_choice = "auto";
  }
  auto request = chat_completion_request(provider, encode_openai_chat_request(body), timeout);
  if (!request) return std::unexpected(std::move(request.error()));
  request->cancelled = cancelled;
  if (cancelled) request->cancel_poll = std::chrono::milliseconds(100);
  const std::string key = provider.api_key.value_or(std::string{});

  auto response = provider_client().send(*request);
  if (!response) return std::unexpected(send_failure_text(response.error(), key));

  auto answer = parse_openai_chat_response(response->body);
  if (!response->ok()) {
    if (answer && answer->error) return std::unexpected(without_secret(answer->error->text(), key));
    return std::unexpected(status_failure_text(response->status, response->body, key));
  }
  if (!answer) return std::unexpected("Failed to parse response: " + answer.error().text());
  if (answer->error) return std::unexpected(without_secret(answer->error->text(), key));
  if (!answer->choices || answer->choices->empty() || !answer->choices->front().message) {
    return std::unexpected(std::string("The response did not include a message."));
  }
  auto& message = *answer->choices->front().message;
  return OpenAICompletion{std::move(message.content).value_or(std::string{}),
                          std::move(message.tool_calls)};
}

}  // namespace tavrel_lib::ai
