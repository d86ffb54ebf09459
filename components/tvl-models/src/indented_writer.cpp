#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <nlohmann/json.hpp>

#include "error_text.h"
#include "tvl_models/json/writer.h"

namespace tvl_models::json {

namespace {

using nlohmann::json;

// Whether every byte is below 0x80, looked at eight bytes a step. Such a
// text is UTF-8 whatever it holds, and most texts of a back-up are: they
// need no call to the full check, which costs more than this for the many
// short ones.
bool is_ascii(std::string_view value) {
  std::uint64_t seen = 0;
  std::size_t at = 0;
  for (; at + 8 <= value.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, value.data() + at, sizeof word);
    seen |= word;
  }
  for (; at < value.size(); ++at) seen |= static_cast<unsigned char>(value[at]);
  return (seen & 0x8080808080808080ULL) == 0;
}

// What one look at a text finds: whether a byte of it needs an escape
// (`"`, `\\`, below 0x20), and whether one is past ASCII.
struct Plainness {
  bool escapes = false;
  bool beyond_ascii = false;
};

// What each byte needs: an escape (`"`, `\\`, below 0x20), or the UTF-8
// check (0x80 and above).
constexpr unsigned char kEscaped = 1;
constexpr unsigned char kBeyondAscii = 2;
constexpr auto kByteMarks = [] {
  std::array<unsigned char, 256> marks{};
  for (unsigned c = 0; c < 256; ++c) {
    if (c < 0x20 || c == '"' || c == '\\') marks[c] |= kEscaped;
    if (c >= 0x80) marks[c] |= kBeyondAscii;
  }
  return marks;
}();

Plainness plainness(std::string_view value) {
  const char* p = value.data();
  const char* const end = p + value.size();
  Plainness found;
#if defined(__SSE2__)
  // Sixteen bytes a step, both questions in the same step: a back-up's
  // texts were looked at twice, eight bytes a step, for a tenth of its
  // writing.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1f);
  int escapes = 0;
  int high = 0;
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Unsigned v <= 0x1f: the bytes below a space.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, below_space), below_space);
    const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
    escapes |= _mm_movemask_epi8(marks);
    high |= _mm_movemask_epi8(v);
    if (escapes != 0) {
      found.escapes = true;
      found.beyond_ascii = high != 0 || !is_ascii(std::string_view(p, static_cast<std::size_t>(end - p)));
      return found;
    }
  }
  found.beyond_ascii = high != 0;
#endif
  // The bytes past the last sixteen (all of a key and of most short
  // values) through a table, without a branch a byte.
  unsigned marks = 0;
  for (; p != end; ++p) marks |= kByteMarks[static_cast<unsigned char>(*p)];
  found.escapes = found.escapes || (marks & kEscaped) != 0;
  found.beyond_ascii = found.beyond_ascii || (marks & kBeyondAscii) != 0;
  return found;
}

// The escapes are nlohmann's own; only its check of the UTF-8 is left to
// nlohmann itself, for the rare string that fails it, so that the error
// and its text are the ones a tree's `dump` gives.
// `after` follows the string (a key's colon), in the same growth.
void append_string(std::string& out, std::string_view value, std::string_view after = {}) {
  const Plainness found = plainness(value);
  if (found.beyond_ascii && !simdjson::validate_utf8(value.data(), value.size())) {
    out += json(std::string(value)).dump(-1, ' ', false, json::error_handler_t::strict);
    out.append(after);
    return;
  }
  if (found.escapes) {
    append_quoted(out, value);
    out.append(after);
    return;
  }
  // Nothing to escape: the text between quotes, in one growth and one copy.
  const std::size_t at = out.size();
  const std::size_t quoted = at + value.size() + 2;
  const std::size_t size = quoted + after.size();
  out.resize_and_overwrite(size, [&](char* p, std::size_t) {
    p[at] = '"';
    if (!value.empty()) std::memcpy(p + at + 1, value.data(), value.size());
    p[quoted - 1] = '"';
    if (!after.empty()) std::memcpy(p + quoted, after.data(), after.size());
    return size;
  });
}

// A key's first eight bytes as one number, the first the highest, zeros
// past its end.
std::uint64_t prefix_of(std::string_view key) {
  std::uint64_t prefix = 0;
  const std::size_t n = std::min<std::size_t>(key.size(), 8);
  for (std::size_t i = 0; i < 8; ++i) prefix = prefix << 8 | (i < n ? static_cast<unsigned char>(key[i]) : 0U);
  return prefix;
}

// Whether the key of `prefix` and `key` comes before the other in byte
// order.
bool key_before(std::uint64_t prefix, std::string_view key, std::uint64_t other_prefix, std::string_view other) {
  return prefix != other_prefix ? prefix < other_prefix : key < other;
}

// Integers as decimals; a double in the shortest text that reads back as
// it.
template <class T>
void append_whole(std::string& out, T value) {
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

}  // namespace

IndentedTextWriter::IndentedTextWriter(unsigned indent, std::size_t reserve) : indent_(indent) {
  out_.reserve(reserve);
}

IndentedTextWriter::IndentedTextWriter(unsigned indent, Sink sink, unsigned ordered_depth, std::size_t part)
    : sink_(std::move(sink)), ordered_depth_(ordered_depth), part_(part), indent_(indent) {
  // A part may overshoot by one element; the room is taken once.
  out_.reserve(part + part / 4);
}

IndentedTextWriter::IndentedTextWriter(unsigned indent, Sink sink, unsigned ordered_depth, std::size_t part,
                                       Twin twin)
    : IndentedTextWriter(indent, std::move(sink), ordered_depth, part) {
  twin_ = std::move(twin);
  twin_on_ = static_cast<bool>(twin_.sink);
  if (twin_on_) twin_text_.reserve(part + part / 4);
}

IndentedTextWriter::IndentedTextWriter(unsigned indent, Apart apart, std::size_t reserve)
    : indent_(indent), apart_(apart) {
  if (apart.depth == 0) throw std::logic_error("the values of an array lie below the outermost value");
  out_.reserve(reserve);
  // The array's enclosing levels, each an array, so that nothing of them
  // is looked at; a value written before these, so that each of these has
  // its separator.
  levels_.resize(apart.depth);
  depth_ = apart.depth;
  levels_.back().count = 1;
  levels_.back().twin_count = 1;
  twin_on_ = apart.twin;
  if (twin_on_) twin_text_.reserve(reserve);
}

IndentedTextWriter::Elements IndentedTextWriter::take_elements() && {
  if (!apart_ || depth_ != apart_->depth) throw std::logic_error("no values of an array written apart to take");
  const Level& level = levels_[depth_ - 1];
  return {*apart_, std::move(out_), std::move(twin_text_), level.count - 1, twin_on_ ? level.twin_count - 1 : 0};
}

void IndentedTextWriter::append_elements(Elements& elements) {
  if (depth_ == 0 || levels_[depth_ - 1].object || depth_ != elements.at.depth ||
      into_twin() != elements.at.twin) {
    throw std::logic_error("values written apart for another place than the array open here");
  }
  if (elements.count == 0) return;
  Level& level = levels_[depth_ - 1];
  // A first value of the array has no separator before it.
  if (level.count == 0) elements.text.erase(0, 1);
  if (into_twin() && level.twin_count == 0) elements.twin.erase(0, 1);
  level.count += elements.count;
  if (into_twin()) level.twin_count += elements.twin_count;
  if (!sink_ || !settled()) {
    out_ += elements.text;
    if (into_twin()) twin_text_ += elements.twin;
    return;
  }
  // Handed over as they are, after what is here: they were written in a
  // part's size or so, and copying them in took a tenth of their writing.
  if (!out_.empty() || (into_twin() && !twin_text_.empty())) hand_over_settled();
  handed_ += elements.text.size();
  sink_(elements.text);
  if (into_twin()) {
    twin_handed_ += elements.twin.size();
    twin_.sink(elements.twin);
  }
}

bool IndentedTextWriter::settled() const {
  for (std::size_t i = 0; i < depth_; ++i) {
    const Level& level = levels_[i];
    if (level.object && (i >= ordered_depth_ || !level.ordered)) return false;
  }
  return true;
}

void IndentedTextWriter::hand_over_settled() {
  if (!settled()) return;
  handed_ += out_.size();
  sink_(out_);
  out_.clear();
  if (twin_on_) {
    twin_handed_ += twin_text_.size();
    twin_.sink(twin_text_);
    twin_text_.clear();
  }
}

void IndentedTextWriter::finish() {
  if (!sink_) return;
  handed_ += out_.size();
  sink_(out_);
  out_.clear();
  if (twin_on_) {
    twin_handed_ += twin_text_.size();
    twin_.sink(twin_text_);
    twin_text_.clear();
  }
}

IndentedTextWriter::Mark IndentedTextWriter::mark() const {
  return {position(), depth_, depth_ == 0 ? 0 : levels_[depth_ - 1].count, twin_position(),
          depth_ == 0 ? 0 : levels_[depth_ - 1].twin_count};
}

void IndentedTextWriter::rewind(const Mark& mark) {
  if (mark.at < handed_) throw std::logic_error("a text already handed over cannot be taken back");
  out_.resize(mark.at - handed_);
  // Handed over with the text, so never before `twin_handed_` either.
  if (twin_on_) twin_text_.resize(mark.twin_at - twin_handed_);
  depth_ = mark.depth;
  if (depth_ != 0) {
    levels_[depth_ - 1].count = mark.count;
    levels_[depth_ - 1].twin_count = mark.twin_count;
  }
}

void IndentedTextWriter::open_slot() {
  if (depth_ == 0) return;
  Level& level = levels_[depth_ - 1];
  if (sink_ && !level.object && level.count != 0 && out_.size() >= part_) hand_over_settled();
  // The separator, a new line and the line's spaces in one copy; the
  // member starts after the new line.
  const std::size_t spaces = std::size_t{indent_} * depth_;
  if (lead_.size() < 2 + spaces) lead_.resize(2 + spaces, ' ');
  if (level.in_order) return open_ordered_slot(level);
  const std::size_t skip = level.count == 0 ? 1 : 0;
  const std::size_t begin = position() + 2 - skip;
  out_.append(lead_.data() + skip, 2 - skip + spaces);
  ++level.count;
  if (twin_on_ && depth_ == 1 && level.object && twin_.left_out && twin_.left_out(key_)) twin_off_ = true;
  if (into_twin() && level.twin_count++ != 0) twin_text_ += ',';
  if (!level.object) return;
  const std::size_t twin_begin = twin_position();
  const std::size_t key_at = out_.size();
  append_string(out_, key_, ": ");
  // The twin's key as the text's, its colon without the space.
  if (into_twin()) twin_text_.append(out_.data() + key_at, out_.size() - key_at - 1);
  const std::uint64_t prefix = prefix_of(key_);
  if (!level.members.empty()) {
    const Member& last = level.members.back();
    if (!key_before(last.prefix, level.key_of(last), prefix, key_)) {
      level.ordered = false;
      if (level.members.front().begin < handed_) {
        throw std::logic_error("a key out of order in an object already partly handed over: " + key_);
      }
    }
  }
  const std::size_t at = level.keys.size();
  level.keys.append(key_);
  level.members.push_back({at, key_.size(), prefix, begin, 0, twin_begin, 0, into_twin()});
}

// The separator, the line's spaces, the key and its colon in one growth of
// the text, and the twin's separator, key and colon in one of the twin:
// the key is the caller's to vouch for, and its member is not noted.
void IndentedTextWriter::open_ordered_slot(Level& level) {
  const std::size_t skip = level.count == 0 ? 1 : 0;
  const std::size_t lead = 2 - skip + std::size_t{indent_} * depth_;
  const std::string_view key = ordered_key_;
  const std::size_t at = out_.size();
  const std::size_t size = at + lead + key.size() + 4;
  out_.resize_and_overwrite(size, [&](char* p, std::size_t) {
    std::memcpy(p + at, lead_.data() + skip, lead);
    p += at + lead;
    *p++ = '"';
    std::memcpy(p, key.data(), key.size());
    p += key.size();
    std::memcpy(p, "\": ", 3);
    return size;
  });
  ++level.count;
  if (!into_twin()) return;
  const std::size_t comma = level.twin_count++ != 0 ? 1 : 0;
  const std::size_t twin_at = twin_text_.size();
  const std::size_t twin_size = twin_at + comma + key.size() + 3;
  twin_text_.resize_and_overwrite(twin_size, [&](char* p, std::size_t) {
    p += twin_at;
    if (comma != 0) *p++ = ',';
    *p++ = '"';
    std::memcpy(p, key.data(), key.size());
    p += key.size();
    std::memcpy(p, "\":", 2);
    return twin_size;
  });
}

void IndentedTextWriter::close_slot() {
  if (depth_ == 0) return;
  Level& level = levels_[depth_ - 1];
  if (level.object && !level.in_order) {
    level.members.back().end = position();
    level.members.back().twin_end = twin_position();
  }
  if (depth_ == 1) twin_off_ = false;
}

void IndentedTextWriter::open(bool object, char bracket) {
  open_slot();
  out_ += bracket;
  if (into_twin()) twin_text_ += bracket;
  if (levels_.size() == depth_) levels_.emplace_back();
  Level& level = levels_[depth_];
  level.object = object;
  level.ordered = true;
  level.in_order = false;
  level.count = 0;
  level.twin_count = 0;
  level.members.clear();
  level.keys.clear();
  ++depth_;
}

void IndentedTextWriter::close(char bracket) {
  Level& level = levels_[depth_ - 1];
  if (level.count != 0) {
    if (level.object && !level.ordered) reorder(level);
    out_ += '\n';
    out_.append(std::size_t{indent_} * (depth_ - 1), ' ');
  }
  out_ += bracket;
  if (into_twin()) twin_text_ += bracket;
  --depth_;
  close_slot();
}

// The members in byte order of their keys, each repeated key by its last
// value, as a tree's object holds them. Records write their fields in
// their own order, so this runs for nearly every object: it sorts places,
// not texts, and reuses its buffers.
void IndentedTextWriter::reorder(Level& level) {
  const auto& members = level.members;
  order_.resize(members.size());
  for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
  std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
    const Member& x = members[a];
    const Member& y = members[b];
    if (x.prefix != y.prefix) return x.prefix < y.prefix;
    const int c = level.key_of(x).compare(level.key_of(y));
    return c != 0 ? c < 0 : a < b;
  });
  // Never handed over: an object is handed over only while ordered, and
  // one that was refuses its first key out of order.
  const std::size_t start = members.front().begin - handed_;
  scratch_.clear();
  for (std::size_t i = 0; i < order_.size(); ++i) {
    const Member& m = members[order_[i]];
    if (i + 1 < order_.size() && members[order_[i + 1]].prefix == m.prefix &&
        level.key_of(members[order_[i + 1]]) == level.key_of(m)) {
      continue;
    }
    if (!scratch_.empty()) scratch_ += ",\n";
    scratch_.append(out_, m.begin - handed_, m.end - m.begin);
  }
  out_.replace(start, std::string::npos, scratch_);
  if (twin_on_) reorder_twin(level);
}

// The twin's members in the order `reorder` put the text's, by the same
// rule; those left out of it are not there to move.
void IndentedTextWriter::reorder_twin(const Level& level) {
  const auto& members = level.members;
  const auto first = std::find_if(members.begin(), members.end(), [](const Member& m) { return m.in_twin; });
  if (first == members.end()) return;
  const std::size_t start = first->twin_begin - twin_handed_;
  scratch_.clear();
  bool any = false;
  for (std::size_t i = 0; i < order_.size(); ++i) {
    const Member& m = members[order_[i]];
    if (i + 1 < order_.size() && members[order_[i + 1]].prefix == m.prefix &&
        level.key_of(members[order_[i + 1]]) == level.key_of(m)) {
      continue;
    }
    if (!m.in_twin) continue;
    if (any) scratch_ += ',';
    any = true;
    scratch_.append(twin_text_, m.twin_begin - twin_handed_, m.twin_end - m.twin_begin);
  }
  twin_text_.replace(start, std::string::npos, scratch_);
}

void IndentedTextWriter::begin_object() { open(true, '{'); }
void IndentedTextWriter::key(std::string_view name) { key_.assign(name); }

void IndentedTextWriter::begin_ordered_object() {
  open(true, '{');
  // The outermost object's members are looked at by name (the twin's
  // members left out) and handed over by their order.
  levels_[depth_ - 1].in_order = depth_ > 1;
}

void IndentedTextWriter::ordered_key(std::string_view name) {
  if (depth_ != 0 && levels_[depth_ - 1].in_order) {
    ordered_key_ = name;
  } else {
    key(name);
  }
}
void IndentedTextWriter::end_object() { close('}'); }
void IndentedTextWriter::begin_array() { open(false, '['); }
void IndentedTextWriter::end_array() { close(']'); }

void IndentedTextWriter::null() {
  open_slot();
  const std::size_t at = out_.size();
  out_ += "null";
  twin_copy(at);
  close_slot();
}

void IndentedTextWriter::boolean(bool value) {
  open_slot();
  const std::size_t at = out_.size();
  out_ += value ? "true" : "false";
  twin_copy(at);
  close_slot();
}

void IndentedTextWriter::integer(std::int64_t value) {
  open_slot();
  const std::size_t at = out_.size();
  append_whole(out_, value);
  twin_copy(at);
  close_slot();
}

void IndentedTextWriter::unsigned_integer(std::uint64_t value) {
  open_slot();
  const std::size_t at = out_.size();
  append_whole(out_, value);
  twin_copy(at);
  close_slot();
}

void IndentedTextWriter::number(double value) {
  if (!std::isfinite(value)) return null();
  open_slot();
  out_ += json(value).dump();
  // nlohmann's text reads back as this very double.
  if (into_twin()) append_whole(twin_text_, value);
  close_slot();
}

void IndentedTextWriter::number(float value) {
  if (!std::isfinite(value)) return null();
  // The double the tree holds for the float: the one its text reads as.
  number(std::strtod(detail::shortest(value).c_str(), nullptr));
}

void IndentedTextWriter::string(std::string_view value) {
  open_slot();
  const std::size_t at = out_.size();
  append_string(out_, value);
  twin_copy(at);
  close_slot();
}

// Between quotes as it is: the text was looked at where it was read, and a
// back-up's texts were scanned twice, once by the parser and once here.
void IndentedTextWriter::string_as_written(std::string_view value) {
  open_slot();
  const std::size_t at = out_.size();
  const std::size_t size = at + value.size() + 2;
  out_.resize_and_overwrite(size, [&](char* p, std::size_t) {
    p[at] = '"';
    if (!value.empty()) std::memcpy(p + at + 1, value.data(), value.size());
    p[size - 1] = '"';
    return size;
  });
  twin_copy(at);
  close_slot();
}

// A tree's objects hold their keys in byte order, once each, as the text's
// dump of them does.
void IndentedTextWriter::twin_any(const nlohmann::json& value) {
  switch (value.type()) {
    case json::value_t::null: twin_text_ += "null"; return;
    case json::value_t::boolean: twin_text_ += value.get<bool>() ? "true" : "false"; return;
    case json::value_t::number_integer: append_whole(twin_text_, value.get<std::int64_t>()); return;
    case json::value_t::number_unsigned: append_whole(twin_text_, value.get<std::uint64_t>()); return;
    case json::value_t::number_float: {
      const double f = value.get<double>();
      if (std::isfinite(f)) {
        append_whole(twin_text_, f);
      } else {
        twin_text_ += "null";
      }
      return;
    }
    case json::value_t::string: append_string(twin_text_, value.get_ref<const std::string&>()); return;
    case json::value_t::array: {
      twin_text_ += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) twin_text_ += ',';
        first = false;
        twin_any(element);
      }
      twin_text_ += ']';
      return;
    }
    case json::value_t::object: {
      twin_text_ += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) twin_text_ += ',';
        first = false;
        append_string(twin_text_, key);
        twin_text_ += ':';
        twin_any(member);
      }
      twin_text_ += '}';
      return;
    }
    // Not JSON's: nlohmann writes them in a form of its own.
    case json::value_t::binary:
    case json::value_t::discarded: twin_spoilt_ = true; return;
  }
}

void IndentedTextWriter::any(const nlohmann::json& value) {
  open_slot();
  const std::string text = value.dump(static_cast<int>(indent_), ' ', false, json::error_handler_t::strict);
  // nlohmann indents a value from its own first level; here it starts at
  // the depth of the line it stands on.
  const std::string margin(std::size_t{indent_} * depth_, ' ');
  std::size_t from = 0;
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
    out_.append(text, from, at + 1 - from);
    out_ += margin;
    from = at + 1;
  }
  out_.append(text, from);
  if (into_twin()) twin_any(value);
  close_slot();
}

}  // namespace tvl_models::json
