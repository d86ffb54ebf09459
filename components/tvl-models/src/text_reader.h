#pragma once

// The reader over JSON text (text_reader.cpp), with the parser's document
// and value it reads through and the frames of what it has entered.

#include "text_tokens.h"

namespace tvl_models::json {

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
  // `buffer` holds "[" + text + "]" and at least SIMDJSON_PADDING more bytes.
  TextReader(std::string_view text, const char* buffer, FrameStacks& stacks)
      : text_(text), buf_(buffer), frames_(stacks.open), skipping_(stacks.skipping) {
    frames_.clear();
    skipping_.clear();
  }

  Result<void> run(od::parser& parser, std::size_t capacity, detail::FunctionRef<Result<void>(Reader&)> read);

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

  // Text as written lies in the read's copy of the text, and text decoded
  // in the parser's buffer of strings, which a read only ever adds to:
  // both stay until the read ends.
  bool texts_last_the_read() const override { return true; }
  bool last_string_as_written() const override { return string_as_written_; }

  // Text without escapes is the text as written: given where it lies,
  // rather than copied into the parser's buffer first.
  Result<std::string_view> take_string(std::string_view expected) override {
    string_as_written_ = false;
    if (*value_loc_ == '"') {
      const std::string_view raw = raw_string_at_cursor();
      if (!has_backslash(raw)) {
        // Cannot fail: the value starts with a quote.
        (void)value_.get_raw_json_string();
        // The parser checked the whole text first: UTF-8, and no control
        // character within a string.
        string_as_written_ = true;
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
  // Whether `take_string` last gave the text as written.
  bool string_as_written_ = false;
  int allowance_ = detail::kNestingAllowance;
  std::vector<Frame>& frames_;
  std::vector<Frame>& skipping_;
};

}  // namespace tvl_models::json
