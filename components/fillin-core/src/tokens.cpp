// Token recognition and the parser: the template as characters in, records
// with character positions out.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

#include "fillin_core/parser.h"
#include "orvane_utils/text.h"
#include "unicode.h"

namespace fillin_core::parser {

namespace {

struct Word {
  std::u32string_view word;
  std::optional<FillInType> kind;  // none for the structure words
};

// Tried in this order; each word must be followed by "%" or "&", and no word
// holds either, so at most one row matches at a position.
constexpr std::array<Word, 14> kWords = {{
    {U"filldatepicker", FillInType::datePicker},
    {U"fillswitch", FillInType::switch_},
    {U"fillcheck", FillInType::check},
    {U"filltext", FillInType::text},
    {U"filltop", FillInType::top},
    {U"fillarea", FillInType::area},
    {U"fillnote", FillInType::note},
    {U"fillmenu", FillInType::menu},
    {U"fillcase", std::nullopt},
    {U"fillend", std::nullopt},
    {U"clavier", FillInType::clavier},
    {U"date", FillInType::date},
    {U"cv", FillInType::clipboard},
    {U"c", FillInType::cursor},
}};

bool delimiter(char32_t c) { return c == U'%' || c == U'&'; }

std::string percent_decode(std::string_view s) {
  return unicode::lossy(orvane_utils::text::percent_decode_bytes(s));
}

// Decimal digits with an optional sign; nothing for any other text or a
// value out of the type's range.
template <class T>
std::optional<T> parse_number(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || (std::numeric_limits<T>::is_signed && s.front() == '-'))) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Read with the sign so that the most negative value fits.
  std::string text = negative ? "-" : "";
  text.append(s);
  T value{};
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string> all_values(const Attributes& attributes, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& [k, v] : attributes) {
    if (k == key) out.push_back(v);
  }
  return out;
}

bool default_name(const std::string& name) { return name.starts_with("var_"); }

std::string encode(std::u32string_view chars) {
  std::string out;
  for (const char32_t c : chars) {
    if (c >= unicode::kStrayByteBase) {
      out.push_back(static_cast<char>(c - unicode::kStrayByteBase));
    } else {
      unicode::append(out, c);
    }
  }
  return out;
}

FillInVariable make_record(FillInType kind, const std::u32string& written_key, std::string raw,
                           std::size_t start) {
  FillInVariable v;
  v.varType = kind;
  const auto attributes = parse_token_attributes(raw);
  v.raw = std::move(raw);
  v.start = start;

  if (auto name = find_attribute(attributes, "name")) {
    v.name = *name;
  } else {
    v.name = kind == FillInType::switch_ ? "switch" : "var_" + std::to_string(start);
  }
  v.default_ = find_attribute(attributes, "default");
  if (auto w = find_attribute(attributes, "width")) v.width = parse_number<std::uint32_t>(*w);
  if (auto r = find_attribute(attributes, "rows")) v.rows = parse_number<std::uint32_t>(*r);
  if (auto c = find_attribute(attributes, "isCheck")) v.isCheck = *c == "1";
  v.info = find_attribute(attributes, "info");
  v.format = find_attribute(attributes, "case");
  if (!v.format) v.format = find_attribute(attributes, "format");
  v.lang = find_attribute(attributes, "lang");
  if (auto c = find_attribute(attributes, "calc")) v.calc = parse_number<std::int32_t>(*c);
  v.expr = find_attribute(attributes, "expr");
  v.key = find_attribute(attributes, "key");

  if (kind == FillInType::menu) {
    auto options = all_values(attributes, "opt");
    if (!options.empty()) v.options = std::move(options);
  }
  if (kind == FillInType::clavier) {
    auto modifiers = all_values(attributes, "modifier");
    if (!modifiers.empty()) v.modifiers = std::move(modifiers);
  }
  if (kind == FillInType::snippet) {
    const std::string key = encode(written_key);
    v.key = key;
    if (default_name(v.name)) v.name = key;
    if (auto k = find_attribute(attributes, "key")) {
      v.key = *k;
      if (default_name(v.name)) v.name = *k;
    }
    if (auto n = find_attribute(attributes, "name")) {
      v.name = *n;
      if (!v.key || v.key->empty()) v.key = *n;
    }
  }
  return v;
}

}  // namespace

std::optional<TokenStart> match_token_at(std::u32string_view chars, std::size_t i) {
  if (i >= chars.size() || chars[i] != U'%') return std::nullopt;
  if (i + 2 < chars.size() && chars[i + 1] == U's' && chars[i + 2] == U':') {
    std::size_t j = i + 3;
    while (j < chars.size() && !delimiter(chars[j])) ++j;
    if (j < chars.size() && j > i + 3) {
      return TokenStart{FillInType::snippet, false, std::u32string(chars.substr(i + 3, j - i - 3)), j};
    }
    return std::nullopt;
  }
  const auto rest = chars.substr(i + 1);
  for (const auto& row : kWords) {
    if (rest.size() > row.word.size() && rest.starts_with(row.word) &&
        delimiter(rest[row.word.size()])) {
      return TokenStart{row.kind, !row.kind.has_value(), {}, i + 1 + row.word.size()};
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> find_token_end(std::u32string_view chars, std::size_t word_end) {
  if (word_end >= chars.size()) return std::nullopt;
  if (chars[word_end] == U'%') return word_end;
  if (chars[word_end] != U'&') return std::nullopt;
  std::size_t limit = chars.size();
  for (std::size_t q = word_end + 1; q < chars.size(); ++q) {
    if (chars[q] == U'%' && match_token_at(chars, q)) {
      limit = q;
      break;
    }
  }
  for (std::size_t q = limit; q > word_end + 1; --q) {
    if (chars[q - 1] == U'%') return q - 1;
  }
  return std::nullopt;
}

std::optional<std::size_t> skip_token(std::u32string_view chars, std::size_t i) {
  const auto token = match_token_at(chars, i);
  if (!token) return std::nullopt;
  const auto end = find_token_end(chars, token->word_end);
  if (!end) return std::nullopt;
  return *end + 1;
}

Attributes parse_token_attributes(std::string_view raw) {
  if (raw.starts_with('%')) raw.remove_prefix(1);
  if (!raw.empty() && raw.ends_with('%')) raw.remove_suffix(1);
  Attributes out;
  std::size_t piece_start = raw.find('&');
  while (piece_start != std::string_view::npos) {
    const std::size_t next = raw.find('&', piece_start + 1);
    const auto piece = raw.substr(piece_start + 1, next == std::string_view::npos
                                                      ? std::string_view::npos
                                                      : next - piece_start - 1);
    if (const auto eq = piece.find('='); eq != std::string_view::npos) {
      out.emplace_back(std::string(piece.substr(0, eq)), percent_decode(piece.substr(eq + 1)));
    }
    piece_start = next;
  }
  return out;
}

std::optional<std::string> find_attribute(const Attributes& attributes, std::string_view key) {
  for (const auto& [k, v] : attributes) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::vector<FillInVariable> parse_variables(std::string_view text) {
  std::vector<FillInVariable> out;
  if (text.find('%') == std::string_view::npos) return out;
  const auto decoded = unicode::decode(text);
  const std::u32string_view chars = decoded.chars;

  std::vector<std::size_t> line_starts{0};
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] == U'\n') line_starts.push_back(i + 1);
  }
  const auto line_start_of = [&](std::size_t pos) {
    const auto it = std::upper_bound(line_starts.begin(), line_starts.end(), pos);
    return std::pair{static_cast<std::size_t>(it - line_starts.begin() - 1), *(it - 1)};
  };

  std::size_t i = 0;
  while (i < chars.size()) {
    if (chars[i] != U'%') {
      ++i;
      continue;
    }
    const auto token = match_token_at(chars, i);
    const auto close = token ? find_token_end(chars, token->word_end) : std::nullopt;
    if (!token || token->structure || !close) {
      // A complete case or end token is stepped over whole.
      i = (token && close) ? *close + 1 : i + 1;
      continue;
    }
    const std::size_t end = *close + 1;
    std::string raw(text.substr(decoded.offsets[i], decoded.offsets[end] - decoded.offsets[i]));
    auto record = make_record(*token->kind, token->key, std::move(raw), i);
    const auto [row, row_start] = line_start_of(i);
    record.end = end;
    record.row = row;
    record.colStart = i - row_start;
    record.colEnd = end - line_start_of(*close).second;
    out.push_back(std::move(record));
    i = end;
  }
  return out;
}

std::size_t char_to_byte_offset(std::string_view text, std::size_t n) {
  return unicode::byte_offset(text, n);
}

}  // namespace fillin_core::parser
