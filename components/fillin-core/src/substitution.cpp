// Value substitution: what replaces each token, case formats, the clipboard
// value and the sharing of values between same-named tokens.

#include <algorithm>
#include <charconv>
#include <deque>
#include <cstdint>
#include <map>
#include <tuple>

#include "fillin_core/parser.h"
#include "unicode.h"

namespace fillin_core::parser {

namespace {

std::string value_or_default(const FillInVariable& v) {
  if (v.value) return *v.value;
  if (v.default_) return *v.default_;
  return {};
}

std::string replacement(const FillInVariable& v) {
  switch (v.varType) {
    case FillInType::text:
    case FillInType::area:
    case FillInType::clipboard:
    case FillInType::snippet:
      return apply_case_format(value_or_default(v), v.format);
    case FillInType::menu:
      if (v.isCheck == false) return {};
      return apply_case_format(value_or_default(v), v.format);
    case FillInType::check:
      if (v.isCheck != true) return {};
      return v.info.value_or("") + value_or_default(v);
    case FillInType::date:
    case FillInType::datePicker:
      return value_or_default(v);
    default:
      return {};
  }
}

// The range a top token takes: its whole line when nothing but white space
// stands beside it on the line.
std::pair<std::size_t, std::size_t> top_range(std::u32string_view chars, std::size_t start,
                                              std::size_t end) {
  std::size_t line_start = start;
  while (line_start > 0 && chars[line_start - 1] != U'\n') --line_start;
  std::size_t line_end = end;
  while (line_end < chars.size() && chars[line_end] != U'\n') ++line_end;
  const auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      if (!unicode::is_white_space(chars[k])) return false;
    }
    return true;
  };
  if (!blank(line_start, start) || !blank(end, line_end)) return {start, end};
  if (line_end < chars.size()) return {line_start, line_end + 1};
  if (line_start != 0) return {line_start - 1, line_end};
  return {0, line_end};
}

std::string words_joined(std::string_view value, char separator) {
  std::string out;
  bool after_separator = true;
  bool after_lower = false;
  for (std::size_t i = 0; i < value.size();) {
    const auto st = unicode::step(value, i);
    i += st.size;
    const char32_t c = st.valid ? st.c : unicode::kStrayByteBase;
    if (!unicode::is_alphanumeric(c)) {
      if (!out.empty() && !after_separator) out.push_back(separator);
      after_separator = true;
      after_lower = false;
    } else if (unicode::is_uppercase(c)) {
      if (after_lower) out.push_back(separator);
      out += unicode::char_lower(c);
      after_separator = false;
      after_lower = false;
    } else {
      unicode::append(out, c);
      after_separator = false;
      after_lower = true;
    }
  }
  if (!out.empty() && out.back() == separator) out.pop_back();
  return out;
}

std::string pascal(std::string_view value) {
  std::string out;
  bool word_start = true;
  for (std::size_t i = 0; i < value.size();) {
    const auto st = unicode::step(value, i);
    i += st.size;
    const char32_t c = st.valid ? st.c : unicode::kStrayByteBase;
    if (unicode::is_alphanumeric(c)) {
      if (word_start) {
        out += unicode::char_upper(c);
      } else {
        unicode::append(out, c);
      }
      word_start = false;
    } else {
      word_start = true;
    }
  }
  return out;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t n = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return n;
}

std::string clipboard_value(const FillInVariable& v, const std::string& clipboard) {
  const auto attributes = parse_token_attributes(v.raw);
  std::string text = clipboard;
  if (const auto trim = find_attribute(attributes, "trim"); trim == "1" || trim == "true") {
    text = std::string(unicode::trim(text));
  }
  if (const auto truncate = find_attribute(attributes, "truncate")) {
    if (const auto n = parse_unsigned(*truncate); n && *n > 0 && *n < unicode::char_count(text)) {
      text = text.substr(0, unicode::byte_offset(text, static_cast<std::size_t>(*n))) + "...";
    }
  }
  if (const auto xml = find_attribute(attributes, "xml")) {
    if (!xml->empty()) text = "<" + *xml + ">" + text + "</" + *xml + ">";
  } else if (const auto md = find_attribute(attributes, "md")) {
    text = "```" + *md + "\n" + text + "\n```";
  }
  return text;
}

}  // namespace

std::string apply_case_format(std::string_view value, const std::optional<std::string>& format) {
  if (!format) return std::string(value);
  const std::string& name = *format;
  if (name == "upper") return unicode::to_upper_lossy(value);
  if (name == "lower") return unicode::to_lower_lossy(value);
  if (name == "pascal") return pascal(value);
  if (name == "camel") {
    std::string p = pascal(value);
    if (p.empty()) return p;
    const auto first = unicode::step(p, 0);
    if (!first.valid) return p;
    return unicode::char_lower(first.c) + p.substr(first.size);
  }
  if (name == "snake") return words_joined(value, '_');
  if (name == "kebab") return words_joined(value, '-');
  return std::string(value);
}

void process_auto_variables(std::vector<FillInVariable>& variables,
                            const std::optional<std::string>& clipboard) {
  if (!clipboard) return;
  for (auto& v : variables) {
    if (v.varType == FillInType::clipboard) v.value = clipboard_value(v, *clipboard);
  }
}

void overlay_user_values(std::vector<FillInVariable>& parsed,
                         const std::vector<FillInVariable>& submitted) {
  for (auto& v : parsed) {
    auto match = std::find_if(submitted.begin(), submitted.end(), [&](const FillInVariable& s) {
      return s.varType == v.varType && s.name == v.name;
    });
    if (match == submitted.end()) {
      match = std::find_if(submitted.begin(), submitted.end(), [&](const FillInVariable& s) {
        return s.varType == v.varType && s.raw == v.raw;
      });
    }
    if (match != submitted.end()) {
      v.value = match->value;
      v.isCheck = match->isCheck;
    }
  }
}

void sync_variables_by_name(std::vector<FillInVariable>& variables) {
  struct Shared {
    std::optional<std::string> value;
    std::optional<std::string> default_;
    std::optional<bool> is_check;
  };
  std::map<std::pair<FillInType, std::string>, Shared> shared;
  for (const auto& v : variables) {
    auto& entry = shared[{v.varType, v.name}];
    if (v.value) entry.value = v.value;
    if (v.isCheck) entry.is_check = v.isCheck;
    if (v.default_) entry.default_ = v.default_;
  }
  for (auto& v : variables) {
    const auto& entry = shared[{v.varType, v.name}];
    if (!v.value) v.value = entry.value;
    if (!v.isCheck) v.isCheck = entry.is_check;
    if (!v.default_) v.default_ = entry.default_;
  }
}

std::vector<FillInVariable> filter_interactive_variables(const std::vector<FillInVariable>& variables) {
  std::vector<FillInVariable> out;
  for (const auto& v : variables) {
    if (is_interactive(v.varType)) out.push_back(v);
  }
  return out;
}

ReplaceResult replace_variables(std::string_view template_text,
                                const std::vector<FillInVariable>& variables) {
  auto vars = variables;
  sync_variables_by_name(vars);

  const auto decoded = unicode::decode(template_text);
  const std::u32string_view chars = decoded.chars;
  const std::size_t count = chars.size();
  // Byte offsets of the cursor tokens in the template.
  std::vector<std::size_t> cursors;
  for (const auto& v : vars) {
    if (v.varType == FillInType::cursor) {
      cursors.push_back(decoded.offsets[std::min<std::uint64_t>(v.start, count)]);
    }
  }

  std::stable_sort(vars.begin(), vars.end(),
                   [](const FillInVariable& a, const FillInVariable& b) { return a.start > b.start; });

  // Replacements run from the last token to the first, so the text before
  // the lowest range replaced so far is still the template's own: its byte
  // offsets come from the decoded template, and the output is gathered as
  // pieces from the end and joined once (editing one string in place would
  // move its tail at every token). A range never reaches into the text
  // already replaced: only a top token's line break can meet the range of
  // the top token after it, and that range ran to the end of the text.
  std::size_t untouched = count;  // characters of the template not yet replaced
  std::size_t cut = template_text.size();
  std::uint64_t previous_start = count;
  std::deque<std::string> replacements;  // stays in place while pieces view it
  std::vector<std::string_view> pieces;  // from the end of the output

  // Each replacement moves every cursor that lies after its first byte by
  // its change in length. The replacements start ever lower in the text, so
  // they are noted and summed once at the end instead of moving every cursor
  // at every token.
  struct Shift {
    std::size_t at;
    std::ptrdiff_t by;
  };
  std::vector<Shift> shifts;
  // The same in characters, at the end of each replaced range: what moves
  // the clavier tokens after it.
  std::vector<Shift> char_shifts;
  std::vector<std::size_t> claviers;  // their starts in the template

  for (const auto& v : vars) {
    // Records that do not come from this template (outside it, reversed or
    // overlapping a later token) are left out rather than corrupting it.
    if (v.start > v.end || v.end > previous_start) continue;
    previous_start = v.start;
    if (v.varType == FillInType::clavier) {
      claviers.push_back(static_cast<std::size_t>(v.start));
      continue;
    }
    auto [from, to] = v.varType == FillInType::top
                          ? top_range(chars, static_cast<std::size_t>(v.start),
                                      static_cast<std::size_t>(v.end))
                          : std::pair{static_cast<std::size_t>(v.start), static_cast<std::size_t>(v.end)};
    from = std::min(from, untouched);
    to = std::clamp(to, from, untouched);
    const std::size_t b_from = decoded.offsets[from];
    const std::size_t b_to = decoded.offsets[to];
    pieces.push_back(template_text.substr(b_to, cut - b_to));
    const std::string& text = replacements.emplace_back(replacement(v));
    pieces.push_back(text);
    cut = b_from;
    untouched = from;
    shifts.push_back({b_from, static_cast<std::ptrdiff_t>(text.size()) -
                                  static_cast<std::ptrdiff_t>(b_to - b_from)});
    char_shifts.push_back({to, static_cast<std::ptrdiff_t>(unicode::char_count(text)) -
                                   static_cast<std::ptrdiff_t>(to - from)});
  }
  pieces.push_back(template_text.substr(0, cut));

  std::size_t size = 0;
  for (const auto piece : pieces) size += piece.size();
  std::string working;
  working.reserve(size);
  for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) working.append(*piece);

  // Cursors in ascending order meet the shifts below them in ascending order.
  std::sort(cursors.begin(), cursors.end());
  std::vector<std::size_t> finals;
  finals.reserve(cursors.size());
  std::ptrdiff_t moved = 0;
  auto shift = shifts.rbegin();
  for (const auto offset : cursors) {
    while (shift != shifts.rend() && shift->at < offset) moved += (shift++)->by;
    const auto at = static_cast<std::ptrdiff_t>(offset) + moved;
    finals.push_back(static_cast<std::size_t>(
        std::clamp<std::ptrdiff_t>(at, 0, static_cast<std::ptrdiff_t>(working.size()))));
  }

  // Characters from each cursor to the end, in one walk of the text.
  ReplaceResult result;
  std::sort(finals.begin(), finals.end());
  std::size_t chars_before = 0;
  std::size_t walked = 0;
  for (const auto at : finals) {
    chars_before += unicode::char_count(std::string_view(working).substr(walked, at - walked));
    walked = at;
    result.tabstops.push_back(chars_before);
  }
  // Stray bytes on both sides of a removed token may join into one
  // character, so that a cursor falls inside it; counted piecewise, such a
  // text holds one character more than counted whole. The whole count holds.
  const std::size_t total = unicode::char_count(working);
  for (auto& stop : result.tabstops) stop = total > stop ? total - stop : 0;
  std::sort(result.tabstops.begin(), result.tabstops.end(), std::greater<>());
  if (!result.tabstops.empty()) result.cursor_from_end = result.tabstops.front();
  for (auto start = claviers.rbegin(); start != claviers.rend(); ++start) {
    std::ptrdiff_t by = 0;
    for (const auto& replaced : char_shifts) {
      if (replaced.at <= *start) by += replaced.by;
    }
    result.keystroke_starts.emplace_back(*start, static_cast<std::size_t>(static_cast<std::ptrdiff_t>(*start) + by));
  }
  result.text = std::move(working);
  return result;
}

}  // namespace fillin_core::parser
