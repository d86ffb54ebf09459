#pragma once

// The test of one snippet against a search: its fields in scope, as the
// filter names them, by the keyword or the user's expression.

#include <re2/re2.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "search_view.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tvl_db {

// A needle in lower case, found in texts as they are stored where their
// lower case would hold it. An ASCII needle is found in a text without
// lowering it, ASCII letters of either case alike, unless the text holds a
// character whose lower case gives an ASCII letter
// (`SearchRecord::lowers_to_ascii_letter`): lowering changes no other
// character into ASCII, nor an ASCII byte into anything but its lower
// case. Any other needle, and such a text, is looked for in the text
// lowered into a buffer the needle keeps. One search's: not for two
// threads at once.
class FoldedNeedle {
 public:
  explicit FoldedNeedle(std::string needle) : needle_(std::move(needle)) {
    ascii_ =
        std::ranges::none_of(needle_, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    // The byte looked for first is the one the fewest texts are likely to
    // hold at a place: each place where it is met is tested.
    for (std::size_t i = 1; i < needle_.size(); ++i) {
      if (commonness(needle_[i]) < commonness(needle_[anchor_])) anchor_ = i;
    }
  }

  // Whether `field`, lowered, holds the needle; `lowers_to_ascii` tells
  // whether the field's record holds a character that lowers to an ASCII
  // letter (true when unknown).
  bool in(std::string_view field, bool lowers_to_ascii) const {
    if (!ascii_ || lowers_to_ascii) {
      text::to_lower(field, lowered_);
      return lowered_.find(needle_) != std::string::npos;
    }
    return in_either_case(field);
  }

 private:
  // How often a byte is met in text, roughly: a letter by its rank in
  // English prose, the space above all; digits and marks less than the
  // rarer letters.
  static int commonness(char c) {
    static constexpr std::string_view kByRarity = "zqjxkvbywgpfmucdlhrsnioate ";
    const std::size_t at = kByRarity.find(c);
    return at == std::string_view::npos ? 4 : static_cast<int>(at);
  }

  // The first place in [from, end) that holds `key`, or with `letter` its
  // capital too (the byte with 0x20 set is then `key`, as it is for a
  // letter's two cases and no other byte); none past the end. Sixteen
  // bytes are tested at once where the processor can.
  static const char* next(const char* from, const char* end, char key, bool letter) {
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(key);
    const __m128i fold = _mm_set1_epi8(letter ? 0x20 : 0);
    for (; end - from >= 16; from += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      const int met = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(bytes, fold), wanted));
      if (met != 0) return from + std::countr_zero(static_cast<unsigned>(met));
    }
#endif
    const char mask = letter ? 0x20 : 0;
    for (; from < end; ++from) {
      if (static_cast<char>(*from | mask) == key) return from;
    }
    return nullptr;
  }

  // The needle's bytes are ASCII and in lower case: the anchor's places in
  // either case are found first, and each is tested whole.
  bool in_either_case(std::string_view field) const {
    const std::size_t size = needle_.size();
    if (size == 0) return true;
    if (field.size() < size) return false;
    const char* const at = field.data();
    const char key = needle_[anchor_];
    const bool letter = key >= 'a' && key <= 'z';
    // The anchor lies at [anchor_, the field's end - the rest of the needle).
    const char* const end = at + (field.size() - size) + anchor_ + 1;
    for (const char* place = next(at + anchor_, end, key, letter); place != nullptr;
         place = next(place + 1, end, key, letter)) {
      const char* const start = place - anchor_;
      std::size_t j = 0;
      while (j < size && text::ascii_lower(start[j]) == needle_[j]) ++j;
      if (j == size) return true;
    }
    return false;
  }

  std::string needle_;
  bool ascii_ = true;
  std::size_t anchor_ = 0;  // the place in the needle of the byte looked for first
  mutable std::string lowered_;
};

class Matcher {
 public:
  Matcher(const SearchFilter& filter, std::string_view keyword, std::unique_ptr<RE2> re,
          const std::string& pattern)
      : filter_(filter),
        fields_(filter.fields()),
        re_(std::move(re)),
        joinable_(re_ && can_join(pattern)),
        needle_(filter.ignore_case ? text::to_lower(keyword) : std::string(keyword)),
        folded_needle_(filter.ignore_case ? needle_ : std::string()) {}

  // Whether the fields are tested in lower case, through the records'
  // lower-case signatures.
  bool wants_folded() const { return !re_ && filter_.ignore_case; }
  bool tests_group_names() const { return fields_.group_name; }
  bool tests_contents() const { return fields_.content; }
  const std::string& needle() const { return needle_; }

  // Every field in scope is tested.
  bool matches(const SearchRecord& s, const std::string* group_name) const {
    s.fields(fields_of_);
    const auto& fields = fields_of_;
    const std::size_t files = s.files;
    // Field places as `SearchRecord::each_field` meets them.
    const auto filename = [&](std::size_t j) { return fields[1 + 3 * j]; };
    const auto named = [&](const std::string& part) {
      for (std::size_t j = 0; j < files; ++j) {
        if (filename(j).find(part) != std::string_view::npos) return true;
      }
      return false;
    };
    if (!filter_.include_files.empty() && !named(filter_.include_files)) return false;
    if (!filter_.exclude_files.empty() && named(filter_.exclude_files)) return false;
    // Where the signatures tell which fields may match, `matches_by_field`
    // tests those few alone: joining them all would test every field's bytes.
    if (re_ && joinable_ && !joined_may_match(files)) {
      return fields_.group_name && group_name != nullptr && test(*group_name);
    }
    if (fields_.description && test(fields[0])) return true;
    for (std::size_t j = 0; j < files; ++j) {
      if (fields_.filename && test(fields[1 + 3 * j])) return true;
      if (fields_.abbr && test(fields[2 + 3 * j])) return true;
      if (fields_.content && test(fields[3 + 3 * j])) return true;
    }
    return fields_.group_name && group_name != nullptr && test(*group_name);
  }

  // As `matches` where `may` tells which fields may match, the short
  // fields read from `texts` as the view's block holds them; `content(j)`
  // gives file `j`'s content, read only where it may match.
  template <class Texts, class Content>
  bool matches_by_field(Texts texts, const std::vector<char>& may, Content content,
                        const std::string* group_name) const {
    // None may match where only the group's name let the snippet through.
    const auto wanted = [&](std::size_t place) { return place < may.size() && may[place] != 0; };
    const auto tested = [&](std::string_view field) { return test(field); };
    return by_field(texts, wanted, tested, content, [&] {
      return fields_.group_name && group_name != nullptr && test(*group_name);
    });
  }

  // As `matches` ignoring case (`wants_folded`), the short fields read
  // from `texts` as the view's block holds them, each field in scope
  // tested unless `none` (only the group's name may match);
  // `lowers_to_ascii` is the record's.
  template <class Texts, class Content>
  bool matches_folded(Texts texts, bool none, bool lowers_to_ascii,
                      Content content, const std::string* group_name,
                      const std::string* folded_group_name) const {
    const auto wanted = [&](std::size_t place) {
      if (none) return false;
      // As `SearchRecord::each_field` meets them.
      const std::size_t kind = place == 0 ? 0 : 1 + (place - 1) % 3;
      return kind == 0   ? fields_.description
             : kind == 1 ? fields_.filename
             : kind == 2 ? fields_.abbr
                         : fields_.content;
    };
    const auto tested = [&](std::string_view field) {
      return folded_needle_.in(field, lowers_to_ascii);
    };
    return by_field(texts, wanted, tested, content, [&] {
      return fields_.group_name && group_name != nullptr && holds(*folded_group_name);
    });
  }

  // Whether a group name alone matches, whatever the snippet's other fields.
  bool name_matches(const std::string& name, const std::string& folded_name) const {
    return wants_folded() ? holds(folded_name) : test(name);
  }

 private:
  bool holds(std::string_view field) const { return field.find(needle_) != std::string_view::npos; }

  // The test of `matches_by_field` and `matches_folded`: the file filters
  // by the short fields' file names, then each field `wanted` tells by
  // place (as `SearchRecord::each_field` meets them) by `tested`, then `named_hit`.
  template <class Texts, class Wanted, class Tested, class Content, class NamedHit>
  bool by_field(Texts texts, Wanted wanted, Tested tested, Content content,
                NamedHit named_hit) const {
    const std::string_view description = texts.next();
    short_fields_.clear();
    while (!texts.done()) short_fields_.push_back(texts.next());
    const std::size_t files = short_fields_.size() / 2;
    const auto& short_fields = short_fields_;
    const auto named = [&](const std::string& part) {
      for (std::size_t j = 0; j < files; ++j) {
        if (short_fields[2 * j].find(part) != std::string_view::npos) return true;
      }
      return false;
    };
    if (!filter_.include_files.empty() && !named(filter_.include_files)) return false;
    if (!filter_.exclude_files.empty() && named(filter_.exclude_files)) return false;
    if (wanted(0) && tested(description)) return true;
    for (std::size_t j = 0; j < files; ++j) {
      if (wanted(1 + 3 * j) && tested(short_fields[2 * j])) return true;
      if (wanted(2 + 3 * j) && tested(short_fields[2 * j + 1])) return true;
      if (wanted(3 + 3 * j) && tested(content(j))) return true;
    }
    return named_hit();
  }

  // False when the pattern matches none of the snippet's fields in scope:
  // one match over the fields joined by line breaks, where a field's start
  // and end are a line's, instead of one match per field. Whatever the
  // pattern matches in a field alone it matches there too; it may also
  // match across two fields, and then the fields are tested one by one.
  bool joined_may_match(std::size_t files) const {
    joined_.clear();
    bool any = false;
    const auto join = [&](bool in_scope, std::string_view field) {
      if (!in_scope) return;
      if (any) joined_ += '\n';
      joined_ += field;
      any = true;
    };
    const auto& fields = fields_of_;
    join(fields_.description, fields[0]);
    for (std::size_t j = 0; j < files; ++j) {
      join(fields_.filename, fields[1 + 3 * j]);
      join(fields_.abbr, fields[2 + 3 * j]);
      join(fields_.content, fields[3 + 3 * j]);
    }
    return any && RE2::PartialMatch(joined_, *re_);
  }

  // Whether a match in a field is a match in the fields joined by line
  // breaks. Only the start and end of the whole text tell it from a line's
  // start and end: a pattern that names them (`\A`, `\z`, or `^` and `$`
  // once a flag group turns multi-line matching off) is tested field by
  // field. Anything that looks like them counts, escaped or not.
  static bool can_join(const std::string& pattern) {
    if (pattern.find("\\A") != std::string::npos || pattern.find("\\z") != std::string::npos) {
      return false;
    }
    for (std::size_t at = pattern.find("(?"); at != std::string::npos; at = pattern.find("(?", at + 2)) {
      for (std::size_t i = at + 2; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '-') return false;
        if (!std::isalpha(static_cast<unsigned char>(c))) break;
      }
    }
    return true;
  }

  bool test(std::string_view field) const {
    if (re_) return RE2::PartialMatch(field, *re_);
    if (filter_.ignore_case) return holds(text::to_lower(field));
    return holds(field);
  }

  const SearchFilter& filter_;
  SearchFilter::Fields fields_;
  std::unique_ptr<RE2> re_;
  bool joinable_ = false;
  std::string needle_;
  FoldedNeedle folded_needle_;  // `needle_`, while the search ignores case
  mutable std::string joined_;  // the last snippet's fields, as `joined_may_match` joined them
  mutable std::vector<std::string_view> short_fields_;  // the last snippet's, by `matches_by_field`
  mutable std::vector<std::string_view> fields_of_;     // the last snippet's, by `matches`
};

}  // namespace tvl_db
