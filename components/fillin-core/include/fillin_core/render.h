#pragma once

// One call from a snippet's content to what the executor outputs: nested
// snippets resolved, then either the finished text (with the caret place,
// the tab stops and the keystroke tokens still to press) or, when fields need
// the user, what the fill-in form must show. After the form is submitted,
// `complete` finishes the text from the user's answers. Pure functions.

#include <ctime>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fillin_core/nested.h"
#include "fillin_core/parser.h"
#include "fillin_core/switches.h"
#include "fillin_core/types.h"

namespace fillin_core::render {

struct RenderContext {
  // The clipboard text for clipboard tokens; none when it cannot be read.
  std::optional<std::string> clipboard;
  nested::Limits limits;
  // The moment date tokens show, in local time; none: now.
  std::optional<std::tm> now;
};

// A text ready for output.
struct Rendered {
  std::string template_text;  // where the keystroke tokens' positions count: `text`
  std::string text;           // every token replaced except keystroke tokens
  std::optional<std::size_t> cursor_from_end;
  std::vector<std::size_t> tabstops;          // characters back from the end, largest first
  std::vector<FillInVariable> keystroke_vars;  // the clavier tokens of text, in order
};

// The fill-in form must be shown: what goes into its request (add an id and
// the environment with `make_request`).
struct FormNeeded {
  std::string content;                    // nested snippets resolved
  std::vector<FillInVariable> variables;  // every token, switch tokens completed
  std::vector<FillInSwitch> switches;     // parse_all_switches of content
};

using Outcome = std::variant<Rendered, FormNeeded>;

// Resolves nested snippets through `lookup`, then decides: a content with a
// field for the user needs the form; any other is rendered with its
// defaults, the clipboard and today's date (a date token asks nothing).
// Fails only when a nested snippet cannot be resolved.
std::expected<Outcome, nested::NestedSnippetError> render(std::string_view content,
                                                          const nested::SnippetLookup& lookup,
                                                          const RenderContext& context = {});

// Gives each switch token the case labels of the first block of its name as
// options and, when it has no default, the first label. Returns the blocks.
std::vector<FillInSwitch> prepare_fillin_switches(std::string_view content,
                                                  std::vector<FillInVariable>& variables);

FillInRequest make_request(std::string request_id, FormNeeded form, std::string env);

// The selections a submitted form makes: each switch variable's value when
// not empty, else its default; the last of one name wins.
switches::Selections selections_from(const std::vector<FillInVariable>& submitted);

// Finishes a template from the submitted variables: switches applied, the
// template parsed afresh, clipboard values, then the user's values over them,
// the date of `now` (none: now) in each date token the form left without a
// value, then substitution.
Rendered complete(std::string_view template_text, const std::vector<FillInVariable>& submitted,
                  const std::optional<std::string>& clipboard, const std::optional<std::tm>& now = std::nullopt);

}  // namespace fillin_core::render
