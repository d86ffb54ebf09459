#pragma once

// Switch blocks: "%fillswitch&name=N%", then cases "%fillcase&opt=L%" each
// followed by its body, then "%fillend%". Only the selected case's body
// survives in the output. Pure functions: nothing fails, logs or keeps state.

#include <map>
#include <optional>
#include <unordered_map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fillin_core/types.h"

namespace fillin_core::switches {

// Block name → selected case label, compared exactly.
using Selections = std::map<std::string, std::string>;

// Every block, nested ones included: outermost blocks in text order, each
// preceded by the blocks of its case bodies (first case first).
std::vector<FillInSwitch> parse_all_switches(std::string_view text);

// The outermost blocks only, in text order.
std::vector<FillInSwitch> parse_outer_switches(std::string_view text);

// Replaces every block by the body of its selected case (the first case when
// the selections do not name the block; nothing when the label matches no
// case), one line break trimmed at each end of the body. Nested blocks are
// resolved one level per pass, at most 16 passes: deeper blocks stay as
// written.
std::string apply_switches(std::string_view text, const Selections& selections);

inline constexpr int kMaxSwitchPasses = 16;

struct SwitchOpen {
  std::string name;
  std::size_t start = 0;
  std::size_t end = 0;
};
struct SwitchCase {
  std::string opt;
  std::size_t start = 0;
  std::size_t end = 0;
};
struct SwitchEnd {
  std::size_t start = 0;
  std::size_t end = 0;
};
using SwitchToken = std::variant<SwitchOpen, SwitchCase, SwitchEnd>;

// What the token at `i` of the text's characters is for switch blocks. `raw`
// gives the bytes of a character range, for the attribute reading.
struct CharText {
  std::u32string_view chars;
  std::string_view bytes;
  const std::vector<std::size_t>* offsets;  // byte offset of each character, and the length
  // The blocks already looked for, by opening position, so that each opening
  // token is followed once per text; none to look every time.
  std::unordered_map<std::size_t, std::optional<FillInSwitch>>* blocks = nullptr;
};
std::optional<SwitchToken> match_switch_token(const CharText& text, std::size_t i);
std::optional<FillInSwitch> parse_switch_block(const CharText& text, const std::string& name,
                                               std::size_t token_start, std::size_t token_end);
void collect_switches(const CharText& text, std::size_t from, std::size_t to,
                      std::vector<FillInSwitch>& out);

}  // namespace fillin_core::switches
