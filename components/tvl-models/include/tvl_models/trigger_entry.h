#pragma once

// One element of the trigger list as the library keeps it: what the key path,
// the executor, the hot keys, voice and the inline search read of one
// expandable file, and no more. The content and the rest of the file record
// stay in the store, read when a snippet expands; the options of the group
// are resolved once per group and shared by its entries.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tvl_models/expand_in.h"
#include "tvl_models/file.h"
#include "tvl_models/group.h"
#include "tvl_models/snippet.h"
#include "tvl_models/trigger_file.h"

namespace tvl_models {

// The options an entry takes from the group that directly holds its snippet,
// resolved against the settings; one value for every file of the group that
// has no scope of its own.
struct TriggerContext {
  std::string group_key;
  std::string prefix;                      // the group's
  ExpandIn expand_in;                      // the effective scope
  std::optional<std::string> expand_when;  // the group's
  std::vector<std::string> effective_trigger_keys;
  bool effective_enable_trigger_key = false;

  bool operator==(const TriggerContext&) const = default;

  // The context of `group` with the settings' `triggerKeys` and
  // `enableNeedTriggerKey`: the group's trigger-key switch or else the
  // settings'; the group's trigger keys when set (even empty) or else the
  // settings', and the settings' when a trigger key is required and that
  // list is empty.
  static std::shared_ptr<const TriggerContext> of(const Group& group,
                                                  const std::vector<std::string>& settings_trigger_keys,
                                                  bool settings_enable_need_trigger_key);
};

// A set of contexts each made where its entries first read it
// (`TriggerEntry::options` and the accessors over it) rather than with the
// entries: a start's list read where the kept table lies is matched by for
// a moment before its copy replaces it, and a key reads only the options
// of the few entries it matches. Only borrowed entries hold such contexts,
// and they are read through their entries only: what `entry.context`
// points to then stands for the context (entries of a group share it) but
// is not one. Each is made once, by the first thread that asks, under the
// set's lock; they all live while any of them is held.
//
// An entry may also be lent its context (`lent`): a pointer that holds
// nothing, for entries of a list that keeps the set itself while it lives,
// so that making the list raises no count for each entry. A copy of such
// an entry holds the set (`TriggerEntry`'s copies ask `held`), and so
// outlives the list as any copy does; the entry itself is read only where
// its list keeps it.
class DeferredTriggerContexts {
 public:
  // Fills `out` (as default-made) with context `i` of the set; called once
  // for each, never after the set began to go.
  using Make = std::function<void(std::size_t i, TriggerContext& out)>;
  // `count` contexts that `make` makes.
  static std::shared_ptr<const DeferredTriggerContexts> of(std::size_t count, Make make);
  // What stands for context `i` of `set`, holding the set; read through a
  // borrowed entry.
  static std::shared_ptr<const TriggerContext> at(const std::shared_ptr<const DeferredTriggerContexts>& set,
                                                  std::size_t i);
  // The same, holding nothing (`use_count()` 0): valid while something
  // else holds `set`.
  static std::shared_ptr<const TriggerContext> lent(const std::shared_ptr<const DeferredTriggerContexts>& set,
                                                    std::size_t i);
  // What stands for the same context as `lent` (made by `lent`, its set
  // still held elsewhere), holding the set.
  static std::shared_ptr<const TriggerContext> held(const std::shared_ptr<const TriggerContext>& lent) noexcept;
  // The context `context` stands for, made now if it was not yet, when it
  // is one of a set (held or lent); none when it holds something and is of
  // no set.
  static const TriggerContext* made(const std::shared_ptr<const TriggerContext>& context);
  // How many of the set have been made so far.
  std::size_t made_count() const;

  DeferredTriggerContexts(const DeferredTriggerContexts&) = delete;
  DeferredTriggerContexts& operator=(const DeferredTriggerContexts&) = delete;
  ~DeferredTriggerContexts();

 private:
  struct State;
  struct Let;
  explicit DeferredTriggerContexts(std::unique_ptr<State, void (*)(State*)> state);
  std::unique_ptr<State, void (*)(State*)> state_;
};

// The texts of an entry as separate strings: what an entry is made of, and
// what it gives back whole.
struct TriggerEntryFields {
  std::string key;
  std::string super_key;  // the snippet's key
  std::string filename;
  std::string env;
  std::string abbr;
  std::optional<std::string> abbr_match;
  std::vector<std::string> voice_alias;
  std::string abbr_prefix;            // the group's prefix + the file's abbr, no separator
  std::optional<std::string> hotkey;  // the file's
  std::string snippet_title;          // the snippet's description

  bool operator==(const TriggerEntryFields&) const = default;
};

// The texts of a file an entry is made of, as views of a file record or of
// one read where it lies (a first build reads every file's summary in
// place): valid for as long as the entry is being made, which copies them.
struct TriggerFileTexts {
  std::string_view key;
  std::string_view super_key;
  std::string_view filename;
  std::string_view env;
  std::string_view abbr;
  std::optional<std::string_view> abbr_match;
  std::span<const std::string_view> voice_alias;
  std::span<const std::string> voice_alias_strings;  // a record's, where `voice_alias` is empty
  std::optional<std::string_view> hotkey;
  const ExpandIn* expand_in = nullptr;  // the file's own scope; none: the group's

  // The texts of `file`, a record or a view of one that names them alike.
  template <class File>
  static TriggerFileTexts of(const File& file) {
    TriggerFileTexts texts{.key = file.key,
                           .super_key = file.super_key,
                           .filename = file.filename,
                           .env = file.env,
                           .abbr = file.abbr,
                           .abbr_match = file.abbr_match,
                           .hotkey = file.hotkey};
    if constexpr (std::is_convertible_v<decltype((file.voice_alias)), std::span<const std::string_view>>) {
      texts.voice_alias = file.voice_alias;
    } else {
      texts.voice_alias_strings = file.voice_alias;
    }
    if constexpr (requires { file.expand_in; }) {
      if (file.expand_in) texts.expand_in = &*file.expand_in;
    }
    return texts;
  }
};

// A list of a few texts kept in an entry's block, read as views; it and its
// iterators are valid as long as an entry holding that block lives.
class TriggerTexts {
 public:
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    iterator() = default;
    std::string_view operator*() const { return TriggerTexts::at(chars_, bounds_, narrow_, at_); }
    std::string_view operator[](difference_type n) const { return *(*this + n); }
    iterator& operator++() { ++at_; return *this; }
    iterator operator++(int) { auto was = *this; ++at_; return was; }
    iterator& operator--() { --at_; return *this; }
    iterator operator--(int) { auto was = *this; --at_; return was; }
    iterator& operator+=(difference_type n) {
      at_ = static_cast<std::size_t>(static_cast<difference_type>(at_) + n);
      return *this;
    }
    iterator& operator-=(difference_type n) { return *this += -n; }
    friend iterator operator+(iterator i, difference_type n) { return i += n; }
    friend iterator operator+(difference_type n, iterator i) { return i += n; }
    friend iterator operator-(iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) {
      return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.at_ <=> b.at_; }

   private:
    friend class TriggerTexts;
    iterator(const TriggerTexts& list, std::size_t at)
        : chars_(list.chars_), bounds_(list.bounds_), narrow_(list.narrow_), at_(at) {}
    const char* chars_ = nullptr;
    const void* bounds_ = nullptr;
    bool narrow_ = false;
    std::size_t at_ = 0;
  };

  TriggerTexts() = default;
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::string_view operator[](std::size_t i) const { return begin()[static_cast<std::ptrdiff_t>(i)]; }
  iterator begin() const { return {*this, 0}; }
  iterator end() const { return {*this, count_}; }
  std::vector<std::string> to_vector() const { return {begin(), end()}; }

  friend bool operator==(const TriggerTexts& a, const TriggerTexts& b);
  friend bool operator==(const TriggerTexts& a, const std::vector<std::string>& b);

 private:
  friend class TriggerEntry;
  TriggerTexts(const char* chars, const void* bounds, bool narrow, std::size_t count)
      : chars_(chars), bounds_(bounds), narrow_(narrow), count_(count) {}
  // Copied out, not loaded in place: a borrowed entry's bounds lie where
  // the store put them, on no particular boundary.
  static std::size_t bound(const void* bounds, bool narrow, std::size_t i) {
    const auto* at = static_cast<const std::byte*>(bounds);
    if (narrow) {
      std::uint16_t n = 0;
      std::memcpy(&n, at + sizeof n * i, sizeof n);
      return n;
    }
    std::uint32_t n = 0;
    std::memcpy(&n, at + sizeof n * i, sizeof n);
    return n;
  }
  static std::string_view at(const char* chars, const void* bounds, bool narrow, std::size_t i) {
    const std::size_t begin = bound(bounds, narrow, i);
    return {chars + begin, bound(bounds, narrow, i + 1) - begin};
  }
  const char* chars_ = nullptr;
  // count_ + 1: where each text begins, then where the last ends; 16-bit
  // numbers in a block of few characters, else 32-bit ones.
  const void* bounds_ = nullptr;
  bool narrow_ = false;
  std::size_t count_ = 0;
};

// An entry is a value: its texts live in one block it shares with its copies
// and never changes, so a copy (the rebuild copies entries from the list it
// replaces) is a count raised, not an allocation, and a copy outlives the
// list it came from. An entry read from images of several files of one
// snippet may read the snippet's key from the block of the first of them,
// which it then holds as well. Copies may be read and dropped from several
// threads at once.
//
// An entry may also be borrowed (`borrow_images`): its texts are read where
// its image lies, in memory it does not own (the store's map while a read
// of it is held), and it counts nothing itself. Its context then keeps that
// memory: it is made so that the last copy of it lets the memory go, and
// every copy of a borrowed entry holds it. Such an entry's context is never
// replaced by one that does not (`make` with a borrowed `like` makes an
// entry of its own). A borrowed entry's context may be lent
// (`DeferredTriggerContexts::lent`), its list keeping the memory and the
// options for it: copied, the entry holds them itself.
class TriggerEntry {
 public:
  TriggerEntry() = default;
  // Throws std::length_error when the texts together exceed 4 GiB.
  explicit TriggerEntry(const TriggerEntryFields& fields, std::shared_ptr<const TriggerContext> shared = nullptr);
  TriggerEntry(const TriggerEntry& other) noexcept;
  TriggerEntry(TriggerEntry&& other) noexcept;
  TriggerEntry& operator=(const TriggerEntry& other) noexcept;
  TriggerEntry& operator=(TriggerEntry&& other) noexcept;
  ~TriggerEntry();

  // The file's texts; views into the block, valid while this entry or a
  // copy of it lives.
  std::string_view file_key() const { return text(kKey); }
  std::string_view snippet_key() const { return text(kSuperKey); }  // the file's super key
  std::string_view filename() const { return text(kFilename); }
  std::string_view env() const { return text(kEnv); }
  std::string_view abbr() const { return text(kAbbr); }
  std::optional<std::string_view> abbr_match() const { return optional(kAbbrMatch, kHasAbbrMatch); }
  TriggerTexts voice_alias() const;
  std::string_view abbr_prefix() const { return text(kAbbrPrefix); }  // the group's prefix + the file's abbr
  std::optional<std::string_view> hotkey() const { return optional(kHotkey, kHasHotkey); }  // the file's
  std::string_view snippet_title() const { return text(kSnippetTitle); }  // the snippet's description
  TriggerEntryFields fields() const;

  // Shared with the other entries of the group; never null in an entry the
  // library made (an entry without one reads as in a group without options).
  // A borrowed entry's may be deferred (`DeferredTriggerContexts`): read it
  // through `options()`; lent, it is copied only with its entry.
  std::shared_ptr<const TriggerContext> context;

  // Equal when every text and the context's values are.
  bool operator==(const TriggerEntry& other) const;

  const TriggerContext& options() const;
  const std::string& group_key() const { return options().group_key; }
  const std::string& prefix() const { return options().prefix; }
  const ExpandIn& expand_in() const { return options().expand_in; }
  const std::optional<std::string>& expand_when() const { return options().expand_when; }
  const std::vector<std::string>& effective_trigger_keys() const { return options().effective_trigger_keys; }
  bool effective_enable_trigger_key() const { return options().effective_enable_trigger_key; }

  // The entry of `file` of `snippet` in the group whose context is
  // `group_context`: a file with a scope of its own gets a context of its own.
  // With `like`, an entry of an earlier list, whose texts are the ones this
  // entry would hold, the texts are `like`'s, shared, not copied.
  static TriggerEntry make(const File& file, const std::shared_ptr<const TriggerContext>& group_context,
                           const Snippet& snippet, const TriggerEntry* like = nullptr);
  // The same of a file's texts (`TriggerFileTexts::of` a record or a view
  // of one), of a snippet whose description is `snippet_title`.
  static TriggerEntry make(const TriggerFileTexts& file, const std::shared_ptr<const TriggerContext>& group_context,
                           std::string_view snippet_title, const TriggerEntry* like = nullptr);

  // Whether the two hold the same texts (their contexts aside).
  bool same_texts(const TriggerEntry& other) const;

  // The entry's texts as its block lies in memory (the context left out),
  // appended to `out`: what a list kept between runs of the same build
  // stores, read back by `from_images` with one copy for a whole run of
  // entries. A change to the block's layout makes earlier images unreadable
  // (`kImageLayout`).
  void append_image(std::string& out) const;
  static constexpr std::uint8_t kImageLayout = 3;
  // Appends the images of a run of entries to `out` one after another, as
  // `append_image` does, but for an entry of the same snippet as an entry
  // before it in the run: its image names where that one's lies rather than
  // holding the snippet's key again, and so do the entries read back from
  // it. Valid while `out` and the entries appended live.
  class ImagesWriter {
   public:
    explicit ImagesWriter(std::string& out) : out_(out), start_(out.size()) {}
    void append(const TriggerEntry& entry);

   private:
    std::string& out_;
    std::size_t start_;
    // The last image that holds its snippet's key: where it lies after
    // `start_`, and the key.
    std::size_t key_at_ = 0;
    std::optional<std::string_view> key_;
  };
  // Puts in `out`, one after another, the entries of the images `images`
  // holds, their contexts left as they are: the images are copied once
  // into one allocation their entries share, freed with the last of them.
  // False, with `out` left as it was, unless `images` is exactly
  // `out.size()` whole images.
  static bool from_images(std::string_view images, std::span<TriggerEntry> out);
  // The same checks and entries as `from_images`, without a copy: each
  // entry of `out` is borrowed, reading its texts where its image lies in
  // `images`, which must stay as they are while any of them or a copy of
  // them lives; the caller gives each a context that keeps them (see
  // above). False, with `out`'s entries emptied, unless `images` is
  // exactly `out.size()` whole images.
  static bool borrow_images(std::string_view images, std::span<TriggerEntry> out);
  // Whether this entry reads its texts where memory it does not own lies.
  bool borrowed() const { return (reinterpret_cast<std::uintptr_t>(block_) & kBorrowedTag) != 0; }

  // Room for the images of several runs of entries, read on several threads
  // at once: one allocation, each run's images copied once into a place of
  // its own there. A run's place is given back with the last of its
  // entries, the whole allocation once every run read into it and the room
  // are gone.
  class ImagesRoom {
   public:
    explicit ImagesRoom(std::span<const std::size_t> sizes);  // each run's images
    ImagesRoom(const ImagesRoom&) = delete;
    ImagesRoom& operator=(const ImagesRoom&) = delete;
    ~ImagesRoom();
    // Copies run `run`'s images into its place: false unless they are
    // `sizes[run]` bytes.
    bool place(std::size_t run, std::string_view images);
    // `from_images` of the images placed for run `run`. Each run is placed
    // and read once; different runs on different threads at once.
    bool read(std::size_t run, std::span<TriggerEntry> out);

   private:
    std::byte* memory_ = nullptr;
    std::vector<std::size_t> sizes_;
    std::vector<std::size_t> places_;  // where each run's place begins, then the end
  };

  // The whole record the entry was made from, as the trigger commands
  // answer it, with `stored` the file as the store holds it.
  TriggerFile whole(File stored) const;
  // Writes what `whole(stored)` writes, without making the record: a list
  // of every file is written as its files are read, none of them copied.
  void write_whole(json::Writer& w, const File& stored) const;

 private:
  struct Block;
  struct Parts;
  // The texts in the block's order: the fixed ones, then the aliases.
  // The abbreviation follows the place of the abbreviation with its prefix,
  // which in most blocks holds only the prefix (`kAbbrJoined`): the two are
  // read as one text there.
  enum Text : std::uint32_t {
    kKey,
    kSuperKey,
    kFilename,
    kEnv,
    kAbbrPrefix,
    kAbbr,
    kAbbrMatch,
    kHotkey,
    kSnippetTitle,
    kFixedTexts
  };
  // What a block holds besides its texts' ends: the optional texts present,
  // 16-bit ends (`kNarrow`), the prefix alone before the abbreviation
  // (`kAbbrJoined`), and no snippet key of its own but that of a block
  // before it among the same images (`kKeyBefore`).
  enum Present : std::uint8_t {
    kHasAbbrMatch = 1,
    kHasHotkey = 2,
    kNarrow = 4,
    kAbbrJoined = 8,
    kKeyBefore = 16,
  };
  struct Layout;

  struct Images;
  // What the texts are read by: a block's head or an image's.
  struct Shape;
  Shape shape() const;
  // Marks `block_` as naming an image it borrows: the top bit, which no
  // address of a user's process has. An image lies on any byte (where the
  // store put the table's value), so the low bits are all taken.
  static constexpr std::uintptr_t kBorrowedTag = std::uintptr_t{1} << (sizeof(std::uintptr_t) * 8 - 1);
  template <class Found>
  static bool walk_images(std::byte* base, std::size_t size, std::size_t count, Found&& found);
  explicit TriggerEntry(const Parts& parts, std::shared_ptr<const TriggerContext> shared);
  // The context a copy of this entry takes: its own, held where it is lent.
  std::shared_ptr<const TriggerContext> context_to_copy() const noexcept;
  bool holds(const Parts& parts) const;
  std::string_view text(Text which) const;
  std::optional<std::string_view> optional(Text which, Present flag) const;

  Block* block_ = nullptr;  // null: every text empty, no alias, nothing optional present
};

}  // namespace tvl_models
