// The reader over JSON text, on simdjson's On-Demand parser: one pass, no
// tree, strings copied only into the fields that keep them.
//
// The text is copied into a padded buffer as "[" + text + "]". The added
// array makes every record, whatever the text holds, an element that the
// parser reaches the same way, and its closing bracket marks where the text
// ended, so that errors met there become end-of-input errors. Positions are
// computed from byte offsets only when an error is built.
//
// On-Demand validates the encoding, the strings' raw characters and the
// grammar of everything that is read, but skips values without looking at
// them; `skip` therefore walks skipped values itself and reads every scalar
// in them, so a malformed skipped value fails like any other.

#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "error_text.h"
#include "member_table.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/shared_parse.h"

namespace tvl_models::json {

namespace {

namespace od = simdjson::ondemand;

// Above this size a text is read with a parser of its own, so that one huge
// value does not keep its buffers alive in the thread's parser.
constexpr std::size_t kLargeText = std::size_t{8} << 20;

// The longest text whose room a thread's parser keeps between reads.
constexpr std::size_t kKeptText = std::size_t{64} << 10;

// From this length on, text with escapes is decoded straight into the
// field's string rather than through the parser's buffer; shorter text would
// lose the string's inline storage to the decoder's padding.
constexpr std::size_t kDecodeInPlace = 64;

// The longest text the walk over a stored record's members takes itself.
constexpr std::size_t kShortText = 64;

constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Between two tokens the parser has accepted only white space stands, so
// there any byte up to a space is white space.
constexpr bool is_gap(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Whether `c` ends a literal token: white space or a structural character,
// the bytes after which the parser accepts "true", "false" and "null". A
// table: every null read asks it.
constexpr std::array<bool, 256> kEndsToken = [] {
  std::array<bool, 256> ends{};
  for (const char c : {' ', '\t', '\n', '\r', ',', ':', '[', ']', '{', '}'}) {
    ends[static_cast<unsigned char>(c)] = true;
  }
  return ends;
}();

constexpr bool ends_token(char c) { return kEndsToken[static_cast<unsigned char>(c)]; }

// Copies `n` bytes, at least one `Word` and at most two, as the word that
// starts at `from` and the one that ends `n` bytes on, each within them.
template <class Word>
[[gnu::always_inline]] inline void copy_two_words(char* to, const char* from, std::size_t n) {
  Word head;
  Word tail;
  std::memcpy(&head, from, sizeof(Word));
  std::memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
  std::memcpy(to, &head, sizeof(Word));
  std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
}

// Copies `n` bytes from `from` to `to`. Most texts a record keeps are
// shorter than 16 bytes: those are copied as two overlapping words rather
// than through the library's call.
[[gnu::always_inline]] inline void copy_text(char* to, const char* from, std::size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    copy_two_words<std::uint64_t>(to, from, n);
  } else if (n >= 4) {
    copy_two_words<std::uint32_t>(to, from, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// `out = text`, for text that does not lie in `out`, without the library's
// general replace, which is not inlined and weighs against a field's short
// text more than the copy does. The size the operation is handed may exceed
// the one asked for (this library passes on the grown capacity), so the
// copy goes by the text's own.
[[gnu::always_inline]] inline void assign_text(std::string& out, std::string_view text) {
  out.clear();
  out.resize_and_overwrite(text.size(), [text](char* to, std::size_t) {
    copy_text(to, text.data(), text.size());
    return text.size();
  });
}

// Whether the token at `p` is the literal null.
inline bool is_null_token(const char* p) {
  return p[0] == 'n' && std::memcmp(p, "null", 4) == 0 && ends_token(p[4]);
}

// Whether the text at `p`, in the padded buffer, starts with `name`, a field
// name shorter than the padding: compared a word at a time, as two
// overlapping loads from each side, rather than through a call.
inline bool starts_with_name(const char* p, std::string_view name) {
  const std::size_t n = name.size();
  const char* const q = name.data();
  auto load8 = [](const char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    return w;
  };
  auto load4 = [](const char* at) {
    std::uint32_t w;
    std::memcpy(&w, at, 4);
    return w;
  };
  if (n >= 8) {
    if (n > 16) {
      if (n >= simdjson::SIMDJSON_PADDING) return false;
      std::uint64_t differ = load8(p + n - 8) ^ load8(q + n - 8);
      for (std::size_t i = 0; i + 8 < n; i += 8) differ |= load8(p + i) ^ load8(q + i);
      return differ == 0;
    }
    return ((load8(p) ^ load8(q)) | (load8(p + n - 8) ^ load8(q + n - 8))) == 0;
  }
  if (n >= 4) return ((load4(p) ^ load4(q)) | (load4(p + n - 4) ^ load4(q + n - 4))) == 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

// How many bytes `a` and `b` have in common from their start, up to `n`:
// compared sixteen or eight at a time, the last ones as the word that ends
// at `n` (bytes before it already compared equal).
inline std::size_t common_prefix(const char* a, const char* b, std::size_t n) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    if (n >= 8) {
      auto differ = [&](std::size_t at) {
        std::uint64_t wa;
        std::uint64_t wb;
        std::memcpy(&wa, a + at, 8);
        std::memcpy(&wb, b + at, 8);
        return wa ^ wb;
      };
#if defined(__SSE2__)
      for (; i + 16 <= n; i += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(va, vb)));
        if (same != 0xffff) return i + static_cast<std::size_t>(std::countr_zero(~same));
      }
#endif
      for (; i + 8 <= n; i += 8) {
        if (const std::uint64_t x = differ(i); x != 0)
          return i + static_cast<std::size_t>(std::countr_zero(x) / 8);
      }
      if (i == n) return n;
      const std::uint64_t x = differ(n - 8);
      return x == 0 ? n : n - 8 + static_cast<std::size_t>(std::countr_zero(x) / 8);
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// A whole number at `p` as the writer writes it into `out`: a minus for a
// signed kind, then 0 or up to 18 digits not led by 0, ended as a token ends,
// within the kind's range. Anything else (a fraction, an exponent, -0, a
// number out of range, anything malformed) is false, for the parser's own
// step to read or report.
template <class T>
bool plain_whole(const char* p, T& out) {
  const bool negative = *p == '-';
  if (negative) {
    if constexpr (std::is_unsigned_v<T>) return false;
    ++p;
  }
  if (*p < '0' || *p > '9' || (*p == '0' && p[1] >= '0' && p[1] <= '9')) return false;
  std::uint64_t magnitude = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (++digits > 18) return false;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  if (!ends_token(*p)) return false;
  if (negative) {
    if (magnitude == 0) return false;
    const auto value = -static_cast<std::int64_t>(magnitude);
    if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return false;
    out = static_cast<T>(value);
    return true;
  }
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
  out = static_cast<T>(magnitude);
  return true;
}

// `plain_whole` into the member at `member`, of kind T or std::optional<T>.
template <class T, bool kOptional>
bool take_plain_whole(const char* p, char* member) {
  T value;
  if (!plain_whole(p, value)) return false;
  if constexpr (kOptional) {
    reinterpret_cast<std::optional<T>*>(member)->emplace(value);
  } else {
    *reinterpret_cast<T*>(member) = value;
  }
  return true;
}

// `plain_whole` into the member at `member` of a whole-number form; false
// for any other form.
bool take_whole_member(MemberForm form, const char* p, char* member) {
  switch (form) {
    case MemberForm::kU16: return take_plain_whole<std::uint16_t, false>(p, member);
    case MemberForm::kU32: return take_plain_whole<std::uint32_t, false>(p, member);
    case MemberForm::kU64: return take_plain_whole<std::uint64_t, false>(p, member);
    case MemberForm::kI32: return take_plain_whole<std::int32_t, false>(p, member);
    case MemberForm::kI64: return take_plain_whole<std::int64_t, false>(p, member);
    case MemberForm::kOptionalU16: return take_plain_whole<std::uint16_t, true>(p, member);
    case MemberForm::kOptionalU32: return take_plain_whole<std::uint32_t, true>(p, member);
    case MemberForm::kOptionalU64: return take_plain_whole<std::uint64_t, true>(p, member);
    case MemberForm::kOptionalI32: return take_plain_whole<std::int32_t, true>(p, member);
    case MemberForm::kOptionalI64: return take_plain_whole<std::int64_t, true>(p, member);
    default: return false;
  }
}

// Whether the token at `p` is a well-formed true or false, and which.
inline bool plain_bool(const char* p, bool& out) {
  if (p[0] == 't' && std::memcmp(p, "true", 4) == 0 && ends_token(p[4])) {
    out = true;
    return true;
  }
  if (p[0] == 'f' && std::memcmp(p, "false", 5) == 0 && ends_token(p[5])) {
    out = false;
    return true;
  }
  return false;
}

// The characters between the quotes of a string token as the parser's
// index gives it (from its quote to the next token): the closing quote is
// its last byte that is not white space.
inline std::string_view quoted_text(std::string_view token) {
  std::size_t n = token.size();
  while (n > 2 && is_gap(token[n - 1])) --n;
  return token.substr(1, n - 2);
}

// Whether `raw`, text in the padded buffer, holds a backslash. Most texts
// a record keeps are short: for them two 16-byte compares in place cost
// less than the call. Every byte of the text has the padding after it, so
// the loads stay within the buffer.
inline bool has_backslash(std::string_view raw) {
#if defined(__SSE2__)
  if (raw.size() <= 32) {
    const __m128i backslash = _mm_set1_epi8('\\');
    const char* const p = raw.data();
    const auto low = static_cast<std::uint32_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), backslash)));
    const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), backslash)));
    const std::uint64_t within = (std::uint64_t{1} << raw.size()) - 1;
    return ((low | (high << 16)) & within) != 0;
  }
#endif
  return std::memchr(raw.data(), '\\', raw.size()) != nullptr;
}

// Whether `c` starts a string, array, object, true, false or number.
constexpr bool starts_other_kind(char c) {
  switch (c) {
    case '"': case '[': case '{': case 't': case 'f': case '-':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      return true;
    default:
      return false;
  }
}

// The parser's document, which also gives where its cursor stands among
// the structural characters: kept cheaply on every key step, turned into a
// byte of the text only when an error needs it.
class Document : public od::document {
 public:
  Document& operator=(od::document&& other) noexcept {
    od::document::operator=(std::move(other));
    return *this;
  }
  od::token_position token() const { return iter.position(); }
  od::document taken() { return std::move(*this); }
  od::json_iterator& iterator() { return iter; }
};

// The parser's value at the token `at`, `depth` deep: what its own member
// step makes once it has passed the key and the colon.
class ValueAt : public od::value {
  struct Iterator : od::value_iterator {
    Iterator(od::json_iterator& it, std::int32_t depth, od::token_position at)
        : od::value_iterator(&it, depth, at) {}
  };

 public:
  ValueAt(od::json_iterator& it, std::int32_t depth, od::token_position at)
      : od::value(Iterator(it, depth, at)) {}
};

// Where an error was met, for the wording of syntax errors.
enum class Context { kValue, kArraySeparator, kObjectSeparator, kKey, kColon };

// An array or object the reader stands in.
struct Frame {
  bool is_array;
  bool started;
  // The parser's depth at the object's keys (see `next_member_key`).
  std::int32_t depth;
  od::array_iterator array_it;
  od::object_iterator object_it;
};

// The stacks of open arrays and objects: those being read, and those being
// skipped. Kept with the thread's parser, so that a read does not allocate
// them anew.
struct FrameStacks {
  std::vector<Frame> open;
  std::vector<Frame> skipping;
};

class TextReader final : public Reader {
 public:
  // The parse read, for a read of the same text to come.
  od::document take_parse() { return doc_.taken(); }

  // `buffer` holds "[" + text + "]" and at least SIMDJSON_PADDING more bytes.
  TextReader(std::string_view text, const char* buffer, FrameStacks& stacks)
      : text_(text), buf_(buffer), frames_(stacks.open), skipping_(stacks.skipping) {
    frames_.clear();
    skipping_.clear();
  }

  // With `kept`, a parse of the same text that a read before kept is read
  // from again, from its start, and the parse is handed back when done.
  Result<void> run(od::parser& parser, std::size_t capacity,
                   detail::FunctionRef<Result<void>(Reader&)> read, od::document* kept = nullptr);

  Result<ValueKind> peek() override {
    auto type = value_.type();
    if (type.error()) return std::unexpected(syntax_at(value_loc_, Context::kValue));
    switch (type.value_unsafe()) {
      case od::json_type::array: return ValueKind::kArray;
      case od::json_type::object: return ValueKind::kObject;
      case od::json_type::number: return ValueKind::kNumber;
      case od::json_type::string: return ValueKind::kString;
      case od::json_type::boolean: return ValueKind::kBool;
      case od::json_type::null: return ValueKind::kNull;
    }
    return std::unexpected(syntax_at(value_loc_, Context::kValue));
  }

  Result<void> take_null(std::string_view expected) override {
    auto is_null = value_.is_null();
    if (is_null.error()) return std::unexpected(malformed_literal());
    if (!is_null.value_unsafe()) return std::unexpected(invalid_type(expected));
    return {};
  }

  // A well-formed null is left unread: the next step passes over an unread
  // scalar in one move, and reading it cost more than the rest of an absent
  // optional's step. Everything else takes `null_or_other`, kept out of line
  // so that this step saves no registers.
  Result<bool> take_null_if_null() override {
    if (is_null_token(value_loc_)) {
      unread_literal_ = value_loc_;
      return true;
    }
    // A value that starts as these do is of a kind the parser never refuses
    // to name, so `peek` could not fail on it.
    if (starts_other_kind(*value_loc_)) return false;
    return null_or_other();
  }

  // A well-formed true or false is left unread, as a null is: the next step
  // passes over it. Anything else goes through the parser's own reading.
  Result<bool> take_bool(std::string_view expected) override {
    bool value;
    if (plain_bool(value_loc_, value)) {
      unread_literal_ = value_loc_;
      return value;
    }
    return parsed_bool(expected);
  }

  Result<Number> take_number(std::string_view expected) override {
    auto number = value_.get_number();
    if (!number.error()) return convert(number.value_unsafe());
    if (!is(od::json_type::number)) return std::unexpected(invalid_type(expected));
    return number_fallback();
  }

  // Text without escapes is the text as written: given where it lies,
  // rather than copied into the parser's buffer first.
  Result<std::string_view> take_string(std::string_view expected) override {
    if (*value_loc_ == '"') {
      const std::string_view raw = raw_string_at_cursor();
      if (!has_backslash(raw)) {
        // Cannot fail: the value starts with a quote.
        (void)value_.get_raw_json_string();
        return raw;
      }
    }
    auto text = value_.get_string();
    if (!text.error()) return text.value_unsafe();
    if (!is(od::json_type::string)) return std::unexpected(invalid_type(expected));
    return std::unexpected(bad_string(value_loc_));
  }

  // Text without escapes is copied once, from the buffer into `out`; long
  // text with escapes is decoded straight into `out`. Short text with
  // escapes takes the path of `take_string`, so that `out` keeps its inline
  // storage.
  Result<void> take_string_into(std::string& out, std::string_view expected) override {
    return take_text_into(out, expected);
  }

  // `take_string_into`, inlined where this reader stores a text itself. Text
  // without escapes takes this step; everything else `take_other_text_into`,
  // kept out of line, so that this step saves no registers.
  [[gnu::always_inline]] Result<void> take_text_into(std::string& out, std::string_view expected) {
    if (*value_loc_ == '"') {
      const std::string_view raw = raw_string_at_cursor();
      if (!has_backslash(raw)) {
        // Cannot fail: the value starts with a quote.
        (void)value_.get_raw_json_string();
        assign_text(out, raw);
        return {};
      }
    }
    return take_other_text_into(out, expected);
  }

  // `take_string_into` for a text with escapes, or a value of another kind.
  [[gnu::noinline]] Result<void> take_other_text_into(std::string& out, std::string_view expected) {
    if (*value_loc_ == '"') {
      const std::string_view raw = raw_string_at_cursor();
      if (raw.size() >= kDecodeInPlace) {
        auto quoted = value_.get_raw_json_string();
        bool decoded = !quoted.error();
        if (decoded) {
          out.resize_and_overwrite(raw.size() + simdjson::SIMDJSON_PADDING,
                                   [&](char* to, std::size_t) {
                                     auto* dst = reinterpret_cast<std::uint8_t*>(to);
                                     auto text = parser_->unescape(quoted.value_unsafe(), dst);
                                     decoded = !text.error();
                                     return decoded ? text.value_unsafe().size() : std::size_t{0};
                                   });
        }
        if (!decoded) return std::unexpected(bad_string(value_loc_));
        escaped_into_ = &out;
        escaped_raw_ = raw;
        return {};
      }
      auto text = take_string(expected);
      if (!text) return std::unexpected(std::move(text.error()));
      assign_text(out, *text);
      escaped_into_ = &out;
      escaped_raw_ = raw;
      return {};
    }
    auto text = take_string(expected);
    if (!text) return std::unexpected(std::move(text.error()));
    assign_text(out, *text);
    return {};
  }

  // Identical bytes as written decode to identical text. `previous` holds
  // the text decoded from `escaped_raw_` when it is where that text went:
  // the record being read holds both, and what was decoded within it went
  // to live strings, none of which can share the address of another (the
  // mark is cleared on entering any array or object).
  Result<void> take_repeated_string_into(std::string& out, std::string_view expected,
                                         const std::string& previous) override {
    if (&previous == escaped_into_ && *value_loc_ == '"') {
      const std::string_view raw = raw_string_at_cursor();
      if (raw.size() == escaped_raw_.size() &&
          std::memcmp(raw.data(), escaped_raw_.data(), raw.size()) == 0) {
        // Cannot fail: the value starts with a quote.
        (void)value_.get_raw_json_string();
        out.assign(previous);
        return {};
      }
    }
    return take_string_into(out, expected);
  }

  Result<void> enter_array(std::string_view expected) override {
    return enter(expected, /*array=*/true, frames_, /*counted=*/true);
  }

  Result<void> enter_object(std::string_view expected) override {
    return enter(expected, /*array=*/false, frames_, /*counted=*/true);
  }

  Result<bool> next_element() override { return next_element_of(frames_, /*counted=*/true); }

  Result<std::optional<std::string_view>> next_key() override {
    auto key = next_key_of(frames_, /*counted=*/true);
    if (!key || !*key) return key;
    auto decoded = decode_key(**key);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return std::optional<std::string_view>(*decoded);
  }

  Result<std::optional<std::string_view>> next_key_as_written() override {
    return next_key_of(frames_, /*counted=*/true);
  }

  // A key without a backslash reads as written; the parser has checked its
  // characters when it indexed the text.
  Result<std::string_view> decode_key(std::string_view written) override {
    if (std::memchr(written.data(), '\\', written.size()) == nullptr) return written;
    key_text_.resize(written.size() + simdjson::SIMDJSON_PADDING);
    auto* dst = reinterpret_cast<std::uint8_t*>(key_text_.data());
    auto decoded = parser_->unescape(key_raw_, dst);
    if (decoded.error()) return std::unexpected(bad_string(key_loc_));
    return decoded.value_unsafe();
  }

  Result<void> read_members(const MemberTable& table, void* record, bool* seen,
                            std::size_t& seen_count) override;

  Result<void> skip() override;

  Result<void> end_array_form(std::size_t) override {
    auto more = next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    if (*value_loc_ == ']') return std::unexpected(syntax("trailing comma", value_loc_));
    return std::unexpected(syntax("trailing characters", value_loc_));
  }

  JsonError invalid_type(std::string_view expected) override;

  JsonError error(JsonError::Kind kind, std::string message) override {
    return JsonError(kind, std::move(message), position_of(last_consumed()));
  }

  JsonError duplicate_field(std::string_view key) override {
    return JsonError(JsonError::Kind::kDuplicateField, detail::duplicate_field_message(key),
                     position_of(string_end(key_loc_)));
  }

  JsonError not_a_variant() override { return syntax_at(value_loc_, Context::kValue); }

 private:
  // The start of the token the parser stands at; the added closing bracket
  // when the parser is past the end.
  const char* here() {
    auto location = doc_.current_location();
    if (location.error()) return buf_ + text_.size() + 1;
    return location.value_unsafe();
  }

  // The byte after a number or literal token that starts at `p`.
  const char* token_after(const char* p) const {
    const char* const end = buf_ + 1 + text_.size();
    while (p < end && !is_space(*p) && std::string_view(",:[]{}\"").find(*p) == std::string_view::npos) {
      ++p;
    }
    return p;
  }

  // Where reading stands. On-Demand leaves its cursor on a number it has
  // read, and `take_null_if_null` and `take_bool` leave their literal
  // unread; the cursor is then after that token. (A literal the cursor has
  // only reached is not passed.)
  const char* cursor() { return cursor_from(here()); }

  // The same, from where the parser stood (`here()` at that time), for the
  // error paths that need it only after the parser moved on.
  const char* cursor_from(const char* p) const {
    if (p == value_loc_ && (*p == '-' || (*p >= '0' && *p <= '9') || p == unread_literal_)) {
      p = token_after(p);
      while (p < buf_ + 1 + text_.size() && is_space(*p)) ++p;
    }
    return p;
  }

  // The last byte consumed: the end of the previous token.
  const char* last_consumed() {
    const char* p = cursor();
    while (p > buf_ + 1 && is_space(p[-1])) --p;
    return p > buf_ + 1 ? p - 1 : buf_ + 1;
  }

  bool at_text_end(const char* p) const { return p >= buf_ + 1 + text_.size(); }

  // The position of byte `p` of the buffer in the text.
  Position position_of(const char* p) const {
    if (at_text_end(p)) return end_position();
    return detail::position_in(text_, p < buf_ + 1 ? 0 : static_cast<std::size_t>(p - buf_ - 1));
  }

  Position end_position() const { return detail::end_of(text_); }

  JsonError syntax(std::string message, const char* p) const {
    return JsonError(JsonError::Kind::kSyntax, std::move(message), position_of(p));
  }

  JsonError eof(std::string message) const {
    return JsonError(JsonError::Kind::kEof, std::move(message), end_position());
  }

  // The byte before `p` that is not white space (0 at the start).
  char previous_char(const char* p) const {
    while (p > buf_ + 1 && is_space(p[-1])) --p;
    return p > buf_ + 1 ? p[-1] : '\0';
  }

  // The syntax error for the token at `p`, met while expecting `context`.
  JsonError syntax_at(const char* p, Context context) const {
    if (at_text_end(p)) {
      switch (context) {
        case Context::kValue: return eof("EOF while parsing a value");
        case Context::kArraySeparator: return eof("EOF while parsing a list");
        default: return eof("EOF while parsing an object");
      }
    }
    switch (context) {
      case Context::kValue:
        if ((*p == ']' || *p == '}') && previous_char(p) == ',') return syntax("trailing comma", p);
        return syntax("expected value", p);
      case Context::kArraySeparator: return syntax("expected `,` or `]`", p);
      case Context::kObjectSeparator: return syntax("expected `,` or `}`", p);
      case Context::kKey:
        if (*p == '}' && previous_char(p) == ',') return syntax("trailing comma", p);
        return syntax("key must be a string", p);
      case Context::kColon: return syntax("expected `:`", p);
    }
    return syntax("expected value", p);
  }

  // The closing quote of the string that starts at `p` (or the text's end).
  const char* string_end(const char* p) const {
    const char* const end = buf_ + 1 + text_.size();
    for (++p; p < end; ++p) {
      if (*p == '\\') {
        ++p;
      } else if (*p == '"') {
        return p;
      }
    }
    return end;
  }

  // The error for a string the parser refused: its first bad escape.
  JsonError bad_string(const char* p) const {
    const char* const end = string_end(p);
    auto hex = [](const char* h) {
      int v = 0;
      for (int i = 0; i < 4; ++i) {
        const char c = h[i];
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return -1;
        v = v * 16 + d;
      }
      return v;
    };
    for (const char* q = p + 1; q < end; ++q) {
      if (*q != '\\') continue;
      const char e = q[1];
      if (e != 'u') {
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return syntax("invalid escape", q + 1);
        }
        ++q;
        continue;
      }
      const int unit = end - q >= 6 ? hex(q + 2) : -1;
      if (unit < 0) return syntax("invalid escape", q + 1);
      if (unit >= 0xDC00 && unit <= 0xDFFF) return syntax("invalid unicode code point", q + 5);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const bool low = end - q >= 12 && q[6] == '\\' && q[7] == 'u' && hex(q + 8) >= 0xDC00 &&
                         hex(q + 8) <= 0xDFFF;
        if (!low) return syntax("lone leading surrogate in hex escape", q + 5);
        q += 6;
      }
      q += 5;
    }
    return syntax("invalid escape", p);
  }

  // The characters between the quotes of the string value at the cursor, as
  // written (escapes undecoded). The closing quote is the last byte before
  // the next token that is not white space; the parser has checked the
  // string's extent and characters when it indexed the text.
  std::string_view raw_string_at_cursor() { return quoted_text(value_.raw_json_token()); }

  // `take_bool` for a value other than a well-formed true or false.
  [[gnu::noinline]] Result<bool> parsed_bool(std::string_view expected) {
    auto value = value_.get_bool();
    if (!value.error()) return value.value_unsafe();
    return std::unexpected(wrong_scalar(expected));
  }

  // `take_null_if_null` for a value other than a well-formed null. A value
  // that starts with `n` is of the null kind to the parser, so the kind needs
  // no separate look.
  [[gnu::noinline]] Result<bool> null_or_other() {
    if (*value_loc_ != 'n') {
      auto kind = peek();
      if (!kind) return std::unexpected(std::move(kind.error()));
      return false;
    }
    if (auto taken = take_null("null"); !taken) return std::unexpected(std::move(taken.error()));
    return true;
  }

  // A literal that starts like true, false or null but is not one.
  JsonError malformed_literal() const { return syntax("expected ident", value_loc_); }

  // Whether the value at the cursor starts like a value of `type`.
  bool is(od::json_type type) {
    auto found = value_.type();
    return !found.error() && found.value_unsafe() == type;
  }

  // The error for a true/false read that failed: a malformed literal, or a
  // value of another kind.
  JsonError wrong_scalar(std::string_view expected) {
    if (is(od::json_type::boolean)) return malformed_literal();
    return invalid_type(expected);
  }

  // The number at the cursor, which `number` was read from.
  Number convert(od::number number) const {
    switch (number.get_number_type()) {
      case od::number_type::signed_integer: {
        const std::int64_t i = number.get_int64();
        return i >= 0 ? Number::of_unsigned(static_cast<std::uint64_t>(i)) : Number::of_signed(i);
      }
      case od::number_type::unsigned_integer: return Number::of_unsigned(number.get_uint64());
      case od::number_type::floating_point_number: break;
    }
    // The On-Demand number reader gives 0 for a decimal of more than 19
    // significant digits (0.12345678901234567890 read as 0), so the token is
    // converted again; both conversions round correctly where the first one
    // works.
    double value = number.get_double();
    std::from_chars(value_loc_, token_after(value_loc_), value);
    return Number::of_float(value);
  }

  // The parser refuses whole numbers beyond 64 bits and numbers beyond the
  // double range. The first are read as doubles, as every JSON number that
  // is not a 64-bit integer; the second fail. Anything else is malformed.
  Result<Number> number_fallback() {
    const char* p = value_loc_;
    const char* const end = buf_ + 1 + text_.size();
    const char* q = p;
    auto digits = [&] {
      const char* start = q;
      while (q < end && *q >= '0' && *q <= '9') ++q;
      return q > start;
    };
    bool ok = true;
    if (q < end && *q == '-') ++q;
    if (q < end && *q == '0') {
      ++q;
    } else {
      ok = digits();
    }
    if (ok && q < end && *q == '.') {
      ++q;
      ok = digits();
    }
    if (ok && q < end && (*q == 'e' || *q == 'E')) {
      ++q;
      if (q < end && (*q == '+' || *q == '-')) ++q;
      ok = digits();
    }
    if (!ok) return std::unexpected(syntax("invalid number", q < end ? q : end - 1));
    const double value = std::strtod(std::string(p, q).c_str(), nullptr);
    if (!std::isfinite(value)) return std::unexpected(syntax("number out of range", q - 1));
    // The token must end here; the parser checks what follows.
    if (q < end && !is_space(*q) && std::string_view(",]}").find(*q) == std::string_view::npos) {
      return std::unexpected(syntax("invalid number", q));
    }
    return Number::of_float(value);
  }

  // A description of the value at the cursor for an invalid-type error, or
  // the syntax error that reading it met.
  Result<std::string> describe();

  Result<void> enter(std::string_view expected, bool array, std::vector<Frame>& frames, bool counted);
  Result<bool> next_element_of(std::vector<Frame>& frames, bool counted);
  // Inlined into each caller: the key step of every record runs through it.
  [[gnu::always_inline]] inline Result<std::optional<std::string_view>> next_key_of(
      std::vector<Frame>& frames, bool counted);
  // The parser's own key step, for every place `next_member_key` does not
  // take: kept out of line, so that the step most keys take saves no
  // registers for it.
  [[gnu::noinline]] Result<std::optional<std::string_view>> next_key_by_parser(std::vector<Frame>& frames,
                                                                               bool counted);
  // The error for an object member the parser refused: a missing separator,
  // key or colon. `before` is where the parser stood before the step,
  // `advanced` whether the step passed a previous member.
  // `before` is a token of the parser's, as `Document::token` gives it.
  [[gnu::cold, gnu::noinline]] JsonError field_error(od::token_position before, bool advanced) const;
  // Reads the members that come next for as long as each is written as the
  // writer stores it: the key of the next field from `first` on, exactly,
  // and a value its field's form reads without the parser (a short text
  // without escapes, true, false, a whole number as the writer writes it, or
  // null for a field that takes null as none).
  // Gives how many it read, each stored and marked seen exactly as the
  // one-by-one step would have; the cursor is then left as that step leaves
  // it after the last of them. Anything else (another key, another value or
  // form, anything malformed) ends the run untouched, for the one-by-one step
  // to read or report as it would without it. `key` is where the next
  // member's key stands (`next_member_key`); only keys in table order so far
  // may start a run, so every field from `first` on is still unseen.
  std::size_t take_plain_members(const MemberTable& table, void* record, bool* seen, std::size_t first,
                                 od::token_position key);
  // How many members from `key` on are the stored null members of the
  // `run` fields from `first` on (see json::MemberTable), each written
  // whole, comma included, as the writer writes it.
  std::size_t stored_null_members(const MemberTable& table, std::size_t first, std::size_t run,
                                  od::token_position key) const;
  // Empties the `count` members of `record` from field `first` on, all of
  // one null run, and marks them seen: texts and true/false here, the rest
  // through the table.
  void reset_null_members(const MemberTable& table, void* record, bool* seen, std::size_t first,
                          std::size_t count);
  // Reads field `index` of `record` at the cursor, as its codec would.
  Result<void> read_member(const MemberTable& table, void* record, std::size_t index);

  // Where the key of the object's next member stands, when the parser is at
  // one of the places it stops between members: the separator after a
  // consumed value, a literal `take_null_if_null` or `take_bool` left
  // unread before its separator, or the first key of an object just entered.
  // None anywhere else (the object's end, a value left unread, a malformed
  // separator): the parser's own step goes on from there, and reports what
  // it finds.
  // The parser has indexed every token, so that these steps read its index
  // rather than the text: a comma, the key's string, a colon and the value
  // are four tokens in a row.
  od::token_position next_member_key(const Frame& frame) {
    od::json_iterator& it = doc_.iterator();
    od::token_position at = it.position();
    const std::int32_t depth = it.depth();
    if (!frame.started) return depth == frame.depth ? at : nullptr;
    if (depth != frame.depth) {
      if (depth != frame.depth + 1 || buf_ + *at != unread_literal_ ||
          unread_literal_ != value_loc_) {
        return nullptr;
      }
      ++at;
    }
    return buf_[*at] == ',' ? at + 1 : nullptr;
  }

  // Moves the parser to the member's value at `value`, as its own step over
  // the separator, the key and the colon leaves it.
  void enter_member(Frame& frame, od::token_position value) {
    od::json_iterator& it = doc_.iterator();
    if (it.depth() != frame.depth) it.ascend_to(frame.depth);
    it.reenter_child(value, frame.depth + 1);
    frame.started = true;
  }

  // Whether the member at `key` (`next_member_key`) is a string followed by
  // a colon, a key the key step takes as `enter_key_at` does.
  bool key_at(od::token_position key) const {
    return key && buf_[*key] == '"' && buf_[key[1]] == ':';
  }

  // Whether the member at `key` (`next_member_key`, known to be `key_at`)
  // has the key `name`, a field's name: a name holds neither quote nor
  // backslash, so the key is that name when its text starts with the
  // name's bytes and closes right after.
  bool key_at_is_name(od::token_position key, std::string_view name) const {
    const char* const text = buf_ + *key + 1;
    return starts_with_name(text, name) && text[name.size()] == '"';
  }

  // Moves the parser past the key at `key` (`key_at`) to its member's value,
  // as the key step does.
  void enter_key_at(Frame& frame, od::token_position key) {
    enter_member(frame, key + 2);
    key_loc_ = buf_ + *key;
    key_raw_ = od::raw_json_string(reinterpret_cast<const std::uint8_t*>(key_loc_ + 1));
    value_ = ValueAt(doc_.iterator(), frame.depth + 1, key + 2);
    value_loc_ = buf_ + key[2];
  }

  // The characters of the key at `key` as written: they end at the quote
  // before the colon before the value at `value_loc_`.
  std::string_view key_as_written(const char* key) const {
    const char* close = value_loc_ - 1;
    while (is_gap(*close)) --close;
    --close;
    while (is_gap(*close)) --close;
    return std::string_view(key + 1, static_cast<std::size_t>(close - key - 1));
  }

  // Reads a scalar to check it, or enters a container onto `skipping_`.
  Result<void> skip_value();

  std::string_view text_;
  const char* buf_;
  od::parser* parser_ = nullptr;
  Document doc_;
  od::value value_;
  const char* value_loc_ = nullptr;
  const char* key_loc_ = nullptr;
  // The last literal `take_null_if_null` or `take_bool` left unread.
  const char* unread_literal_ = nullptr;
  od::raw_json_string key_raw_;  // the key at key_loc_, for decode_key
  std::string key_text_;         // where decode_key writes
  // The string take_string_into last decoded escapes into, and its text as
  // written (see take_repeated_string_into).
  const std::string* escaped_into_ = nullptr;
  std::string_view escaped_raw_;
  int allowance_ = detail::kNestingAllowance;
  std::vector<Frame>& frames_;
  std::vector<Frame>& skipping_;
};

Result<void> TextReader::run(od::parser& parser, std::size_t capacity,
                             detail::FunctionRef<Result<void>(Reader&)> read, od::document* kept) {
  parser_ = &parser;
  if (kept != nullptr) {
    doc_ = std::move(*kept);
    doc_.rewind();
  } else {
    auto document = parser.iterate(buf_, text_.size() + 2, capacity);
    if (document.error()) return std::unexpected(detail::locate_text_error(text_));
    doc_ = std::move(document.value_unsafe());
  }
  auto root = doc_.get_array();
  if (root.error()) return std::unexpected(detail::locate_text_error(text_));
  auto begin = root.value_unsafe().begin();
  if (begin.error()) return std::unexpected(detail::locate_text_error(text_));
  od::array_iterator it = begin.value_unsafe();
  value_loc_ = here();
  if (!(it != od::array_iterator{})) {
    // The text's own closing bracket ended the added array at once.
    const char* first = buf_ + 1;
    while (is_space(*first)) ++first;
    return std::unexpected(syntax("expected value", first));
  }
  auto first = *it;
  if (first.error()) return std::unexpected(syntax_at(value_loc_, Context::kValue));
  value_ = first.value_unsafe();
  if (auto status = read(*this); !status) return status;
  const char* after = cursor();
  if (!at_text_end(after)) return std::unexpected(syntax("trailing characters", after));
  return {};
}

Result<void> TextReader::enter(std::string_view expected, bool array, std::vector<Frame>& frames,
                               bool counted) {
  auto type = value_.type();
  if (type.error()) return std::unexpected(syntax_at(value_loc_, Context::kValue));
  if (type.value_unsafe() != (array ? od::json_type::array : od::json_type::object)) {
    return std::unexpected(invalid_type(expected));
  }
  escaped_into_ = nullptr;
  if (counted && --allowance_ == 0) {
    return std::unexpected(syntax(std::string(detail::kRecursionLimitMessage), value_loc_));
  }
  Frame frame{array, false, doc_.iterator().depth(), {}, {}};
  if (array) {
    auto begin = value_.get_array().begin();
    if (begin.error()) return std::unexpected(syntax_at(here(), Context::kValue));
    frame.array_it = begin.value_unsafe();
  } else {
    auto begin = value_.get_object().begin();
    if (begin.error()) return std::unexpected(syntax_at(here(), Context::kKey));
    frame.object_it = begin.value_unsafe();
  }
  frames.push_back(frame);
  return {};
}

Result<bool> TextReader::next_element_of(std::vector<Frame>& frames, bool counted) {
  Frame& frame = frames.back();
  const char* separator = cursor();
  if (frame.started) {
    ++frame.array_it;
  } else {
    frame.started = true;
    // An empty array was closed when it was entered, by the bracket after
    // its opening one.
    separator = value_loc_ + 1;
    while (separator < buf_ + 1 + text_.size() && is_space(*separator)) ++separator;
  }
  if (!(frame.array_it != od::array_iterator{})) {
    // The added bracket closed the array: the text ended inside it.
    if (at_text_end(separator)) return std::unexpected(eof("EOF while parsing a list"));
    frames.pop_back();
    if (counted) ++allowance_;
    return false;
  }
  auto element = *frame.array_it;
  if (element.error()) return std::unexpected(syntax_at(separator, Context::kArraySeparator));
  value_ = element.value_unsafe();
  value_loc_ = here();
  return true;
}

Result<std::optional<std::string_view>> TextReader::next_key_of(std::vector<Frame>& frames,
                                                                 bool counted) {
  Frame& frame = frames.back();
  if (const od::token_position at = next_member_key(frame)) {
    const char* const key = buf_ + *at;
    if (*key == '"' && buf_[at[1]] == ':') {
      enter_key_at(frame, at);
      return std::optional<std::string_view>(key_as_written(key));
    }
  }
  return next_key_by_parser(frames, counted);
}

Result<std::optional<std::string_view>> TextReader::next_key_by_parser(std::vector<Frame>& frames,
                                                                        bool counted) {
  Frame& frame = frames.back();
  // Only an error needs where the previous value ended; finding it past a
  // number costs a scan that most keys would pay for nothing, and even the
  // byte the parser stands at costs more than keeping its token.
  const od::token_position before = doc_.token();
  const bool advanced = frame.started;
  if (advanced) {
    ++frame.object_it;
  } else {
    frame.started = true;
  }
  if (!(frame.object_it != od::object_iterator{})) {
    frames.pop_back();
    if (counted) ++allowance_;
    return std::optional<std::string_view>();
  }
  auto field = *frame.object_it;
  if (field.error()) [[unlikely]]
    return std::unexpected(field_error(before, advanced));
  key_raw_ = field.value_unsafe().key();
  const char* const key = key_raw_.raw() - 1;
  key_loc_ = key;
  // Taken by move: a copy went through the stack, and its one wide load could
  // not be forwarded from the narrower stores just made there, which stalled
  // every key step.
  value_ = std::move(field.value_unsafe()).value();
  value_loc_ = value_.raw_json_token().data();
  return std::optional<std::string_view>(key_as_written(key));
}

// The parser has indexed every token: a member `"key":"text"` is the
// string of its key, the colon and the value's token, and a comma or a
// closing brace follows, so the members of a record stored as the writer
// stores it are four tokens each. Walking them directly spares the parser's
// steps for each member; the parser is brought to where its own steps would
// have left it only once, after the last member taken. What ends the run is
// left where it is, so that the parser's own step meets it (and reports it,
// when it is malformed) as it would have without the run.
std::size_t TextReader::stored_null_members(const MemberTable& table, std::size_t first, std::size_t run,
                                            od::token_position key) const {
  const char* const stored = table.run_text + table.run_at[first];
  const char* const text = buf_ + *key;
  const char* const buffer_end = buf_ + text_.size() + 2 + simdjson::SIMDJSON_PADDING;
  const std::size_t same = common_prefix(
      text, stored,
      std::min<std::size_t>(table.run_at[first + run] - table.run_at[first],
                            static_cast<std::size_t>(buffer_end - text)));
  // The members held whole: those whose stored text ends within `same`
  // bytes, found among the run's ends by halving rather than one by one
  // (a run of an image host is twenty members long).
  const std::uint32_t* const ends = table.run_at + first + 1;
  return static_cast<std::size_t>(std::upper_bound(ends, ends + run, table.run_at[first] + same) - ends);
}

std::size_t TextReader::take_plain_members(const MemberTable& table, void* record, bool* seen,
                                           std::size_t first, od::token_position key) {
  std::size_t field = first;
  od::token_position last = nullptr;  // the key of the last member taken
  // What its value left: a literal unread, a number, a text.
  enum class Left { kLiteral, kNumber, kText } last_left = Left::kText;
  char* const base = static_cast<char*>(record);
  while (field < table.fields && key_at(key) && key_at_is_name(key, table.names[field])) {
    const char* const value = buf_ + key[2];
    if (table.null_run[field] != 0 && is_null_token(value)) {
      // A run of nulls, as the writer stores them, taken whole.
      std::size_t count = 1;
      if (table.null_run[field] > 1) {
        count = std::max<std::size_t>(1, stored_null_members(table, field, table.null_run[field], key));
      }
      reset_null_members(table, record, seen, field, count);
      field += count;
      key += 4 * (count - 1);
      last = key;
      last_left = Left::kLiteral;
      // Every member but the last was written whole, comma included.
      if (buf_[key[3]] != ',') break;
      key += 4;
      continue;
    }
    char* const member = base + table.offsets[field];
    Left left = Left::kText;
    switch (table.forms[field]) {
      case MemberForm::kText:
      case MemberForm::kOptionalText: {
        if (*value != '"') goto done;
        const std::string_view raw =
            quoted_text(std::string_view(value, static_cast<std::size_t>(buf_ + key[3] - value)));
        // A long text is left to the one-by-one step, which looks for its
        // escapes once: most long texts have some.
        if (raw.size() > kShortText || has_backslash(raw)) goto done;
        std::string& out = table.forms[field] == MemberForm::kText
                               ? *reinterpret_cast<std::string*>(member)
                               : reinterpret_cast<std::optional<std::string>*>(member)->emplace();
        assign_text(out, raw);
        break;
      }
      case MemberForm::kBool:
      case MemberForm::kOptionalBool: {
        bool truth;
        if (!plain_bool(value, truth)) goto done;
        if (table.forms[field] == MemberForm::kBool) {
          *reinterpret_cast<bool*>(member) = truth;
        } else {
          reinterpret_cast<std::optional<bool>*>(member)->emplace(truth);
        }
        left = Left::kLiteral;
        break;
      }
      case MemberForm::kOther:
        goto done;
      default:
        if (!take_whole_member(table.forms[field], value, member)) goto done;
        left = Left::kNumber;
        break;
    }
    seen[field] = true;
    ++field;
    last = key;
    last_left = left;
    if (buf_[key[3]] != ',') break;
    key += 4;
  }
done:
  if (last == nullptr) return 0;
  // As the one-by-one step leaves it after the last member taken: at its
  // literal, unread, or past its number or its text.
  Frame& frame = frames_.back();
  if (last_left == Left::kLiteral) {
    enter_member(frame, last + 2);
    key_loc_ = buf_ + *last;
    key_raw_ = od::raw_json_string(reinterpret_cast<const std::uint8_t*>(key_loc_ + 1));
    value_loc_ = buf_ + last[2];
    unread_literal_ = value_loc_;
  } else if (last_left == Left::kNumber) {
    enter_key_at(frame, last);
    // Cannot fail: the value is a whole number as written above.
    [[maybe_unused]] const auto consumed = value_.get_number();
  } else {
    enter_key_at(frame, last);
    // Cannot fail: the value starts with a quote.
    (void)value_.get_raw_json_string();
  }
  return field - first;
}

// Whether `take_plain_members` may take field `i`: a form it stores
// itself, or a field that takes null as none.
bool walks(const MemberTable& table, std::size_t i) {
  return table.forms[i] != MemberForm::kOther || table.null_run[i] != 0;
}

// The loop of `Reader::read_members`, with this reader's own steps.
Result<void> TextReader::read_members(const MemberTable& table, void* record, bool* seen,
                                      std::size_t& seen_count) {
  std::size_t expected = 0;
  // Whether the keys so far were the fields in table order (unknown keys
  // aside): then every field from `expected` on is still unseen, and a run
  // of nulls for them is taken in one step.
  bool in_order = true;
  for (;;) {
    // Inside the object read here: its frame is the last one.
    Frame& frame = frames_.back();
    od::token_position at = next_member_key(frame);
    bool at_key = key_at(at);
    // The walk pays for itself from two members on: a lone member between
    // others of forms it does not take reads as quickly one by one.
    if (in_order && at_key && expected + 1 < table.fields && walks(table, expected) &&
        walks(table, expected + 1)) {
      const std::size_t taken = take_plain_members(table, record, seen, expected, at);
      if (taken != 0) {
        seen_count += taken;
        expected += taken;
        at = next_member_key(frame);
        at_key = key_at(at);
      }
    }
    std::size_t index = expected;
    if (!(at_key && expected < table.fields && key_at_is_name(at, table.names[expected]))) {
      auto key = next_key_of(frames_, /*counted=*/true);
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) return {};
      const std::string_view written = **key;
      auto found = unescaped_field(*this, table, written, table.find(written, expected));
      if (!found) return std::unexpected(std::move(found.error()));
      index = *found;
      if (index == table.fields) {
        if (auto skipped = skip(); !skipped) return skipped;
        continue;
      }
    } else {
      // The key the stored record holds next: its extent is the name's, so
      // the key step's search for where it ends is spared.
      enter_key_at(frame, at);
    }
    if (seen[index]) return std::unexpected(duplicate_field(table.names[index]));
    seen[index] = true;
    ++seen_count;
    in_order = in_order && index == expected;
    expected = index + 1;
    if (auto read = read_member(table, record, index); !read) return read;
  }
}

void TextReader::reset_null_members(const MemberTable& table, void* record, bool* seen,
                                    std::size_t first, std::size_t count) {
  // A call through the table for each member cost more than emptying it.
  std::fill_n(seen + first, count, true);
  for (std::size_t i = first; i < first + count; ++i) {
    char* const member = static_cast<char*>(record) + table.offsets[i];
    switch (table.forms[i]) {
      case MemberForm::kOptionalText:
        reinterpret_cast<std::optional<std::string>*>(member)->reset();
        break;
      case MemberForm::kOptionalBool:
        reinterpret_cast<std::optional<bool>*>(member)->reset();
        break;
      default:
        table.reset_nulls(record, seen, i, 1);
        break;
    }
  }
}

Result<void> TextReader::read_member(const MemberTable& table, void* record, std::size_t index) {
  char* const member = static_cast<char*>(record) + table.offsets[index];
  switch (table.forms[index]) {
    case MemberForm::kText:
      return take_text_into(*reinterpret_cast<std::string*>(member), "a string");
    case MemberForm::kOptionalText: {
      auto& out = *reinterpret_cast<std::optional<std::string>*>(member);
      auto was_null = take_null_if_null();
      if (!was_null) return std::unexpected(std::move(was_null.error()));
      if (*was_null) {
        out.reset();
        return {};
      }
      return take_text_into(out.emplace(), "a string");
    }
    case MemberForm::kBool: {
      auto value = take_bool("a boolean");
      if (!value) return std::unexpected(std::move(value.error()));
      *reinterpret_cast<bool*>(member) = *value;
      return {};
    }
    case MemberForm::kOptionalBool: {
      auto& out = *reinterpret_cast<std::optional<bool>*>(member);
      auto was_null = take_null_if_null();
      if (!was_null) return std::unexpected(std::move(was_null.error()));
      if (*was_null) {
        out.reset();
        return {};
      }
      bool& inner = out.emplace();
      auto value = take_bool("a boolean");
      if (!value) return std::unexpected(std::move(value.error()));
      inner = *value;
      return {};
    }
    default: break;
  }
  return table.readers[index](*this, record);
}

JsonError TextReader::field_error(od::token_position token, bool advanced) const {
  const char* const end = buf_ + 1 + text_.size();
  // As `here()` gave it before the step. The parser stood inside an object
  // and so at a structural character: the added closing bracket, the last
  // one, is consumed only by failing or by closing an array, and an array
  // the added bracket closes fails the read at once.
  const char* const before = buf_ + *token;
  const char* key = before;
  if (advanced) {
    const char* const separator = cursor_from(before);
    if (*separator != ',') return syntax_at(separator, Context::kObjectSeparator);
    // The token after a comma starts at the first byte that is not white space.
    key = separator + 1;
    while (key < end && is_space(*key)) ++key;
  }
  if (*key != '"' || at_text_end(key)) return syntax_at(key, Context::kKey);
  const char* colon = string_end(key) + 1;
  while (colon < end && is_space(*colon)) ++colon;
  return syntax_at(colon, Context::kColon);
}

Result<void> TextReader::skip_value() {
  auto type = value_.type();
  if (type.error()) return std::unexpected(syntax_at(value_loc_, Context::kValue));
  switch (type.value_unsafe()) {
    case od::json_type::array: return enter({}, true, skipping_, false);
    case od::json_type::object: return enter({}, false, skipping_, false);
    case od::json_type::number: {
      auto number = take_number({});
      if (!number) return std::unexpected(std::move(number.error()));
      return {};
    }
    case od::json_type::string: {
      auto text = take_string({});
      if (!text) return std::unexpected(std::move(text.error()));
      return {};
    }
    case od::json_type::boolean: {
      auto value = take_bool({});
      if (!value) return std::unexpected(std::move(value.error()));
      return {};
    }
    case od::json_type::null: return take_null({});
  }
  return {};
}

Result<void> TextReader::skip() {
  skipping_.clear();
  if (auto first = skip_value(); !first) return first;
  // Iterative, so that any depth of nesting is skipped without recursion.
  while (!skipping_.empty()) {
    if (skipping_.back().is_array) {
      auto more = next_element_of(skipping_, false);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) continue;
    } else {
      auto key = next_key_of(skipping_, false);
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) continue;
      // A skipped key must be well formed all the same.
      if (auto decoded = decode_key(**key); !decoded)
        return std::unexpected(std::move(decoded.error()));
    }
    if (auto next = skip_value(); !next) return next;
  }
  return {};
}

Result<std::string> TextReader::describe() {
  auto type = value_.type();
  if (type.error()) return std::unexpected(syntax_at(value_loc_, Context::kValue));
  switch (type.value_unsafe()) {
    case od::json_type::array: return std::string(detail::kFoundArray);
    case od::json_type::object: return std::string(detail::kFoundObject);
    case od::json_type::null: {
      auto is_null = value_.is_null();
      if (is_null.error() || !is_null.value_unsafe()) return std::unexpected(malformed_literal());
      return std::string(detail::kFoundNull);
    }
    case od::json_type::boolean: {
      auto value = value_.get_bool();
      if (value.error()) return std::unexpected(malformed_literal());
      return detail::found_bool(value.value_unsafe());
    }
    case od::json_type::number: {
      auto number = value_.get_number();
      if (!number.error()) return detail::found_number(convert(number.value_unsafe()));
      auto fallback = number_fallback();
      if (!fallback) return std::unexpected(std::move(fallback.error()));
      return detail::found_number(*fallback);
    }
    case od::json_type::string: {
      auto text = value_.get_string();
      if (text.error()) return std::unexpected(bad_string(value_loc_));
      return detail::found_string(text.value_unsafe());
    }
  }
  return std::string(detail::kFoundNull);
}

JsonError TextReader::invalid_type(std::string_view expected) {
  const char* at = value_loc_;
  const bool container = *at == '[' || *at == '{';
  auto found = describe();
  if (!found) return std::move(found.error());
  // A scalar was read to name it; a container was not entered.
  return JsonError(JsonError::Kind::kInvalidType, detail::invalid_type_message(*found, expected),
                   position_of(container ? at : last_consumed()));
}

// The parser of the calling thread, and the padded buffer it reads from.
struct ThreadParser {
  od::parser parser;
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
  FrameStacks stacks;
  bool busy = false;
};

static_assert(PaddedText::kPadding >= simdjson::SIMDJSON_PADDING);

// Lays out `size` bytes at `buffer` + 1 as the reader reads them: "[" before,
// "]" and the padding after.
void lay_out(char* buffer, std::size_t size, std::size_t padding) {
  buffer[0] = '[';
  buffer[size + 1] = ']';
  std::memset(buffer + size + 2, ' ', padding);
}

// Reads from `buffer`, laid out around `text` and `capacity` bytes long.
// Inlined, like the two steps below, into the entry points: each call
// between them cost as much as a small record's field.
[[gnu::always_inline]] inline Result<void> read_laid_out(ThreadParser& state, std::string_view text, const char* buffer,
                           std::size_t capacity, detail::FunctionRef<Result<void>(Reader&)> read) {
  TextReader reader(text, buffer, state.stacks);
  return reader.run(state.parser, capacity, read);
}

[[gnu::always_inline]] inline Result<void> read_copy(ThreadParser& state, std::string_view text,
                       detail::FunctionRef<Result<void>(Reader&)> read) {
  const std::size_t needed = text.size() + 2 + simdjson::SIMDJSON_PADDING;
  if (state.capacity < needed) {
    state.capacity = std::max(needed, state.capacity * 2);
    // Not zeroed first: the text is copied over it at once, and zeroing a
    // large text's buffer cost as much as a tenth of reading it.
    state.buffer = std::make_unique_for_overwrite<char[]>(state.capacity);
  }
  char* buffer = state.buffer.get();
  std::memcpy(buffer + 1, text.data(), text.size());
  lay_out(buffer, text.size(), simdjson::SIMDJSON_PADDING);
  return read_laid_out(state, text, buffer, state.capacity, read);
}

// Nothing but white space: the end of input where a value was expected.
bool blank(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size() && is_space(text[first])) ++first;
  return first == text.size();
}

// The work `detail::after_read` keeps for the end of the thread's outermost
// read.
struct AfterRead {
  static constexpr std::size_t kMost = 8;
  bool reading = false;
  std::size_t count = 0;
  std::array<void (*)(), kMost> work{};

  void add(void (*one)()) {
    if (!reading) {
      one();
      return;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (work[i] == one) return;
    }
    if (count == kMost) {
      one();
      return;
    }
    work[count++] = one;
  }
  void run() {
    reading = false;
    // Each taken off before it runs, the last asked for first.
    while (count != 0) work[--count]();
  }
};
thread_local AfterRead thread_after_read;

ThreadParser& thread_parser() {
  thread_local ThreadParser state;
  return state;
}

// Runs `read_with(ThreadParser&)` on the thread's parser, or on one of its
// own for a reader called from inside another one's field (or a huge text).
template <class ReadWith>
[[gnu::always_inline]] inline Result<void> on_a_parser(std::string_view text, ReadWith&& read_with) {
  if (blank(text)) {
    return std::unexpected(
        JsonError(JsonError::Kind::kEof, "EOF while parsing a value", detail::end_of(text)));
  }
  ThreadParser& thread_state = thread_parser();
  if (thread_state.busy || text.size() > kLargeText) {
    ThreadParser own;
    return read_with(own);
  }
  struct Busy {
    explicit Busy(ThreadParser& state) : state_(state) {
      state_.busy = true;
      thread_after_read.reading = true;
    }
    ~Busy() {
      state_.busy = false;
      thread_after_read.run();
      // A thread keeps the room of small texts only: what a large one took
      // (its copy and the parser's index of it, several times its size) is
      // given back with the read, or every thread that ever read one, a
      // refused request's body among them, would hold it for good.
      if (state_.capacity > kKeptText || state_.parser.capacity() > kKeptText) {
        state_.buffer.reset();
        state_.capacity = 0;
        state_.parser = od::parser();
      }
    }
    ThreadParser& state_;
  } busy(thread_state);
  return read_with(thread_state);
}

}  // namespace

PaddedText::PaddedText(std::string_view text)
    : buffer_(std::make_unique_for_overwrite<char[]>(text.size() + 2 + kPadding)),
      size_(text.size()),
      room_(text.size()) {
  if (!text.empty()) std::memcpy(buffer_.get() + 1, text.data(), text.size());
  lay_out(buffer_.get(), size_, kPadding);
}

PaddedText PaddedText::with_room(std::size_t capacity) {
  PaddedText text;
  if (capacity == 0) return text;
  text.buffer_ = std::make_unique_for_overwrite<char[]>(capacity + 2 + kPadding);
  text.room_ = capacity;
  lay_out(text.buffer_.get(), 0, kPadding);
  return text;
}

void PaddedText::append(std::string_view piece) {
  if (piece.empty()) return;
  if (piece.size() > room_ - size_) {
    const std::size_t room = std::max(size_ + piece.size(), 2 * room_);
    auto grown = std::make_unique_for_overwrite<char[]>(room + 2 + kPadding);
    std::memcpy(grown.get(), buffer_.get(), size_ + 1);
    buffer_ = std::move(grown);
    room_ = room;
  }
  std::memcpy(buffer_.get() + 1 + size_, piece.data(), piece.size());
  size_ += piece.size();
  // Laid out after every piece, so that the text reads at any point.
  lay_out(buffer_.get(), size_, kPadding);
}

namespace {

// The parse of a large text kept by a `SharedParse` for the next read of
// that text: the parser, with its index of the text's tokens, and its
// document.
struct KeptParse {
  bool wanted = false;
  // Whether a read was made from a kept parse: later ones parse as ever.
  bool shared = false;
  const char* buffer = nullptr;
  std::size_t size = 0;
  std::unique_ptr<ThreadParser> state;
  od::document doc;

  void drop() {
    state.reset();
    doc = od::document();
    buffer = nullptr;
    size = 0;
  }
};
thread_local KeptParse kept_parse;

// A read of `text` under a `SharedParse`: from the kept parse when it is
// this text's, else with a parser kept when the read succeeds.
Result<void> read_sharing(const PaddedText& text, detail::FunctionRef<Result<void>(Reader&)> read) {
  if (blank(text.view())) {
    return std::unexpected(JsonError(JsonError::Kind::kEof, "EOF while parsing a value", detail::end_of(text.view())));
  }
  KeptParse& kept = kept_parse;
  const std::size_t capacity = text.size() + 2 + PaddedText::kPadding;
  if (kept.state && kept.buffer == text.laid_out() && kept.size == text.size()) {
    // The second read: from the first one's parse, which then goes.
    std::unique_ptr<ThreadParser> state = std::move(kept.state);
    od::document doc = std::move(kept.doc);
    kept.drop();
    kept.shared = true;
    TextReader reader(text.view(), text.laid_out(), state->stacks);
    return reader.run(state->parser, capacity, read, &doc);
  }
  kept.drop();
  auto state = std::make_unique<ThreadParser>();
  TextReader reader(text.view(), text.laid_out(), state->stacks);
  auto done = reader.run(state->parser, capacity, read);
  if (done && !kept.shared) {
    kept.doc = reader.take_parse();
    kept.state = std::move(state);
    kept.buffer = text.laid_out();
    kept.size = text.size();
  }
  return done;
}

}  // namespace

SharedParse::SharedParse() {
  kept_parse.wanted = true;
  kept_parse.shared = false;
}

SharedParse::~SharedParse() {
  kept_parse.drop();
  kept_parse.wanted = false;
}

namespace detail {

void after_read(void (*work)()) { thread_after_read.add(work); }

std::size_t kept_reader_room() {
  const ThreadParser& state = thread_parser();
  return state.capacity + state.parser.capacity();
}

Result<void> read_text(std::string_view text, FunctionRef<Result<void>(Reader&)> read) {
  // Another large text read meanwhile: the kept parse would only be held.
  if (kept_parse.wanted && text.size() > kLargeText) kept_parse.drop();
  return on_a_parser(text, [&](ThreadParser& state) { return read_copy(state, text, read); });
}

Result<void> read_text(const PaddedText& text, FunctionRef<Result<void>(Reader&)> read) {
  if (kept_parse.wanted && text.size() > kLargeText) return read_sharing(text, read);
  return on_a_parser(text.view(), [&](ThreadParser& state) {
    return read_laid_out(state, text.view(), text.laid_out(), text.size() + 2 + PaddedText::kPadding,
                         read);
  });
}

}  // namespace detail

}  // namespace tvl_models::json
