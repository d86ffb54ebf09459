#pragma once

// Nested snippets: "%s:abbr%" (with optional attributes, "case" among them)
// is replaced by the content of the snippet with that abbreviation, resolved
// the same way first, so the rest of an expansion works on one flat text.
// Pure functions over a lookup the caller supplies; safe from any thread as
// long as the lookup is.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "fillin_core/types.h"
#include "tvl_models/trigger_entry.h"

namespace fillin_core::nested {

// Abbreviation → snippet content. Keys compare exactly: no case folding, no
// trimming.
class SnippetLookup {
 public:
  virtual ~SnippetLookup() = default;
  // The content of the snippet named `abbr`, or none. The view stays valid
  // for the whole resolution.
  virtual std::optional<std::string_view> find(std::string_view abbr) const = 0;
};

// Names looked up by view, without a copy.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A lookup table in which the first content given for a key keeps it (the
// trigger list's order decides between two snippets with one abbreviation).
class SnippetTable final : public SnippetLookup {
 public:
  SnippetTable() = default;
  explicit SnippetTable(std::size_t expected_keys) { table_.reserve(expected_keys); }
  // Adds `abbr` unless it is empty or already present.
  void add(std::string abbr, std::string content);
  std::optional<std::string_view> find(std::string_view abbr) const override;
  bool empty() const { return table_.empty(); }

 private:
  std::unordered_map<std::string, std::string, NameHash, std::equal_to<>> table_;
};

// The lookup for the library's trigger list: each entry's abbreviation, then
// its group prefix with the abbreviation, both naming the entry's content;
// of two entries with one name the first in list order wins. The list is
// not copied: a name is looked for when first asked, and the content of the
// entry found is read then through `content` (none: as if no entry had the
// name), so a large library's list is not copied for a snippet naming one
// or two others, and the content is the one stored at that moment. The list
// must outlive the lookup; one thread at a time.
class TriggerLookup final : public SnippetLookup {
 public:
  using Content = std::function<std::optional<std::string>(const tvl_models::TriggerEntry& entry)>;
  TriggerLookup(const std::vector<tvl_models::TriggerEntry>& triggers, Content content)
      : triggers_(triggers), content_(std::move(content)) {}
  std::optional<std::string_view> find(std::string_view abbr) const override;

 private:
  const std::vector<tvl_models::TriggerEntry>& triggers_;
  Content content_;
  // Each name asked for, with what it gave: the views handed out stay valid.
  mutable std::unordered_map<std::string, std::optional<std::string>, NameHash, std::equal_to<>> found_;
};

struct NestedSnippetError {
  enum class Kind {
    NotFound,  // the token names nothing, or nothing the lookup holds
    Cycle,     // the abbreviation is already being resolved on this branch
    TooDeep,   // the token lies in content at the depth limit
    TooLarge,  // the resolved text would outgrow the output budget
  };
  Kind kind;
  std::string abbr;  // where the resolution stopped; may be empty

  bool operator==(const NestedSnippetError&) const = default;

  // "nested snippet not found: sig", "nested snippet cycle: sig",
  // "nested snippet too deep: sig", "nested snippet too large: sig".
  std::string text() const;
};

inline constexpr std::size_t kMaxNestedDepth = 8;
// No resolution produces more than this; a snippet whose inclusions multiply
// past it fails instead of exhausting memory.
inline constexpr std::size_t kOutputBudget = std::size_t{1} << 20;

// Inclusions that resolve to little text can still multiply the work (a
// thousand tokens naming a snippet with a thousand tokens, and so on): the
// bytes read and written by one resolution, each inclusion counted at least
// 1 KiB, are bounded as well.
inline constexpr std::size_t kWorkBudget = std::size_t{64} << 20;

struct Limits {
  std::size_t max_depth = kMaxNestedDepth;
  std::size_t output_budget = kOutputBudget;
  std::size_t work_budget = kWorkBudget;
};

// The abbreviation a snippet token names: its key, else a name that is not a
// default "var_" name, else the key written in its raw text, trimmed. Empty
// for any other kind.
std::string snippet_abbr(const FillInVariable& token);

// Replaces every snippet token of `text`, recursively. The first failure
// ends the resolution (tokens are handled from the last in the text to the
// first); no partial result is returned. Text without "%s:" comes back as it
// is, without parsing.
std::expected<std::string, NestedSnippetError> resolve_nested_snippets(
    std::string_view text, const SnippetLookup& lookup, const Limits& limits = {});

}  // namespace fillin_core::nested
