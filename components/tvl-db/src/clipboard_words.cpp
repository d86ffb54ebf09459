// The words of the clipboard history's texts.

#include "clipboard_words.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <iterator>

#include "orvane_utils/text.h"
#include "tvl_db/clipboard_index.h"

namespace tvl_db {
namespace {

namespace text = orvane_utils::text;

bool is_ascii_word_char(UChar32 c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

// The words of an item: its indexed text and its note together.
std::vector<std::string> words_of(std::string_view text, const std::optional<std::string>& note) {
  auto words = tokenize(text);
  if (note) {
    auto more = tokenize(*note);
    words.insert(words.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
  }
  return words;
}

void tokenize_into(std::string_view text, std::string& lower, std::vector<std::string_view>& tokens) {
  text::to_lower(text, lower);
  tokens.clear();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(lower.data());
  const auto length = static_cast<std::int32_t>(lower.size());
  const auto piece = [&](std::int32_t from, std::int32_t to) {
    return std::string_view(lower).substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  };

  std::int32_t word_start = -1;
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (is_ascii_word_char(c)) {
      if (word_start < 0) word_start = at;
      continue;
    }
    if (word_start >= 0) {
      tokens.push_back(piece(word_start, at));
      word_start = -1;
    }
    // The only ASCII letters left here are capitals the lower-casing could
    // not change; bytes that are not UTF-8 come out negative and only
    // separate.
    const bool letter = c >= 0x80 ? u_isUAlphabetic(c) != 0 : (c >= 'A' && c <= 'Z');
    if (!letter) continue;
    tokens.push_back(piece(at, i));
    if (i < length) {
      std::int32_t after = i;
      UChar32 next = 0;
      U8_NEXT(bytes, after, length, next);
      if (next >= 0x80 && u_isUAlphabetic(next)) tokens.push_back(piece(at, after));
    }
  }
  if (word_start >= 0) tokens.push_back(piece(word_start, length));
}


std::vector<std::string> tokenize(std::string_view text) {
  std::string lower;
  std::vector<std::string_view> views;
  tokenize_into(text, lower, views);
  std::sort(views.begin(), views.end());
  views.erase(std::unique(views.begin(), views.end()), views.end());
  return {views.begin(), views.end()};
}

}  // namespace tvl_db
