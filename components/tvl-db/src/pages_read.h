#pragma once

// The texts a read took from the store's map, whose pages it gives back
// once it is done with them. What is given back is the pages from the
// first text in the map to the end of the last, in one call: text by text,
// the pages of 100,000 records took some 50 ms, and the system maps in the
// pages around each one read as well. Those of other records in between
// read the same from the file when next touched.

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "store.h"

namespace tvl_db::detail {

class PagesRead {
 public:
  explicit PagesRead(const Store& store) : store_(store) {}
  void add(std::string_view text) {
    if (text.empty()) return;
    ++count_;
    if (first_ == nullptr || std::less<>{}(text.data(), first_)) first_ = text.data();
    if (end_ == nullptr || std::less<>{}(end_, text.data() + text.size())) end_ = text.data() + text.size();
  }
  // The texts added since the last give-back.
  std::size_t size() const { return count_; }
  // Takes on the texts `other` noted, which it gives back no more: reads
  // side by side each note texts all over the map, and one give-back of
  // the stretch of them all costs what one of theirs does.
  void take(PagesRead& other) {
    if (other.first_ == nullptr) return;
    count_ += other.count_;
    if (first_ == nullptr || std::less<>{}(other.first_, first_)) first_ = other.first_;
    if (end_ == nullptr || std::less<>{}(end_, other.end_)) end_ = other.end_;
    other.first_ = other.end_ = nullptr;
    other.count_ = 0;
  }
  // Gives back the pages of the texts added since the last call.
  Store::Result<void> give_back() {
    const char* first = first_;
    const char* end = end_;
    first_ = end_ = nullptr;
    count_ = 0;
    if (first == nullptr) return {};
    const std::string_view stretch(first, static_cast<std::size_t>(end - first));
    return store_.unmap_pages_of(std::span(&stretch, 1));
  }

 private:
  const Store& store_;
  std::size_t count_ = 0;
  const char* first_ = nullptr;
  const char* end_ = nullptr;
};

}  // namespace tvl_db::detail
