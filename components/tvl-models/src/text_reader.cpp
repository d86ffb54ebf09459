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
#include "text_reader.h"

namespace tvl_models::json {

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

Result<void> TextReader::run(od::parser& parser, std::size_t capacity,
                             detail::FunctionRef<Result<void>(Reader&)> read) {
  parser_ = &parser;
  auto document = parser.iterate(buf_, text_.size() + 2, capacity);
  if (document.error()) return std::unexpected(detail::locate_text_error(text_));
  doc_ = std::move(document.value_unsafe());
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
namespace {

// Whether `take_plain_members` may take field `i`: a form it stores
// itself, or a field that takes null as none.
bool walks(const MemberTable& table, std::size_t i) {
  return table.forms[i] != MemberForm::kOther || table.null_run[i] != 0;
}

}  // namespace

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

}  // namespace tvl_models::json
