#pragma once

// The shapes a structured answer must take (the response contracts a page
// asks for) and the checks that tell a conforming answer from one the
// model must rewrite. Pure; safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tavrel_lib/ai/records.h"

namespace tavrel_lib::ai {

// Three backticks: the marker that opens and closes a fenced block.
inline constexpr std::string_view kFenceMarker = "```";

struct FencedBlock {
  std::string lang;  // the info string, trimmed and lower-cased; may be empty
  std::string body;  // the text between the opening line and the closing marker, trimmed

  bool operator==(const FencedBlock&) const = default;
};

// The fenced blocks of `text` in order; an opening marker with no line feed
// after it, or no closing marker, ends the search without a block.
std::vector<FencedBlock> extract_fenced_blocks(std::string_view text);

// None when `answer` satisfies `format`, else the first rule it breaks, in
// the words the corrective request repeats to the model.
std::optional<std::string> validate_response_contract(AiResponseFormat format,
                                                      std::string_view answer);

// The checks of a plug-in manifest and of a snippet artifact, each the first
// rule broken or none.
std::optional<std::string> validate_plugin_manifest(const nlohmann::json& value);
std::optional<std::string> validate_snippet_artifact(const nlohmann::json& value);
// An array of non-empty strings (an empty array passes); `label` starts the text.
std::optional<std::string> validate_string_list(const nlohmann::json& value,
                                                std::string_view label);

}  // namespace tavrel_lib::ai
