#pragma once


// A file's summary as a scan keeps it: every field `File::summary_from_json`
// reads, in a few bytes each beyond their texts. A large library's file
// records are mostly their contents, which a summary leaves out; its key,
// nearly always the record's own, is kept only where it is not. A
// snippet's is every field of what `Snippet::summary_from_json` reads,
// which leaves its keys and times empty.
//
// What is left is mostly keys: a file's snippet key and a snippet's file
// keys, each a prefix and a UUID in text, some 45 bytes. One of the
// program's own (a record prefix of `kCodedPrefixes` and a UUID in lower
// case, as the program makes every key) is kept as the prefix's number
// and the UUID's 16 bytes: some 11 MiB less at 100,000 snippets, held
// from the scan to the end of the walk after it. Any other key is kept as
// it is.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_db/library.h"

namespace tvl_db::summary {

void write(const File& file, std::string_view record_key, std::string& out);
void write(const Snippet& snippet, std::string& out);
// What `write` wrote at `at`.
File read(const char* at, std::string_view record_key);
Snippet read_snippet(const char* at);

// The most bytes a key kept in 17 takes in text: the room a view of one
// read back is written into.
inline constexpr std::size_t kKeyRoom = 64;

// A list of keys as `write` wrote it (a snippet's files), read where it
// lies. A key kept as text is a view of the summary; one kept in 17 bytes
// is written out into the iterator's room, and its view is valid until
// the iterator moves on or goes.
class Texts {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    iterator() = default;
    std::string_view operator*() const;
    iterator& operator++();
    iterator(const iterator& other) : at_(other.at_), left_(other.left_) {}
    iterator& operator=(const iterator& other) {
      at_ = other.at_;
      left_ = other.left_;
      return *this;
    }
    iterator operator++(int) {
      auto was = *this;
      ++*this;
      return was;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.left_ == b.left_; }

   private:
    friend class Texts;
    iterator(const char* at, std::size_t left) : at_(at), left_(left) {}
    const char* at_ = nullptr;
    std::size_t left_ = 0;
    mutable std::array<char, kKeyRoom> room_;
  };
  Texts() = default;
  Texts(const char* first, std::size_t count) : first_(first), count_(count) {}
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  iterator begin() const { return {first_, count_}; }
  iterator end() const { return {nullptr, 0}; }

 private:
  const char* first_ = nullptr;
  std::size_t count_ = 0;
};

// What `read` reads of a file's summary, as views of the summary where it
// lies: valid while the summary is held. Its scope is copied out, which few
// files have. Its key (the record's where the file's own is the same, which
// may be a view the caller moves on from) and its snippet's key, where that
// is one kept in 17 bytes, are written into rooms of its own.
struct FileView {
  // A view of a key, or of its text written into its own room, which a
  // copy points at anew.
  class Key {
   public:
    Key() = default;
    Key(const Key& other) { *this = other; }
    Key& operator=(const Key& other) {
      if (this == &other) return *this;
      if (other.in_room()) {
        std::memcpy(room_.data(), other.room_.data(), other.view_.size());
        view_ = {room_.data(), other.view_.size()};
      } else {
        view_ = other.view_;
      }
      return *this;
    }
    operator std::string_view() const { return view_; }  // NOLINT: read as the view it is
    std::string_view view() const { return view_; }
    // A view of the summary, or of this room.
    void view(std::string_view text) { view_ = text; }
    // `text` copied into the room, where it fits (no more than `kKeyRoom`
    // bytes); else a view of it.
    void copy(std::string_view text) {
      if (text.size() > room_.size()) {
        view_ = text;
        return;
      }
      if (!text.empty()) std::memcpy(room_.data(), text.data(), text.size());
      view_ = {room_.data(), text.size()};
    }
    // Where a key read is written out (`kKeyRoom` bytes), to be given to
    // `view` after.
    char* room() { return room_.data(); }

   private:
    bool in_room() const { return view_.data() == room_.data(); }
    std::array<char, kKeyRoom> room_;
    std::string_view view_;
  };

  const char* at = nullptr;  // the summary, for `read`
  std::int32_t valid = 0;
  Key key;
  Key super_key;
  std::string_view filename;
  std::string_view env;
  std::string_view abbr;
  std::optional<std::string_view> abbr_match;
  std::optional<std::string_view> hotkey;
  std::optional<ExpandIn> expand_in;
  std::vector<std::string_view> voice_alias;  // no room taken while there is none
};
FileView read_view(const char* at, std::string_view record_key);

// What `read_snippet` reads of a snippet's summary that a trigger build
// looks at, as views of it where it lies.
struct SnippetView {
  const char* at = nullptr;  // the summary, for `read_snippet`
  std::int32_t flag = 0;
  std::string_view description;
  Texts files;
};
SnippetView read_snippet_view(const char* at);

}  // namespace tvl_db::summary
