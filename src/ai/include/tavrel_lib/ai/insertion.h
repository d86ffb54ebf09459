#pragma once

// The short rewrite dictation asks for: a prompt built from what was spoken
// goes to the configured provider, and the text to insert comes back.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tvl_models/config.h"

namespace tavrel_lib::ai {

// Prompts longer than this many UTF-8 bytes are refused.
inline constexpr std::size_t kMaxInsertionPromptBytes = 128'000;

// The provider's answer, trimmed and never empty, or an error: "empty" (a
// blank prompt, nothing sent), "too-long", "empty-response", or the text of
// the provider choice or the request. Blocks for up to `timeout` (15
// seconds for dictation); `cancelled`, when set, is asked while it waits
// and gives up with the request's "Request cancelled.".
std::expected<std::string, std::string> ai_text_for_insertion(
    const tvl_models::Config& config, std::string_view text,
    const std::optional<std::string>& provider_id,
    std::chrono::seconds timeout = std::chrono::seconds{15}, const std::function<bool()>& cancelled = {});

}  // namespace tavrel_lib::ai
