#pragma once

// The sink the record writers write to: a stream of JSON events. Two sinks
// exist: `TextWriter` below (the compact stored form) and the tree sink behind
// `write_value` (json/io.h). The writer trusts its caller to emit a
// well-formed sequence (a key before each object member, matching ends).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tvl_models::json {

class Writer {
 public:
  virtual ~Writer() = default;
  virtual void begin_object() = 0;
  virtual void key(std::string_view name) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void null() = 0;
  virtual void boolean(bool value) = 0;
  virtual void integer(std::int64_t value) = 0;
  virtual void unsigned_integer(std::uint64_t value) = 0;
  // Written in the shortest form that reads back to the same value, always
  // with a fraction or an exponent (2.0, not 2); a value that is not finite
  // is written as null.
  virtual void number(double value) = 0;
  virtual void number(float value) = 0;
  virtual void string(std::string_view value) = 0;
  // `string` of a text the caller knows needs no escape and is UTF-8 (one a
  // reader's `last_string_as_written` vouches for): a writer of text may
  // copy it as it is, without looking at it. `string` unless overridden.
  virtual void string_as_written(std::string_view value) { string(value); }
  virtual void any(const nlohmann::json& value) = 0;
  // Whether the text orders every object's members by key, whatever order
  // they come in: a writer of records then gives them in that order, so
  // that none has to be moved.
  virtual bool orders_keys() const { return false; }
};

// Compact JSON text: no white space anywhere. Strings escape only `"`, `\`
// and the characters below U+0020 (\b \t \n \f \r by name, the rest as \u00xx
// in lower-case hex); everything else, `/` and non-ASCII included, is copied
// unchanged.
class TextWriter final : public Writer {
 public:
  TextWriter() = default;
  explicit TextWriter(std::size_t reserve) { out_.reserve(reserve); }

  void begin_object() override;
  void key(std::string_view name) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void null() override;
  void boolean(bool value) override;
  void integer(std::int64_t value) override;
  void unsigned_integer(std::uint64_t value) override;
  void number(double value) override;
  void number(float value) override;
  void string(std::string_view value) override;
  void any(const nlohmann::json& value) override;

  const std::string& text() const& { return out_; }
  std::string take() && { return std::move(out_); }

 private:
  void separate() {
    if (need_comma_) out_.push_back(',');
  }
  std::string out_;
  bool need_comma_ = false;
};

// The indented text that nlohmann's `dump(indent)` (strict about UTF-8)
// writes of the tree the same events build (`write_tree`), byte for byte,
// without building the tree: `indent` spaces a level, ": " after a key,
// every object's members in ascending byte order of their keys (a key
// written twice keeps its last value), empty objects and arrays as {} and
// [], floating-point numbers in nlohmann's form (3.0). A member is written
// where it arrives, and an object is reordered only when its keys came out
// of order, so a writer that emits its keys in byte order copies nothing.
// A string that is not UTF-8 throws nlohmann's type_error 316, as the
// tree's `dump` would.
class IndentedTextWriter final : public Writer {
 public:
  explicit IndentedTextWriter(unsigned indent, std::size_t reserve = 0);

  // Where a text written in parts goes, each part once, in order. It takes
  // the bytes of the string it is given, which it may swap for a buffer of
  // its own (cleared before it is written to again): a large document's
  // parts then change hands rather than being copied. What it throws
  // leaves the writer through the call that wrote.
  using Sink = std::function<void(std::string&)>;
  // The same text handed to `sink` in parts of about `part` bytes, so that
  // a large document is never held whole. The caller promises that every
  // object it opens at a depth below `ordered_depth` (the outermost value
  // is at depth 0) gets its keys in strictly ascending byte order: a part
  // is handed over only between the elements of an array that no other
  // object encloses, since those are the only places no reordering can
  // reach. A key that breaks the promise after the object's start has
  // been handed over throws std::logic_error. `finish` hands over the rest.
  IndentedTextWriter(unsigned indent, Sink sink, unsigned ordered_depth, std::size_t part);

  // Beside the text in parts, its compact twin: the same values without
  // white space, members in the order written here (a repeated key by its
  // last value), strings escaped as here, whole numbers as written and
  // floating-point ones in the shortest form `std::to_chars` gives (2 for
  // 2.0, -0 for -0.0), and each member of the outermost object whose key
  // `left_out` names left out whole. It is what reading the text and
  // writing it back compact makes of it, without that reading: a reader
  // that hashes the text's values (a back-up's checksum) takes the twin
  // instead of the text. `sink` is handed the twin's parts where the text's
  // go; it takes the bytes of the string it is given, which it may swap
  // for a buffer of its own (cleared before it is written to again).
  struct Twin {
    std::function<void(std::string&)> sink;
    std::function<bool(std::string_view)> left_out;
  };
  IndentedTextWriter(unsigned indent, Sink sink, unsigned ordered_depth, std::size_t part, Twin twin);
  // Whether the twin holds every value written: false once `any` was
  // given one it cannot write (a binary value), when what the twin's sink
  // was handed is not the text's.
  bool twin_whole() const { return !twin_spoilt_; }

  void begin_object() override;
  void key(std::string_view name) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void null() override;
  void boolean(bool value) override;
  void integer(std::int64_t value) override;
  void unsigned_integer(std::uint64_t value) override;
  void number(double value) override;
  void number(float value) override;
  void string(std::string_view value) override;
  void string_as_written(std::string_view value) override;
  void any(const nlohmann::json& value) override;
  bool orders_keys() const override { return true; }

  // An object whose every member the caller names by `ordered_key`, the
  // keys in strictly ascending byte order, each printable ASCII with no `"`
  // or `\` and lasting until the next value is written: a record's own
  // field names, in the order a table of them was sorted in at compile
  // time. Nothing of such a key is kept, looked at or checked (a record's
  // members named by `key` were each copied twice, scanned, and noted for
  // a reorder that never came, for a sixth of a back-up's writing); a key
  // that breaks the promise writes a text out of order. The outermost
  // object is written as by `begin_object`, its keys as by `key`.
  void begin_ordered_object();
  void ordered_key(std::string_view name);

  std::string take() && { return std::move(out_); }
  // With a sink: hands it what is left.
  void finish();
  // How many bytes of the text are written, handed over or not: where the
  // next one goes.
  std::size_t written() const { return position(); }

  // A place between two values of the innermost open array, to take back
  // what is written after it: a value copied from a text that turns out
  // not to be the one wanted. `rewind` takes back everything written since
  // `mark`, in the same array, which must not have closed meanwhile; a
  // part handed to the sink by then cannot be taken back (std::logic_error).
  struct Mark {
    std::size_t at = 0;
    std::size_t depth = 0;
    std::size_t count = 0;
    std::size_t twin_at = 0;
    std::size_t twin_count = 0;
  };
  Mark mark() const;
  void rewind(const Mark& mark);

  // The values of an array written apart from the document's writer (on
  // another thread, while it writes what comes before them), then put in
  // their place by `append_elements`: the bytes are those written in
  // place. `Apart` is where the array lies: its depth (the outermost value
  // at 0, its members at 1) and whether its values go into the twin.
  struct Apart {
    std::size_t depth = 0;
    bool twin = false;
  };
  // A writer of the values of an array that lies at `apart`, none written
  // before them in the document's writer known to it: each value is
  // written with its separator before it, which `append_elements` takes
  // off a first value.
  IndentedTextWriter(unsigned indent, Apart apart, std::size_t reserve = 0);
  // What a writer made with `Apart` wrote, its containers all closed.
  struct Elements {
    Apart at;
    std::string text;
    std::string twin;
    std::size_t count = 0;
    std::size_t twin_count = 0;
  };
  // Throws std::logic_error from a writer not made with `Apart`, or with a
  // container of its own left open.
  Elements take_elements() &&;
  // `elements` after the values of the innermost open array, as if
  // written here; the array must lie where they were written for
  // (std::logic_error otherwise). With a sink, the text settled so far is
  // handed over, and then their strings themselves, where no reorder can
  // reach them: they may be swapped for the sink's.
  void append_elements(Elements& elements);

 private:
  struct Member {
    // Where the key lies in its level's `keys`: a string of its own for
    // each member was an allocation or a copy for every value written.
    std::size_t key_at = 0;
    std::size_t key_size = 0;
    // The key's first eight bytes, the first the highest: two keys whose
    // prefixes differ are in the order of their prefixes, so that most
    // comparisons of a record's keys read no key.
    std::uint64_t prefix = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
    // The same in the twin; `in_twin` false for a member left out of it.
    std::size_t twin_begin = 0;
    std::size_t twin_end = 0;
    bool in_twin = false;
  };
  struct Level {
    bool object = false;
    bool ordered = true;
    // Made by `begin_ordered_object`: its members are not noted.
    bool in_order = false;
    std::size_t count = 0;
    // The values of the level in the twin.
    std::size_t twin_count = 0;
    std::vector<Member> members;
    // The members' keys, one after another.
    std::string keys;
    std::string_view key_of(const Member& m) const { return std::string_view(keys).substr(m.key_at, m.key_size); }
  };

  // Starts the line of the next value in the innermost container.
  void open_slot();
  // `open_slot` for a member of an object made by `begin_ordered_object`.
  void open_ordered_slot(Level& level);
  // Records where the member that `open_slot` started ends.
  void close_slot();
  void open(bool object, char bracket);
  void close(char bracket);
  void reorder(Level& level);
  void reorder_twin(const Level& level);
  // Whether the value being written goes into the twin.
  bool into_twin() const { return twin_on_ && !twin_off_; }
  // Copies into the twin what the text took from `at` (a place in `out_`)
  // on: a value written the same in both.
  void twin_copy(std::size_t at) {
    if (into_twin()) twin_text_.append(out_, at, std::string::npos);
  }
  void twin_any(const nlohmann::json& value);
  // Where the next byte of the twin goes, counted from its start.
  std::size_t twin_position() const { return twin_handed_ + twin_text_.size(); }
  // With a sink: whether no reorder can reach the text written so far.
  bool settled() const;
  // With a sink: hands it the text written so far where it is settled.
  void hand_over_settled();
  // Where the next byte goes, counted from the start of the whole text.
  std::size_t position() const { return handed_ + out_.size(); }

  std::string out_;
  Sink sink_;
  unsigned ordered_depth_ = 0;
  std::size_t part_ = 0;
  // The bytes already handed to the sink, before `out_`.
  std::size_t handed_ = 0;
  unsigned indent_;
  // The open containers; levels past `depth_` are kept for their lists.
  std::vector<Level> levels_;
  std::size_t depth_ = 0;
  std::string key_;
  // The key `ordered_key` named, for the member it starts.
  std::string_view ordered_key_;
  // ",\n" and the spaces of the deepest line written so far: what starts
  // each line, taken in one copy.
  std::string lead_ = ",\n";
  // For `reorder`.
  std::vector<std::size_t> order_;
  std::string scratch_;
  // The twin, when asked for.
  Twin twin_;
  bool twin_on_ = false;
  // Within a member of the outermost object left out of the twin.
  bool twin_off_ = false;
  bool twin_spoilt_ = false;
  std::string twin_text_;
  std::size_t twin_handed_ = 0;
  // Made with `Apart`: where its values go.
  std::optional<Apart> apart_;
};

// Appends `value` to `out` as a quoted JSON string, escaped as above.
void append_quoted(std::string& out, std::string_view value);

}  // namespace tvl_models::json
