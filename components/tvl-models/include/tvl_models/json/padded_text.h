#pragma once

// JSON text kept the way the text reader reads it, so that a record read
// from it is read where the text lies: given a plain text, the reader first
// copies it into a buffer of its own with room around it, which for a large
// record (the settings, about 16 KB) cost as much as reading a tenth of its
// fields. Worth it for text read more than once, or copied from where it
// lies (the store's map) straight into one of these.

#include <cstddef>
#include <memory>
#include <string_view>

namespace tvl_models::json {

class PaddedText {
 public:
  // The bytes kept after the text, which the parser may read past its end;
  // at least as many as the parser asks for (checked where it is used).
  static constexpr std::size_t kPadding = 64;

  // An empty text.
  PaddedText() : PaddedText(std::string_view()) {}
  // A copy of `text`.
  explicit PaddedText(std::string_view text);

  // An empty text with room for `capacity` bytes, for a text that arrives in
  // pieces (a download) to be laid out as it comes instead of copied whole
  // once it is there.
  static PaddedText with_room(std::size_t capacity);
  // Adds `piece` after the text; past the room taken, the whole is moved
  // into a buffer twice as large.
  void append(std::string_view piece);

  // A text moved from may only be assigned to or destroyed.
  PaddedText(PaddedText&&) noexcept = default;
  PaddedText& operator=(PaddedText&&) noexcept = default;

  std::string_view view() const { return {buffer_.get() + 1, size_}; }
  std::size_t size() const { return size_; }

  // For the reader: "[", the text, "]", then `kPadding` spaces; the added
  // brackets make the text one element of an array, as the reader reads it.
  const char* laid_out() const { return buffer_.get(); }

 private:
  std::unique_ptr<char[]> buffer_;
  std::size_t size_ = 0;
  std::size_t room_ = 0;  // the text's bytes the buffer has room for
};

}  // namespace tvl_models::json
