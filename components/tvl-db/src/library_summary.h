#pragma once


// A file's summary as a scan keeps it: every field `File::summary_from_json`
// reads, in a few bytes each beyond their texts. A large library's file
// records are mostly their contents, which a summary leaves out; its key,
// nearly always the record's own, is kept only where it is not. A
// snippet's is every field of what `Snippet::summary_from_json` reads,
// which leaves its keys and times empty.

#include <cstddef>
#include <cstdint>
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

// A list of texts as `write` wrote it, read where it lies.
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
// lies (the record's key where the file's own is the same): valid while
// the summary is held. Its scope is copied out, which few files have.
struct FileView {
  const char* at = nullptr;  // the summary, for `read`
  std::int32_t valid = 0;
  std::string_view key;
  std::string_view super_key;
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
