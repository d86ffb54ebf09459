#pragma once

// The template language: tokens, the parser, and value substitution. Every
// function here is pure: nothing fails, nothing is logged, nothing is kept
// between calls, and any thread may call them.
//
// A token begins at a "%" followed by "s:" and a snippet key, or by a word of
// the word table ("filldatepicker", "fillswitch", "fillcheck", "filltext",
// "filltop", "fillarea", "fillnote", "fillmenu", "fillcase", "fillend",
// "clavier", "date", "cv", "c"). The word or key must be followed by "%" (the
// token ends there) or "&" (an attribute part follows, closed by the last "%"
// before the next token or the end of the text). Anything else is plain text.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fillin_core/types.h"

namespace fillin_core::parser {

// Every token of `text`, in increasing `start`. Each record's `raw` is exactly
// the bytes of `text` between its `start` and `end` characters; tokens never
// overlap. Case and end tokens of switch blocks yield no record.
std::vector<FillInVariable> parse_variables(std::string_view text);

// What begins at a position: the kind (nothing for the case and end words,
// `structure` set), the snippet key for the snippet kind, and the position of
// the character right after the word or key.
struct TokenStart {
  std::optional<FillInType> kind;  // none for "fillcase" and "fillend"
  bool structure = false;
  std::u32string key;              // the snippet kind only
  std::size_t word_end = 0;
};

// These take the text as characters and positions in characters.
std::optional<TokenStart> match_token_at(std::u32string_view chars, std::size_t i);
// The position of the token's closing "%", from its word end.
std::optional<std::size_t> find_token_end(std::u32string_view chars, std::size_t word_end);
// Just past a complete token (of any kind) beginning at `i`.
std::optional<std::size_t> skip_token(std::u32string_view chars, std::size_t i);

// The attributes of a token's raw text, in written order, values
// percent-decoded (invalid UTF-8 after decoding becomes U+FFFD; "+" stays).
using Attributes = std::vector<std::pair<std::string, std::string>>;
Attributes parse_token_attributes(std::string_view raw);
// The value of the first attribute named exactly `key`.
std::optional<std::string> find_attribute(const Attributes& attributes, std::string_view key);

// A rendered template. Counts are characters back from the end of `text`.
struct ReplaceResult {
  std::optional<std::size_t> cursor_from_end;  // the first cursor token; none without one
  std::string text;
  std::vector<std::size_t> tabstops;  // every cursor token, largest first
  // Where each clavier token left in `text` starts there, by where it
  // starts in the template (characters).
  std::vector<std::pair<std::size_t, std::size_t>> keystroke_starts;

  bool operator==(const ReplaceResult&) const = default;
};

// Replaces every token of `template_text` by its value (clavier tokens stay
// as written, for the keystroke step). `variables` must be the records parsed
// from this very template; records whose range lies outside it or overlaps a
// later one are skipped.
ReplaceResult replace_variables(std::string_view template_text,
                                const std::vector<FillInVariable>& variables);

// "upper", "lower", "pascal", "camel", "snake", "kebab"; any other name, or
// none, returns the value unchanged.
std::string apply_case_format(std::string_view value, const std::optional<std::string>& format);

// Fills the value of every clipboard token from `clipboard` (its "trim",
// "truncate", "xml" and "md" attributes applied); nothing without a clipboard
// text.
void process_auto_variables(std::vector<FillInVariable>& variables,
                            const std::optional<std::string>& clipboard);

// Copies `value` and `isCheck` of the submitted record of the same kind and
// name (else the same kind and raw text) onto each parsed record.
void overlay_user_values(std::vector<FillInVariable>& parsed,
                         const std::vector<FillInVariable>& submitted);

// Tokens of the same kind and name share one value, check state and default.
void sync_variables_by_name(std::vector<FillInVariable>& variables);

// Copies of the records the fill-in form asks for, in template order.
std::vector<FillInVariable> filter_interactive_variables(const std::vector<FillInVariable>& variables);

// The byte offset where character `n` begins, or the byte length.
std::size_t char_to_byte_offset(std::string_view text, std::size_t n);

}  // namespace fillin_core::parser
