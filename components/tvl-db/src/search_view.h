#pragma once

// What every library search walks (search_view.cpp makes it): the records
// of the visible snippets with their signatures, the shape of the tree
// they come from, and the blocks a search reads them through.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database_state.h"
#include "library_snapshot.h"
#include "orvane_utils/text.h"
#include "trigram_signature.h"

namespace tvl_db {
namespace {

namespace text = orvane_utils::text;
}  // namespace

// Records of one kind laid end to end in one block, found by place: a
// search reads the records of a view in order, where each record's own
// allocations lie all over the heap and cost a cache miss or more each.
template <class T>
class Packed {
 public:
  void reserve(std::size_t records, std::size_t items) {
    starts_.reserve(records + 1);
    items_.reserve(items);
  }
  void push_back(std::span<const T> record) {
    items_.insert(items_.end(), record.begin(), record.end());
    starts_.push_back(block_start(items_.size()));
  }
  // Appends the records of `other` from place `first` up to `last`.
  void append(const Packed& other, std::size_t first, std::size_t last) {
    const std::size_t from = other.starts_[first];
    const std::size_t at = items_.size();
    items_.insert(items_.end(), other.items_.begin() + static_cast<std::ptrdiff_t>(from),
                  other.items_.begin() + static_cast<std::ptrdiff_t>(other.starts_[last]));
    (void)block_start(items_.size());
    for (std::size_t i = first + 1; i <= last; ++i) {
      starts_.push_back(static_cast<std::uint32_t>(at + (other.starts_[i] - from)));
    }
  }
  const T* at(std::size_t place) const { return items_.data() + starts_[place]; }
  std::size_t size_at(std::size_t place) const { return starts_[place + 1] - starts_[place]; }
  std::size_t items() const { return items_.size(); }

 private:
  std::vector<T> items_;
  std::vector<std::uint32_t> starts_{0};  // as `block_start` keeps them
};

// The short fields of a snippet (its description, and each file's name
// and abbreviation), as a record and a view's block pack them: each a
// length of four bytes, then its bytes.
class ShortTexts {
 public:
  ShortTexts(const char* packed, std::size_t size) : at_(packed), end_(packed + size) {}
  template <class Packed>
  static void add(Packed& packed, std::string_view text) {
    const auto size = static_cast<std::uint32_t>(text.size());
    packed.append(reinterpret_cast<const char*>(&size), sizeof size);
    packed.append(text);
  }
  bool done() const { return end_ - at_ < static_cast<std::ptrdiff_t>(sizeof(std::uint32_t)); }
  // Where the next text lies.
  const char* at() const { return at_; }
  // The next text; none past the last.
  std::string_view next() {
    if (done()) return {};
    std::uint32_t size = 0;
    std::memcpy(&size, at_, sizeof size);
    const std::string_view text(at_ + sizeof size, size);
    at_ += sizeof size + size;
    return text;
  }

 private:
  const char* at_;
  const char* end_;
};

// The same short fields of a record made over the trigger list's entries
// (`SearchRecord::entries`), as `files` entries, one a file, hold them:
// the snippet's description (the first entry's), then each entry's file
// name and abbreviation. A type of its own, so that the packed fields'
// reads, which every search of the contents makes for each snippet it
// tests, stay as they were.
class EntryTexts {
 public:
  EntryTexts(const TriggerEntry* entries, std::uint32_t files) : entries_(entries), left_(1 + 2 * files) {}
  bool done() const { return left_ == 0; }
  // The next text; none past the last.
  std::string_view next() {
    if (left_ == 0) return {};
    --left_;
    const std::uint32_t n = taken_++;
    if (n == 0) return entries_->snippet_title();
    const TriggerEntry& entry = entries_[(n - 1) / 2];
    return (n - 1) % 2 == 0 ? entry.filename() : entry.abbr();
  }

 private:
  const TriggerEntry* entries_;
  std::uint32_t taken_ = 0;
  std::uint32_t left_;
};

// The files' keys as a record packs them, after its texts. A key as the
// program makes one, "file_id_" and a UUID in lower case, is its UUID's 16
// bytes after a length word with its top bit set (20 bytes where it took
// 48, the most of a record without the contents); any other key is packed
// as `ShortTexts` packs a text. Each key has one packed form.
class PackedKeys {
 public:
  PackedKeys(const char* at, const char* end) : at_(at), end_(end) {}
  // The keys of `files` entries, one a file, as they hold them.
  PackedKeys(const TriggerEntry* entries, std::uint32_t files) : entries_(entries), left_(files) {}
  template <class Packed>
  static void add(Packed& packed, std::string_view key) {
    std::array<char, kUuidBytes> bytes;
    if (!as_uuid(key, bytes)) {
      ShortTexts::add(packed, key);
      return;
    }
    const std::uint32_t word = kUuidWord;
    packed.append(reinterpret_cast<const char*>(&word), sizeof word);
    packed.append(bytes.data(), bytes.size());
  }
  // The bytes `add` packs `key` in.
  static std::size_t size(std::string_view key) {
    std::array<char, kUuidBytes> bytes;
    return sizeof(std::uint32_t) + (as_uuid(key, bytes) ? kUuidBytes : key.size());
  }
  bool done() const {
    return entries_ != nullptr ? left_ == 0 : end_ - at_ < static_cast<std::ptrdiff_t>(sizeof(std::uint32_t));
  }
  // The next key; none past the last.
  std::string next() {
    if (done()) return {};
    if (entries_ != nullptr) return std::string(next_entry().file_key());
    const std::uint32_t word = this->word();
    const char* bytes = at_ + sizeof word;
    at_ = bytes + (word == kUuidWord ? kUuidBytes : word);
    if (word != kUuidWord) return std::string(bytes, word);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key(kPrefix);
    for (std::size_t i = 0; i < kUuidBytes; ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) key += '-';
      const auto byte = static_cast<unsigned char>(bytes[i]);
      key += kHex[byte >> 4];
      key += kHex[byte & 0x0F];
    }
    return key;
  }
  // Whether the next key is `key`, reading past it.
  bool next_is(std::string_view key) {
    if (done()) return false;
    if (entries_ != nullptr) return next_entry().file_key() == key;
    const std::uint32_t word = this->word();
    const char* bytes = at_ + sizeof word;
    at_ = bytes + (word == kUuidWord ? kUuidBytes : word);
    std::array<char, kUuidBytes> uuid;
    if (word != kUuidWord) return !as_uuid(key, uuid) && key == std::string_view(bytes, word);
    return as_uuid(key, uuid) && std::memcmp(uuid.data(), bytes, kUuidBytes) == 0;
  }
  void skip() {
    if (done()) return;
    if (entries_ != nullptr) {
      (void)next_entry();
      return;
    }
    const std::uint32_t word = this->word();
    at_ += sizeof word + (word == kUuidWord ? kUuidBytes : word);
  }

 private:
  static constexpr std::string_view kPrefix = "file_id_";
  static constexpr std::size_t kUuidBytes = 16;
  static constexpr std::uint32_t kUuidWord = 0x80000000U | kUuidBytes;
  const TriggerEntry& next_entry() {
    --left_;
    return *entries_++;
  }
  std::uint32_t word() const {
    std::uint32_t word = 0;
    std::memcpy(&word, at_, sizeof word);
    return word;
  }
  // The 16 bytes of the UUID `key` is made of, where it is one such key.
  static bool as_uuid(std::string_view key, std::array<char, kUuidBytes>& out) {
    if (key.size() != kPrefix.size() + 36 || !key.starts_with(kPrefix)) return false;
    const std::string_view uuid = key.substr(kPrefix.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < uuid.size(); ++i) {
      const char c = uuid[i];
      if (i == 8 || i == 13 || i == 18 || i == 23) {
        if (c != '-') return false;
        continue;
      }
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return false;
      auto& byte = reinterpret_cast<unsigned char&>(out[n / 2]);
      byte = n % 2 == 0 ? static_cast<unsigned char>(digit << 4) : static_cast<unsigned char>(byte | digit);
      ++n;
    }
    return true;
  }

  const char* at_ = nullptr;
  const char* end_ = nullptr;
  const TriggerEntry* entries_ = nullptr;
  std::uint32_t left_ = 0;
};

// A record's packed texts in one block of their exact size, held in 16
// bytes where a string took 32, or, in the same bytes, the trigger list's
// entries a record without texts of its own reads them in (a record is 32
// bytes where it took 56: at 100,000 snippets a view without the contents
// holds nearly all its records over the entries).
class RecordTexts {
 public:
  RecordTexts() = default;
  // Room for `size` bytes, to be filled through a `Filling`.
  explicit RecordTexts(std::size_t size)
      : at_(size > 0 ? std::allocator<char>().allocate(checked(size)) : nullptr),
        size_(static_cast<std::uint32_t>(size)) {}
  // No texts of its own: they are those of `entries`, which it does not hold.
  explicit RecordTexts(const TriggerEntry* entries) : at_(entries) {}
  // A copy of the texts alone: never of the entries, which only a record
  // made over them may point to (its block holds their list).
  RecordTexts(const RecordTexts& other) : RecordTexts(std::size_t{other.size_}) {
    if (size_ > 0) std::memcpy(owned(), other.at_, size_);
  }
  RecordTexts& operator=(const RecordTexts&) = delete;
  RecordTexts(RecordTexts&& other) noexcept
      : at_(std::exchange(other.at_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  RecordTexts& operator=(RecordTexts&& other) noexcept {
    if (this != &other) {
      release();
      at_ = std::exchange(other.at_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~RecordTexts() { release(); }

  // Appends to a block of `size` bytes, as `ShortTexts::add` and
  // `PackedKeys::add` do to a string, up to its end and no further; the
  // block then holds what was appended.
  class Filling {
   public:
    explicit Filling(RecordTexts& texts) : texts_(texts), begin_(texts.owned()), at_(begin_) {}
    Filling(const Filling&) = delete;
    Filling& operator=(const Filling&) = delete;
    // A block filled short of its end (never, where its size was counted
    // as its texts are packed) is made again of what it holds.
    ~Filling() {
      if (size() == texts_.size_) return;
      RecordTexts held(size());
      if (size() > 0) std::memcpy(held.owned(), begin_, size());
      texts_ = std::move(held);
    }
    void append(const char* bytes, std::size_t size) {
      if (size > texts_.size_ - this->size()) {
        throw std::length_error("a search record's texts outgrew their block");
      }
      if (size > 0) std::memcpy(at_, bytes, size);
      at_ += size;
    }
    void append(std::string_view text) { append(text.data(), text.size()); }
    // The bytes appended so far.
    std::size_t size() const { return static_cast<std::size_t>(at_ - begin_); }

   private:
    RecordTexts& texts_;
    char* begin_;
    char* at_;
  };

  // The texts; none where it has none of its own.
  const char* data() const { return size_ > 0 ? static_cast<const char*>(at_) : nullptr; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The entries it reads its texts in; none where it has texts of its own.
  const TriggerEntry* entries() const {
    return size_ == 0 ? static_cast<const TriggerEntry*>(at_) : nullptr;
  }

 private:
  static std::size_t checked(std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max()) {
      throw std::length_error("a search record's texts take more than 4 GiB");
    }
    return size;
  }
  char* owned() { return size_ > 0 ? static_cast<char*>(const_cast<void*>(at_)) : nullptr; }
  void release() {
    if (size_ > 0) std::allocator<char>().deallocate(owned(), size_);
    at_ = nullptr;
    size_ = 0;
  }
  // A block of `size_` bytes that it owns, or where `size_` is 0 none
  // or the entries.
  const void* at_ = nullptr;
  std::uint32_t size_ = 0;
};

// One visible snippet as the searches test it: its texts alone, packed in
// one block, and no parsed copy of the snippet, which took several times
// as much (its keys, times and every file's other fields, each where the
// heap put it). A hit is read from the store when it is shown. Shared by
// every view made while the snippet and its files stay as they are.
// Its signatures are not kept with it but in each view's blocks, from
// which the next view copies them (`place`).
//
// The texts lie as `ShortTexts` packs them: the short fields first (the
// description, then each file's name and abbreviation), which are what a
// view's short-fields block holds, so that a view without the contents
// reads them here and keeps no block of them (it repeated 7 MiB of texts
// at 100,000 snippets); then each file's content, where it holds them;
// then each file's key.
//
// A record without the contents whose texts the trigger list's entries
// hold (every file of it yields one) keeps none of its own: it reads them
// in those entries, whose texts the program keeps for as long as the list
// anyway (10.7 MiB that the records repeated at 100,000 snippets).
struct SearchRecord {
  // Of `s`, with its files' contents where `with_contents`; without them
  // it holds no content at all, each one reading empty.
  SearchRecord(const LiveSnippet& s, bool with_contents)
      : files(static_cast<std::uint32_t>(s.files.size())),
        hidden(s.snippet.flag == tvl_models::kSnippetDeletedLocally),
        contents(with_contents) {
    std::size_t bytes = sizeof(std::uint32_t) + s.snippet.description.size();
    for (const auto& f : s.files) {
      bytes += 2 * sizeof(std::uint32_t) + f.filename.size() + f.abbr.size() + PackedKeys::size(f.key);
      if (contents) bytes += sizeof(std::uint32_t) + f.content.size();
    }
    texts = RecordTexts(bytes);
    RecordTexts::Filling packed(texts);
    const auto add = [&](std::string_view field) {
      ShortTexts::add(packed, field);
      lowers_to_ascii = lowers_to_ascii || lowers_to_ascii_letter(field);
    };
    add(s.snippet.description);
    for (const auto& f : s.files) {
      add(f.filename);
      add(f.abbr);
    }
    short_size = static_cast<std::uint32_t>(packed.size());
    if (contents) {
      for (const auto& f : s.files) add(f.content);
    }
    for (const auto& f : s.files) PackedKeys::add(packed, f.key);
  }
  // A copy of `other`, a record of texts of its own, its place aside,
  // made where the copy is to live: a record made on a thread that parsed
  // the snippet lies among what that parse let go of, which no page of it
  // could then be given back for.
  SearchRecord(const SearchRecord& other)
      : texts(other.texts),
        files(other.files),
        short_size(other.short_size),
        hidden(other.hidden),
        contents(other.contents),
        lowers_to_ascii(other.lowers_to_ascii) {}
  // The record `packed`, one without the contents, over `over`, the first
  // of its files' entries, which hold its texts (`same_texts_as`): it
  // holds no texts of its own.
  SearchRecord(const SearchRecord& packed, const TriggerEntry* over)
      : texts(over),
        files(packed.files),
        hidden(packed.hidden),
        contents(false),
        lowers_to_ascii(packed.lowers_to_ascii) {}
  SearchRecord& operator=(const SearchRecord&) = delete;

  // The short fields, the contents where held, as `ShortTexts` packs
  // them, then the files' keys, as `PackedKeys` packs them.
  RecordTexts texts;
  std::uint32_t files = 0;
  // The bytes of `texts` the short fields take, from its start.
  std::uint32_t short_size = 0;
  // Deleted here and not yet synced: kept, so the next view need not read
  // it again, but not searched.
  bool hidden = false;
  // Whether it holds its files' contents. A view made for searches that
  // test no content (those of another program, which look at the names
  // and abbreviations) holds none: the contents are most of a view's
  // texts and signatures (113 against 31 MiB at 100,000 snippets of a few
  // lines each).
  bool contents = true;
  // Whether lowering a field can give an ASCII letter from a character
  // beyond ASCII (`lowers_to_ascii_letter`). The lower-case fields
  // themselves are not kept (they are as large as the library's texts
  // again): a search lowers the few fields the signature lets through, or
  // where none can give such a letter and the needle is ASCII, finds it in
  // the field as stored, ASCII letters of either case alike
  // (`FoldedNeedle`).
  bool lowers_to_ascii = false;
  // The place of this record in the last view made with it, where that
  // view's blocks hold its signatures; written only under the view's lock.
  mutable std::atomic<std::uint32_t> place{std::numeric_limits<std::uint32_t>::max()};
  // Where not null, `texts` is empty and the texts are these entries',
  // one a file, in order, the description the first one's. Such a record
  // lies in a block that holds their trigger list and is only handed out
  // as a share of that block (search_view.cpp): a list handed out is never
  // written to again, so they stay as they were made over for as long as
  // the record lives, whatever rebuilds the list goes through meanwhile
  // and on whichever thread. A copy of the record holds no texts at all.
  const TriggerEntry* entries() const { return texts.entries(); }

  // The short fields (the description, each file's name and abbreviation)
  // of a record of its own texts.
  ShortTexts short_texts() const { return {texts.data(), short_size}; }
  // `f` called with the short fields: an `EntryTexts` over the entries, or
  // the record's own `ShortTexts`.
  template <class F>
  decltype(auto) with_short_texts(F f) const {
    const TriggerEntry* over = entries();
    return over != nullptr ? f(EntryTexts(over, files)) : f(short_texts());
  }
  // What follows them: the contents where held, then the keys.
  ShortTexts rest() const { return {texts.data() + short_size, texts.size() - short_size}; }
  // The files' keys.
  PackedKeys keys() const {
    if (const TriggerEntry* over = entries()) return {over, files};
    ShortTexts after = rest();
    if (contents) {
      for (std::uint32_t j = 0; j < files; ++j) (void)after.next();
    }
    return {after.at(), texts.data() + texts.size()};
  }

  // Whether it would be made of `s` as it is: its texts the same, without
  // packing them again.
  bool made_of(const LiveSnippet& s) const {
    if (files != s.files.size() || hidden != (s.snippet.flag == tvl_models::kSnippetDeletedLocally)) {
      return false;
    }
    bool same = with_short_texts([&](auto shorts) {
      bool equal = shorts.next() == s.snippet.description;
      for (const auto& f : s.files) equal = equal && shorts.next() == f.filename && shorts.next() == f.abbr;
      return equal && shorts.done();
    });
    ShortTexts after = rest();
    if (contents) {
      for (const auto& f : s.files) same = same && after.next() == f.content;
    }
    PackedKeys all = keys();
    for (const auto& f : s.files) same = same && all.next_is(f.key);
    return same && all.done();
  }
  // Whether `over`, the first of `files` entries one after another, holds
  // the texts of this record, one without the contents: its description,
  // and each file's key, name and abbreviation in order.
  bool same_texts_as(const TriggerEntry* over) const {
    if (contents || entries() != nullptr || files == 0) return false;
    ShortTexts shorts = short_texts();
    PackedKeys all = keys();
    if (shorts.next() != over->snippet_title()) return false;
    for (std::uint32_t j = 0; j < files; ++j) {
      const TriggerEntry& entry = over[j];
      if (shorts.next() != entry.filename() || shorts.next() != entry.abbr() || !all.next_is(entry.file_key())) {
        return false;
      }
    }
    return true;
  }
  // Whether a view that needs the contents (`with_contents`) or not can take it.
  bool serves(bool with_contents) const { return contents || !with_contents; }

  // The fields as `each_field` meets them.
  void fields(std::vector<std::string_view>& out) const {
    out.clear();
    each_field([&](std::string_view field) { out.push_back(field); });
  }
  // The bytes of the short fields, as a view's block packs them: only a
  // view of the contents packs them, whose records hold their texts.
  std::span<const char> short_bytes() const { return {texts.data(), short_size}; }
  // File `j`'s content; empty where it holds none.
  std::string_view content(std::size_t j) const {
    if (!contents) return {};
    ShortTexts after = rest();
    for (std::size_t skip = j; skip > 0; --skip) (void)after.next();
    return after.next();
  }
  // File `j`'s key.
  std::string file_key(std::size_t j) const {
    PackedKeys all = keys();
    for (std::size_t skip = j; skip > 0; --skip) all.skip();
    return all.next();
  }
  // Calls `each(field)` for each field in the order the searches number
  // them: the description, then each file's name, abbreviation and
  // content (empty where it holds none).
  template <class Each>
  void each_field(Each each) const {
    with_short_texts([&](auto shorts) {
      ShortTexts after = rest();
      each(shorts.next());
      for (std::uint32_t j = 0; j < files; ++j) {
        each(shorts.next());
        each(shorts.next());
        each(contents ? after.next() : std::string_view());
      }
    });
  }
  // The signatures of its fields: all of them (as `fold_for_filter` gives
  // them), each of them, and all of them in lower case.
  TrigramSignature exact_signature(FieldSignatures& each) const;
  TrigramSignature folded_signature() const;

  // Whether `field` holds a character beyond ASCII whose lower case holds
  // an ASCII letter: the capital I with a dot (lowered to "i" and a
  // combining dot) and the Kelvin sign (lowered to "k").
  static bool lowers_to_ascii_letter(std::string_view field) {
    return field.find("\xC4\xB0") != std::string_view::npos ||
           field.find("\xE2\x84\xAA") != std::string_view::npos;
  }
};

using SharedIds = std::set<std::string, std::less<>>;

// Where what a walk met below one group lies: the groups it entered from
// that one on, [its place, `entered_end`), and the snippet keys
// [`keys_begin`, `keys_end`).
struct WalkSpan {
  std::uint32_t entered_end = 0;
  std::uint32_t keys_begin = 0;
  std::uint32_t keys_end = 0;
};

// What a walk notes of the tree's parts, for walking one part again.
struct WalkParts {
  std::vector<WalkSpan> spans;         // by place in `entered`
  std::vector<std::uint32_t> parents;  // by snippet key: its group's place in `entered`
};

// The shape of what the searches walk, which only the group records decide:
// the snippets of the current tree and then of the shared copies, in order,
// each with the group that names it, and the groups. Made again when a
// group record, the account or the shared ids change. Immutable once built.
struct SearchOrder {
  std::uint64_t group_changes = 0;
  std::uint64_t slot_clears = 0;
  std::string root_key;
  SharedIds shared_ids;
  bool has_root = false;
  // The groups below the root, then the shared copies: the owners of group
  // names, parents before children; the first group that lists a snippet
  // names it.
  std::vector<std::shared_ptr<const KeptGroup>> groups;
  // Every group the walks entered, which hold the snippet keys of `slots`.
  std::vector<std::shared_ptr<const KeptGroup>> held;
  // 24 bytes, where the key as a `string_view` made it 32 (0.8 MiB at
  // 100,000 snippets, held for as long as a view).
  struct Slot {
    Slot(std::string_view key, std::int32_t in_group, LibraryCache::Derived* place)
        : key_at(key.data()),
          key_size(static_cast<std::uint32_t>(key.size())),
          group(in_group),
          derived(place) {}
    std::string_view snippet_key() const { return {key_at, key_size}; }
    const char* key_at;
    std::uint32_t key_size;
    std::int32_t group = -1;  // in `groups`; -1 where no group lists it
    LibraryCache::Derived* derived = nullptr;  // valid while `slot_clears` is the cache's
  };
  std::vector<Slot> slots;
  // Set while the tree names no shared copy, there are none, and no group
  // lists a snippet that another group lists: then `groups` are `held`
  // without the root, each snippet is named by the group the walk met it
  // in, and an edit of one group record is walked again in its own part of
  // the tree alone (`spliced_order`). `parts` is then the walk's, with
  // `parents` by slot.
  bool simple = false;
  WalkParts parts;

  bool fits(const LibrarySnapshot& source, std::string_view root, const SharedIds& ids) const {
    return group_changes == source.group_changes() && slot_clears == source.slot_clears() &&
           root_key == root && shared_ids == ids;
  }

  // The group titles in lower case, made by the first search that ignores case.
  const std::vector<std::string>& folded_titles() const {
    std::call_once(titles_once_, [this] {
      folded_titles_.reserve(groups.size());
      for (const auto& g : groups) folded_titles_.push_back(text::to_lower(g->title));
    });
    return folded_titles_;
  }

  // The signatures of the group titles as `fold_for_filter` gives them, by
  // place in `groups`, made by the first search that weighs the names. A
  // search tests each group's name once, and a library of many small
  // groups has a group every few snippets, each where the heap put it:
  // read in one block, most names are passed over without reading them.
  const TrigramSignatures& title_signatures() const {
    std::call_once(signatures_once_, [this] {
      title_signatures_.reserve(groups.size(), groups.size());
      for (const auto& g : groups) {
        const std::string folded = fold_for_filter(g->title);
        TrigramSignature signature(folded.size());
        signature.add(folded);
        title_signatures_.push_back(signature);
      }
    });
    return title_signatures_;
  }

 private:
  mutable std::once_flag titles_once_;
  mutable std::vector<std::string> folded_titles_;
  mutable std::once_flag signatures_once_;
  mutable TrigramSignatures title_signatures_;
};

// What every search walks: the texts of the visible snippets, deletion
// markers removed, with their live files. Immutable once built.
struct SearchView {
  SearchView() = default;
  // The records go first, each two small blocks, then the view's large
  // ones. The allocator merges blocks that small only when a large one
  // goes, and gives the merged room at the top of the heap of the thread
  // that made the view back to the system then; a trim merges them but
  // leaves that top to a thread that still runs, so small blocks freed
  // last stayed resident (some 2.5 MiB at 100,000 snippets).
  ~SearchView() { records.clear(); }
  SearchView(const SearchView&) = delete;
  SearchView& operator=(const SearchView&) = delete;

  std::uint64_t write_count = 0;
  std::string user_id;
  // Whether every record holds its files' contents (`SearchRecord::contents`):
  // only such a view serves a search that tests them.
  bool contents = true;
  std::size_t gathered = 0;  // before the deletion markers were removed
  // The trigger list its records without the contents are made over where
  // its entries hold their texts: the last view's while one is made again
  // from another, so that however often the list is rebuilt meanwhile the
  // records hold one list between them; else the list as the view was
  // made.
  TriggerList entries_list;
  std::shared_ptr<const SearchOrder> order;
  std::vector<std::shared_ptr<const SearchRecord>> records;
  std::vector<std::int32_t> group_of;  // by position in `records`, as in SearchOrder::Slot
  std::vector<std::uint32_t> slot_at;  // by position in `records`: its place in `order->slots`
  TrigramSignatures exact;             // by position in `records`: of all its fields
  // By position in `records`: the signature of each of its fields and,
  // where `shorts_packed`, its short fields as `ShortTexts` packs them. A
  // search weighs each field, and tests a short one, without reading the
  // record. A view without the contents packs no short fields: its
  // records are hardly more than those, which lie at their start.
  Packed<std::uint64_t> exact_fields;
  Packed<char> short_texts;
  bool shorts_packed = false;
  // `f` called with the short fields of the record at `i` (a `ShortTexts`
  // or an `EntryTexts`).
  template <class F>
  decltype(auto) with_short_of(std::size_t i, F f) const {
    return shorts_packed ? f(ShortTexts(short_texts.at(i), short_texts.size_at(i))) : records[i]->with_short_texts(f);
  }

  // By position in `records`: the signature of each record's fields in
  // lower case, made by the first search that ignores case, or with the
  // view where the last one had them (copied from its block where it held
  // the same records).
  const TrigramSignatures& folded() const {
    std::call_once(folded_once_, [this] {
      if (folded_made_.load()) return;
      folded_.reserve(records.size(), 0);
      for (const auto& r : records) folded_.push_back(r->folded_signature());
      folded_made_.store(true);
    });
    return folded_;
  }
  bool has_folded() const { return folded_made_.load(); }
  // While the view is made: the folded signatures of the records as they
  // are added, `count` of them from place `at` of `last`, or from place
  // `at` of `made` for records new to the view.
  void add_folded(const SearchView& last, std::size_t at, std::size_t count) {
    folded_.append(last.folded_, at, at + count);
  }
  void add_folded(const TrigramSignatures& made, std::size_t at, std::size_t count) {
    folded_.append(made, at, at + count);
  }
  void reserve_folded(std::size_t signatures, std::size_t words) { folded_.reserve(signatures, words); }
  void folded_made() { folded_made_.store(true); }
  std::size_t folded_words() const { return folded_.words(); }

  static constexpr std::size_t kNowhere = std::numeric_limits<std::size_t>::max();
  // The place of `record` in this view, where it is the last view made
  // with it; `kNowhere` otherwise.
  std::size_t place_of(const SearchRecord& record) const {
    const std::size_t at = record.place.load(std::memory_order_relaxed);
    return at < records.size() && records[at].get() == &record ? at : kNowhere;
  }

  // The hits read whole for this view's searches, by position in
  // `records`: each was read as the view found it (checked against its
  // record), so it stays right for as long as the view does, and the next
  // keys of a word, which find most of the same hits, need not read them
  // again. At most `kMostReadsKept` of them, of `kMostReadBytesKept` of
  // texts in all.
  static constexpr std::size_t kMostReadsKept = 2'048;
  static constexpr std::size_t kMostReadBytesKept = 8 << 20;
  std::shared_ptr<const LiveSnippet> kept_read(std::size_t place) const {
    std::lock_guard lock(reads_mutex_);
    const auto it = reads_.find(place);
    return it == reads_.end() ? nullptr : it->second;
  }
  // Whether the view holds a read of `place` after the call. Its bytes are
  // the read's own: a view made without the contents holds none of the
  // read's in its record, and counting those let 2,048 reads of large
  // contents stay.
  bool keep_read(std::size_t place, std::shared_ptr<const LiveSnippet> read) const {
    std::size_t bytes = read->snippet.description.size();
    for (const File& f : read->files) bytes += f.key.size() + f.filename.size() + f.abbr.size() + f.content.size();
    std::lock_guard lock(reads_mutex_);
    if (reads_.contains(place)) return true;
    if (reads_.size() >= kMostReadsKept || read_bytes_ + bytes > kMostReadBytesKept) return false;
    reads_.try_emplace(place, std::move(read));
    read_bytes_ += bytes;
    return true;
  }

  // Hands `next`, made after this view, the reads of the records it
  // holds too (after an edit, nearly all of them).
  void pass_reads_to(const SearchView& next) const {
    std::lock_guard lock(reads_mutex_);
    for (const auto& [at, read] : reads_) {
      const std::size_t i = next.place_of(*records[at]);
      if (i != kNowhere) (void)next.keep_read(i, read);
    }
  }

  // Made of many records read from the store's map, whose pages went back
  // once it was made: the first search that reads hits for it gives the
  // whole map back again after, what came in since being those reads'
  // (and any other reader's meanwhile, as at the view's own give-back).
  // True for that search alone.
  void note_map_given_back() { map_given_back_.store(true); }
  bool first_reads_give_back_the_map() const { return map_given_back_.exchange(false); }

  bool has_root() const { return order && order->has_root; }
  const std::string* group_name(std::size_t i) const {
    return group_of[i] < 0 ? nullptr : &order->groups[static_cast<std::size_t>(group_of[i])]->title;
  }

 private:
  mutable std::once_flag folded_once_;
  mutable TrigramSignatures folded_;
  mutable std::atomic<bool> folded_made_{false};
  mutable std::mutex reads_mutex_;
  mutable std::unordered_map<std::size_t, std::shared_ptr<const LiveSnippet>> reads_;
  mutable std::size_t read_bytes_ = 0;
  mutable std::atomic<bool> map_given_back_{false};
};

// The view of the library as it stands now, holding the files' contents
// where `contents` (a search that tests them): the last one while no write
// came after it and it holds them if asked, else made again from what the
// last one made. A view made again holds the contents where the last one
// did, so the searches of a person who tests them never read the library
// again for one that does not.
DbResult<std::shared_ptr<const SearchView>> search_view(const Database& db, bool contents);
// The first `count` snippets a view would hold, in its order, each read
// whole, from one snapshot of the library and without making a view: the
// held view, when it is current, serves instead (none returned then). The
// empty search's first windows (the search window's start list, asked as
// its page loads) need a few hundred of them, where a view reads them all.
struct FirstSnippets {
  bool has_root = false;
  std::vector<std::shared_ptr<const LiveSnippet>> reads;
};
DbResult<std::optional<FirstSnippets>> first_snippets_without_a_view(const Database& db, std::size_t count);
// What a search for a few hits found without a view, kept for the same
// search asked again (another program asks the same twenty hits over and
// over): the first `most` hits of `keyword` under `filter`, read when the
// handle had counted `write_count` writes, for `user_id`.
struct FewHitsAnswer {
  std::string keyword;
  std::optional<SearchFilter> filter;
  std::uint64_t most = 0;
  std::string user_id;
  std::uint64_t write_count = 0;
  FirstSnippets found;
};
// The first `most` hits of a search, each read whole, found from one
// snapshot of the library without making a view
// (`OpenOptions::few_hits_without_a_view_from`): the snippets are read in
// a view's order and made into records a window at a time, each window
// tested as a view of its records alone (`match`: the places of at most
// `most` hits in it, in order, as `matching_places` finds them in a view),
// and nothing is kept but the hits and the order walked, which serves the
// next such search and the view made after it while no group record
// changes, and goes with the view, or a second after the last such search
// where none searched a view (the view's quiet, if shorter).
// None where a view is held (it serves, made again from itself after a
// write), where the library holds fewer snippets than the option, or
// where the walk passed a sixteenth of them (256 at least) without its
// hits (the view serves then, and the searches after it).
using MatchInAWindow = std::function<DbResult<std::vector<std::size_t>>(const SearchView& window, std::uint64_t most)>;
DbResult<std::optional<FirstSnippets>> few_hits_without_a_view(const Database& db, bool contents, std::uint64_t most,
                                                               const MatchInAWindow& match);
// Makes the view on the handle's own thread, as `search_view` would, and
// returns at once; see `Library::prepare_search`.
void prepare_search_view(const Database& db);
// The quiet after which the view goes starts again from now, if the view
// is held.
void restart_search_view_quiet(const Database& db);

}  // namespace tvl_db
