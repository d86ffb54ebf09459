// Choosing the inline-search candidates: where the keyword stands, or how
// often each snippet was used.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "orvane_utils/text.h"
#include "tavrel_lib/stats/usage_stats.h"
#include "tavrel_lib/windows/inline_search.h"
#include "tvl_db/library.h"
#include "tvl_db/raw_keys.h"
#include "tvl_db/upkeep.h"

namespace tavrel_lib::windows::inline_search {
namespace {

constexpr std::size_t kMaxCandidates = 5;
// Enough for the panel's preview of a long snippet, and a bound on what a
// keystroke copies.
constexpr std::size_t kPreviewChars = 4096;

std::string utf8_prefix(std::string_view text, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool lead = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (lead && seen++ == chars) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

// The length of the ASCII bytes `text` starts with.
std::size_t ascii_run(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, text.data() + i, 8);
    if ((chunk & 0x8080808080808080ULL) != 0) break;
  }
  while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0x80) == 0) ++i;
  return i;
}

bool is_ascii(std::string_view text) { return ascii_run(text) == text.size(); }

constexpr char kNotAscii = '\x80';

// `text` as a keyword that is ASCII once lower-cased sees it: a text's
// full Unicode lower case can hold such a keyword only where its ASCII
// letters, lowered, spell it, and only two other characters lower to ASCII
// letters: the capital I with dot above (an "i" and a combining dot) and
// the Kelvin sign (a "k"). Every other byte stands for "not ASCII", which
// no ASCII keyword matches. Runs of ASCII are lowered in bulk; only the
// characters between them are looked at one by one. `emit(bytes, size,
// lower)` receives the folded text in order, in pieces still to be
// lowered (`lower`) or final.
template <typename Emit>
void fold_for_ascii(std::string_view text, Emit&& emit) {
  static constexpr char kDottedI[] = {'i', kNotAscii};
  static constexpr char kNot[] = {kNotAscii};
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t run = ascii_run(text.substr(i));
    if (run > 0) emit(text.data() + i, run, true);
    i += run;
    if (i == text.size()) break;
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("\xC4\xB0")) {  // capital I with dot above
      emit(kDottedI, 2, false);
      i += 2;
    } else if (rest.starts_with("\xE2\x84\xAA")) {  // Kelvin sign
      emit("k", 1, false);
      i += 3;
    } else {
      emit(kNot, 1, false);
      ++i;
    }
  }
}

// The folded text whole, in `out`.
void fold_for_ascii(std::string_view text, std::string& out) {
  out.resize(text.size());
  std::size_t at = 0;
  fold_for_ascii(text, [&](const char* bytes, std::size_t n, bool lower) {
    if (lower) {
      std::transform(bytes, bytes + n, out.begin() + static_cast<std::ptrdiff_t>(at),
                     [](char c) { return orvane_utils::text::ascii_lower(c); });
    } else {
      std::copy(bytes, bytes + n, out.begin() + static_cast<std::ptrdiff_t>(at));
    }
    at += n;
  });
  out.resize(at);
}

// Which pairs of neighbouring bytes a content's folded text holds, with
// bytes in 64 classes (letters and digits each their own): a keyword can be
// in the content only when each of its neighbouring pairs is, so most
// contents that cannot hold a keyword are passed over without being read.
// Every content of a list keeps one, so it is kept small: a pair of letters,
// spaces and bytes not ASCII (the pairs of words) has a bit of its own, and
// the pairs with a digit or another sign share the bits left, which may only
// let a content through to be read that it could have passed over.
class PairSet {
 public:
  static std::size_t byte_class(unsigned char b) {
    if (b >= 'a' && b <= 'z') return b - 'a';
    if (b >= '0' && b <= '9') return 26 + (b - '0');
    if (b == ' ') return 36;
    if (b >= 0x80) return 37;
    return 38 + b % 26;
  }
  void add(std::size_t first, std::size_t second) {
    const std::size_t at = bit(first, second);
    bits_[at / 64] |= std::uint64_t{1} << (at % 64);
  }
  // Whether the content has a byte that is not ASCII.
  void set_not_ascii() { bits_[kWords - 1] |= kNotAscii; }

  static constexpr std::size_t kWords = 16;  // 1,024 bits, the last one the ASCII mark
  static constexpr std::size_t kBits = kWords * 64;
  static constexpr std::size_t kNotAsciiBit = kBits - 1;
  // Calls `each(bit)` for each bit set, in order.
  template <typename Each>
  void each_bit(Each&& each) const {
    for (std::size_t w = 0; w < kWords; ++w) {
      for (std::uint64_t left = bits_[w]; left != 0; left &= left - 1) {
        each(w * 64 + static_cast<std::size_t>(std::countr_zero(left)));
      }
    }
  }

  // The bit of each pair of classes, worked out once: every byte of every
  // content looks one up.
  static std::size_t bit(std::size_t first, std::size_t second) { return bits_of()[first * 64 + second]; }
  static const std::array<std::uint16_t, 64 * 64>& bits_of() {
    static const auto kBitOf = [] {
      const auto word_class = [](std::size_t c) { return c < 26 ? c : c == 36 ? 26 : c == 37 ? 27 : kWordClasses; };
      std::array<std::uint16_t, 64 * 64> table{};
      for (std::size_t f = 0; f < 64; ++f) {
        for (std::size_t s = 0; s < 64; ++s) {
          const std::size_t a = word_class(f);
          const std::size_t b = word_class(s);
          table[f * 64 + s] = static_cast<std::uint16_t>(a < kWordClasses && b < kWordClasses
                                                              ? a * kWordClasses + b
                                                              : kWordPairs + ((f * 64 + s) * 2654435761U >> 7) % kShared);
        }
      }
      return table;
    }();
    return kBitOf;
  }
  // Sets each bit whose byte in `marks` is not zero.
  void join(const std::array<std::uint8_t, kBits>& marks) {
    for (std::size_t w = 0; w < kWords; ++w) {
      std::uint64_t word = 0;
      for (std::size_t b = 0; b < 64; ++b) word |= std::uint64_t{marks[w * 64 + b] != 0} << b;
      bits_[w] |= word;
    }
  }

 private:
  // Letters, space and bytes not ASCII: classes 0-25, 36 and 37.
  static constexpr std::size_t kWordClasses = 28;
  static constexpr std::size_t kWordPairs = kWordClasses * kWordClasses;
  static constexpr std::size_t kShared = kBits - 1 - kWordPairs;
  static constexpr std::uint64_t kNotAscii = std::uint64_t{1} << 63;
  static_assert(kWordPairs < kBits - 1);

  std::array<std::uint64_t, kWords> bits_{};
};

// What a search needs of one content, read once per trigger list.
using ContentSummary = PairSet;

// The summaries of every content of a list, kept by bit: for each bit a
// summary may hold, the places of the contents that hold it, each bit's
// in the smaller of its two forms, a bit a place or the places as numbers.
// A summary a content took 128 bytes (25.6 MiB at 200,000 files, held for
// as long as the list), where most bits are held by no content or by
// nearly every one: those cost a list's places one bit each, or nothing.
// A search then walks only the places whose contents hold every bit its
// keyword needs.
class ContentPairs {
  // The places that hold one bit.
  struct Row {
    std::vector<std::uint64_t> bits;    // a bit a place, or empty
    std::vector<std::uint32_t> places;  // where `bits` is empty; in order once sealed
  };

 public:
  ContentPairs() = default;
  // Of a list of `count` places, none of whose contents is added yet.
  explicit ContentPairs(std::size_t count) : count_(count), words_((count + 63) / 64), rows_(PairSet::kBits) {}

  // Adds the summary of the content at `place`, in any order of places:
  // the store hands a list's contents over in the order they lie in its
  // file, and no summary of each is kept meanwhile.
  void add(std::size_t place, const ContentSummary& summary) {
    summary.each_bit([&](std::size_t bit) {
      Row& row = rows_[bit];
      if (row.bits.empty()) {
        row.places.push_back(static_cast<std::uint32_t>(place));
        // As large as a bit a place: it becomes one.
        if (row.places.size() * sizeof(std::uint32_t) < words_ * sizeof(std::uint64_t)) return;
        row.bits.assign(words_, 0);
        for (const std::uint32_t at : row.places) row.bits[at / 64] |= std::uint64_t{1} << (at % 64);
        std::vector<std::uint32_t>().swap(row.places);
        return;
      }
      row.bits[place / 64] |= std::uint64_t{1} << (place % 64);
    });
  }
  // Once every content is added.
  void seal() {
    for (Row& row : rows_) {
      std::ranges::sort(row.places);
      row.places.erase(std::ranges::unique(row.places).begin(), row.places.end());
      row.places.shrink_to_fit();
    }
  }

  // The places whose contents may hold every one of some bits, in order.
  class Walk {
   public:
    // Every place of `count`: nothing is passed over.
    explicit Walk(std::size_t count) : count_(count) {}
    // The first place from `at` on whose content holds every bit, or the
    // count where none does. Each call's `at` is past the last answer.
    std::size_t next(std::size_t at) {
      if (at >= count_) return count_;
      // Round the bits until as many in a row as there are hold `at`: a
      // bit not held there moves it on to its next place.
      std::size_t agreed = 0;
      for (std::size_t r = 0; agreed < rows_.size(); r = (r + 1) % rows_.size()) {
        const std::size_t found = rows_[r].next(at, count_);
        if (found >= count_) return count_;
        agreed = found == at ? agreed + 1 : 1;
        at = found;
      }
      return at;
    }

   private:
    friend class ContentPairs;
    struct Cursor {
      const Row* row;
      std::size_t taken = 0;  // of `row->places`: those before it lie before the last `at`
      std::size_t next(std::size_t at, std::size_t count) {
        if (!row->bits.empty()) {
          std::size_t word = at / 64;
          std::uint64_t left = row->bits[word] & (~std::uint64_t{0} << (at % 64));
          while (left == 0) {
            if (++word == row->bits.size()) return count;
            left = row->bits[word];
          }
          return word * 64 + static_cast<std::size_t>(std::countr_zero(left));
        }
        while (taken < row->places.size() && row->places[taken] < at) ++taken;
        return taken < row->places.size() ? row->places[taken] : count;
      }
    };
    std::size_t count_;
    std::vector<Cursor> rows_;
  };

  // A walk over the places whose contents may hold all of `bits`.
  Walk walk(std::span<const std::size_t> bits) const {
    Walk walk(count_);
    for (const std::size_t bit : bits) walk.rows_.push_back({&rows_[bit]});
    return walk;
  }

 private:
  std::size_t count_ = 0;
  std::size_t words_ = 0;  // of a bit a place
  std::vector<Row> rows_;  // by bit
};

// The pairs of `content`'s ASCII fold, read byte by byte without writing
// the fold out: this reads every content of a list once.
ContentSummary summarize(std::string_view content) {
  static const auto kClassOf = [] {
    std::array<std::uint8_t, 256> table{};
    for (std::size_t b = 0; b < 256; ++b) {
      table[b] = static_cast<std::uint8_t>(
          PairSet::byte_class(static_cast<unsigned char>(orvane_utils::text::ascii_lower(static_cast<char>(b)))));
    }
    return table;
  }();
  const auto& bit_of = PairSet::bits_of();
  // A byte a bit, marked by a plain write and made bits at the end: a set
  // bit's word is read and written again for nearly every pair, as the same
  // few words take most of them, and each such write waits for the last.
  std::array<std::uint8_t, PairSet::kBits> marks{};
  bool not_ascii = false;
  std::size_t previous = 64;  // none yet
  const auto put = [&](std::size_t now) {
    if (previous != 64) marks[bit_of[previous * 64 + now]] = 1;
    previous = now;
  };
  for (std::size_t i = 0; i < content.size(); ++i) {
    const auto b = static_cast<unsigned char>(content[i]);
    if (b < 0x80) {
      put(kClassOf[b]);
      continue;
    }
    not_ascii = true;
    const std::string_view rest = content.substr(i);
    if (rest.starts_with("\xC4\xB0")) {  // capital I with dot above: "i" and a byte not ASCII
      put(kClassOf['i']);
      put(kClassOf[0x80]);
      i += 1;
    } else if (rest.starts_with("\xE2\x84\xAA")) {  // Kelvin sign: "k"
      put(kClassOf['k']);
      i += 2;
    } else {
      put(kClassOf[0x80]);
    }
  }
  ContentSummary out;
  out.join(marks);
  if (not_ascii) out.set_not_ascii();
  return out;
}

// Whether a keyword occurs in texts after both are lower-cased by the full
// Unicode mapping, without running that mapping over every text: a keyword
// that is ASCII once lower-cased (nearly all) is looked for in the texts'
// ASCII folds; other keywords go through the full mapping. One buffer
// serves every text of a call.
class KeywordMatcher {
 public:
  explicit KeywordMatcher(std::string_view keyword)
      : needle_(orvane_utils::text::to_lower(keyword)), needle_is_ascii_(is_ascii(needle_)) {
    for (std::size_t i = 1; needle_is_ascii_ && i < needle_.size(); ++i) {
      bits_.push_back(PairSet::bit(PairSet::byte_class(static_cast<unsigned char>(needle_[i - 1])),
                                   PairSet::byte_class(static_cast<unsigned char>(needle_[i]))));
    }
    if (!needle_is_ascii_) bits_.push_back(PairSet::kNotAsciiBit);
  }

  bool found_in(std::string_view text) {
    if (needle_is_ascii_) {
      fold_for_ascii(text, buffer_);
    } else if (is_ascii(text)) {
      return false;  // an ASCII text lowers to ASCII
    } else {
      orvane_utils::text::to_lower(text, buffer_);
    }
    return contains(buffer_);
  }

  // The same for a text whose ASCII fold is at hand.
  bool found_in(std::string_view text, std::string_view folded) {
    return needle_is_ascii_ ? contains(folded) : found_in(text);
  }

  // The bits a content's summary holds wherever the content may hold the
  // keyword: each pair of its ASCII fold, or the mark of a byte not ASCII.
  std::span<const std::size_t> bits() const { return bits_; }

 private:
  bool contains(std::string_view haystack) const {
    return memmem(haystack.data(), haystack.size(), needle_.data(), needle_.size()) != nullptr;
  }

  const std::string needle_;
  const bool needle_is_ascii_;
  std::vector<std::size_t> bits_;
  std::string buffer_;
};

// The ASCII folds of one text of every entry of a list, end to end in one
// block, with where each entry's begins: a string for every fold of a
// large list was some thirty bytes an entry more, and the block is read in
// order, as a search reads the list. A text that is its own fold (ASCII
// without capitals: nearly every abbreviation, and most file names) keeps
// no copy and is read where it lies, in its entry, whose block a search
// reads anyway to find the text; a list whose texts are all their own folds
// keeps nothing at all (3.5 MiB of copies and 1.6 MiB of places at 200,000
// files).
class Folds {
 public:
  template <typename TextOf>
  void make(std::size_t count, const TextOf& text_of) {
    made_ = true;
    starts_.assign(count + 1, 0);
    std::string fold;
    bool any_other = false;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view text = text_of(i);
      fold_for_ascii(text, fold);
      if (fold == text) {
        starts_[i] = static_cast<std::uint32_t>(bytes_.size()) | kOwnFold;
        continue;
      }
      any_other = true;
      starts_[i] = static_cast<std::uint32_t>(bytes_.size());
      bytes_ += fold;
    }
    starts_[count] = static_cast<std::uint32_t>(bytes_.size());
    if (!any_other) {
      std::vector<std::uint32_t>().swap(starts_);
      std::string().swap(bytes_);
      return;
    }
    bytes_.shrink_to_fit();
  }
  // The fold of the entry at `i`, whose text is `text`.
  std::string_view of(std::size_t i, std::string_view text) const {
    if (starts_.empty() || (starts_[i] & kOwnFold) != 0) return text;
    const std::uint32_t from = starts_[i];
    return std::string_view(bytes_).substr(from, (starts_[i + 1] & ~kOwnFold) - from);
  }
  bool empty() const { return !made_; }

 private:
  // Marks the place of a text that is its own fold (the folds' bytes stay
  // below 2 GiB: a list's texts are the entries' own, each under 64 KiB).
  static constexpr std::uint32_t kOwnFold = 0x80000000U;
  bool made_ = false;
  std::string bytes_;
  std::vector<std::uint32_t> starts_;  // none where every text is its own fold
};

// What every search of one trigger list shares: each entry's file as a
// number (files numbered in the order they first appear), and, in a list
// kept between searches, the ASCII folds of abbreviations and names and
// the summaries of contents.
struct ListIndex {
  explicit ListIndex(const std::vector<tvl_models::TriggerEntry>& triggers) {
    // Each file's first entry, found by the key's hash in a table of
    // places at most half full: one block, where a map of the keys was a
    // node of some fifty bytes an entry, left to the allocator once made.
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    std::size_t room = 16;
    while (room < triggers.size() * 2) room *= 2;
    const std::size_t mask = room - 1;
    std::vector<std::uint32_t> first_of(room, kNone);
    file_of.reserve(triggers.size());
    for (std::size_t i = 0; i < triggers.size(); ++i) {
      const std::string_view key = triggers[i].file_key();
      std::size_t at = std::hash<std::string_view>{}(key) & mask;
      while (first_of[at] != kNone && triggers[first_of[at]].file_key() != key) at = (at + 1) & mask;
      if (first_of[at] == kNone) {
        first_of[at] = static_cast<std::uint32_t>(i);
        file_of.push_back(static_cast<std::uint32_t>(files++));
      } else {
        file_of.push_back(file_of[first_of[at]]);
      }
    }
  }

  void fold_names(const std::vector<tvl_models::TriggerEntry>& triggers) {
    folded_abbr.make(triggers.size(), [&](std::size_t i) { return triggers[i].abbr_prefix(); });
    folded_name.make(triggers.size(), [&](std::size_t i) { return triggers[i].filename(); });
  }

  // Reading every content takes as long as one search without summaries
  // did: it is done ahead (`CandidateCache::prepare`), else by the first
  // search that reaches contents.
  // Through `all`, when given, every content is read in one go.
  const ContentPairs& summaries(const std::vector<tvl_models::TriggerEntry>& triggers, const Contents& content_of,
                                const AllContents& all) {
    std::call_once(summarized, [&] {
      ContentPairs made(triggers.size());
      // The contents are read side by side: each summarized on the thread
      // that read it, then added one at a time.
      std::mutex adding;
      if (!all || !all(triggers, [&](std::size_t place, std::string_view content) {
            const ContentSummary summary = summarize(content);
            const std::lock_guard lock(adding);
            made.add(place, summary);
          })) {
        made = ContentPairs(triggers.size());
        for (std::size_t place = 0; place < triggers.size(); ++place) {
          made.add(place, summarize(content_of(triggers[place]).value_or(std::string())));
        }
      }
      made.seal();
      contents = std::move(made);
      summarized_done.store(true, std::memory_order_release);
    });
    return contents;
  }
  bool has_summaries() const { return summarized_done.load(std::memory_order_acquire); }

  std::vector<std::uint32_t> file_of;
  std::size_t files = 0;
  Folds folded_abbr;  // empty unless folded
  Folds folded_name;
  std::once_flag summarized;
  std::atomic<bool> summarized_done{false};
  ContentPairs contents;
};

// The chosen entry of one file and its rank value.
struct Ranked {
  std::size_t entry;
  std::uint64_t rank;
};

// One entry per file in the order files were first ranked: a later entry
// of a file replaces the kept one only with a strictly higher rank.
class PerFile {
 public:
  PerFile(const std::vector<tvl_models::TriggerEntry>& triggers, const ListIndex& index, const Contents& contents)
      : triggers_(triggers), index_(index), contents_(contents), slot_(index.files, kNone) {}
  void add(std::size_t entry, std::uint64_t rank) {
    auto& slot = slot_[index_.file_of[entry]];
    if (slot == kNone) {
      slot = static_cast<std::uint32_t>(ranked_.size());
      ranked_.push_back({entry, rank});
    } else if (rank > ranked_[slot].rank) {
      ranked_[slot] = {entry, rank};
    }
  }
  std::size_t size() const { return ranked_.size(); }
  bool has(std::size_t entry) const { return slot_[index_.file_of[entry]] != kNone; }
  // The best five, highest rank first; equal ranks in the order kept.
  std::vector<InlineSearchCandidate> best() const {
    std::vector<const Ranked*> top;
    for (const auto& r : ranked_) {
      if (top.size() == kMaxCandidates && top.back()->rank >= r.rank) continue;
      const auto at = std::ranges::upper_bound(top, r.rank, std::greater<>{}, &Ranked::rank);
      top.insert(at, &r);
      if (top.size() > kMaxCandidates) top.pop_back();
    }
    std::vector<InlineSearchCandidate> out;
    out.reserve(top.size());
    for (const Ranked* r : top) {
      const auto& e = triggers_[r->entry];
      out.push_back({.file_key = std::string(e.file_key()),
                     .abbr_prefix = std::string(e.abbr_prefix()),
                     .filename = std::string(e.filename()),
                     .content_preview = utf8_prefix(contents_(e).value_or(std::string()), kPreviewChars),
                     .env = std::string(e.env())});
    }
    return out;
  }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  const std::vector<tvl_models::TriggerEntry>& triggers_;
  const ListIndex& index_;
  const Contents& contents_;
  std::vector<std::uint32_t> slot_;
  std::vector<Ranked> ranked_;
};

// Abbreviations and names first, over the whole list; contents only when
// those left room among the five, and only until the room is filled: equal
// scores keep the list's order, so the first content matches are the ones
// shown, and a content match never outranks a name. `summaries`, when
// given, passes over the contents that cannot match.
std::vector<InlineSearchCandidate> by_match(std::string_view keyword,
                                            const std::vector<tvl_models::TriggerEntry>& triggers, ListIndex& index,
                                            const Contents& contents, const AllContents* summarize_contents) {
  KeywordMatcher matcher(keyword);
  PerFile files(triggers, index, contents);
  const bool folded = !index.folded_abbr.empty();
  for (std::size_t i = 0; i < triggers.size(); ++i) {
    const auto& entry = triggers[i];
    const std::string_view abbr = entry.abbr_prefix();
    if (folded ? matcher.found_in(abbr, index.folded_abbr.of(i, abbr)) : matcher.found_in(abbr)) {
      files.add(i, 100);
      continue;
    }
    const std::string_view name = entry.filename();
    if (folded ? matcher.found_in(name, index.folded_name.of(i, name)) : matcher.found_in(name)) {
      files.add(i, 50);
    }
  }
  if (orvane_utils::text::char_count(keyword) < 2) return files.best();
  std::size_t room = kMaxCandidates - std::min(files.size(), kMaxCandidates);
  if (room == 0) return files.best();
  ContentPairs::Walk may_hold = summarize_contents != nullptr
                                   ? index.summaries(triggers, contents, *summarize_contents).walk(matcher.bits())
                                   : ContentPairs::Walk(triggers.size());
  for (std::size_t i = may_hold.next(0); i < triggers.size() && room > 0; i = may_hold.next(i + 1)) {
    if (files.has(i)) continue;
    const std::optional<std::string> content = contents(triggers[i]);
    if (content && matcher.found_in(*content)) {
      files.add(i, 20);
      --room;
    }
  }
  return files.best();
}

std::vector<InlineSearchCandidate> by_usage(const std::vector<tvl_models::TriggerEntry>& triggers,
                                            const ListIndex& index, const UsageMap& usage, const Contents& contents) {
  PerFile files(triggers, index, contents);
  for (std::size_t i = 0; i < triggers.size(); ++i) {
    std::uint64_t count = 0;
    if (!usage.empty()) {
      if (const auto it = usage.find(std::string(triggers[i].abbr_prefix())); it != usage.end()) count = it->second;
    }
    files.add(i, count);
  }
  return files.best();
}

}  // namespace

Contents stored_contents(const tvl_db::Library* library) {
  return [library](const tvl_models::TriggerEntry& entry) -> std::optional<std::string> {
    if (library == nullptr) return std::nullopt;
    auto current = library->current_content(entry);
    return current ? std::move(*current) : std::nullopt;
  };
}

AllContents stored_all_contents(const tvl_db::Library* library) {
  return [library](const std::vector<tvl_models::TriggerEntry>& triggers, const EachContent& each) {
    return library != nullptr && library->current_contents(triggers, each).has_value();
  };
}

UsageMap get_snippet_usage_map(const tvl_db::RawKeys* raw_keys) {
  if (raw_keys == nullptr) return {};
  const auto stored = raw_keys->get(stats::kStatsKey);
  if (!stored || !*stored) return {};
  auto usage = stats::read_snippet_usage(**stored);
  if (!usage) return {};
  return std::move(*usage);
}

std::vector<InlineSearchCandidate> search_candidates(std::string_view keyword,
                                                     const std::vector<tvl_models::TriggerEntry>& triggers,
                                                     const UsageMap& usage, const Contents& contents) {
  if (triggers.empty()) return {};
  ListIndex index(triggers);
  if (!keyword.empty()) return by_match(keyword, triggers, index, contents, nullptr);
  return by_usage(triggers, index, usage, contents);
}

std::vector<InlineSearchCandidate> search_candidates(std::string_view keyword,
                                                     const std::vector<tvl_models::TriggerEntry>& triggers,
                                                     const tvl_db::Library* library, const tvl_db::RawKeys* raw_keys) {
  if (triggers.empty()) return {};
  if (!keyword.empty()) return search_candidates(keyword, triggers, UsageMap{}, stored_contents(library));
  return search_candidates(keyword, triggers, get_snippet_usage_map(raw_keys), stored_contents(library));
}

struct CandidateCache::State {
  const Contents contents;
  const AllContents all;
  std::mutex mutex;
  // The last list searched and its index. The list is held: the store
  // writes a new list over an old one that nobody holds, and a list the
  // cache knew only by its address would then pass for the new one.
  std::shared_ptr<const std::vector<tvl_models::TriggerEntry>> list;
  std::shared_ptr<ListIndex> index;
  // The usage counts as last read: from which store's raw keys, after how
  // many of its writes, and the record they were parsed from, so that writes
  // to other keys cost a read and a comparison but no parse.
  const tvl_db::RawKeys* usage_keys = nullptr;
  std::uint64_t usage_writes = 0;
  std::optional<std::string> usage_record;
  std::shared_ptr<const UsageMap> usage = std::make_shared<const UsageMap>();
  // The empty keyword's answer for that list and those counts.
  std::shared_ptr<const std::vector<InlineSearchCandidate>> by_usage;
};

CandidateCache::CandidateCache(Contents contents, AllContents all)
    : state_(std::make_unique<State>(std::move(contents), std::move(all))) {}
CandidateCache::~CandidateCache() = default;

std::vector<InlineSearchCandidate> CandidateCache::search(
    std::string_view keyword, const std::shared_ptr<const std::vector<tvl_models::TriggerEntry>>& triggers,
    const tvl_db::RawKeys* raw_keys, const tvl_db::Upkeep* upkeep) {
  if (!triggers || triggers->empty()) return {};
  // Counts are read only with both parts: without the write count, counts
  // kept could not be told from stale ones.
  const tvl_db::RawKeys* keys = upkeep != nullptr ? raw_keys : nullptr;
  // The count is taken before the record is read, so counts read now stay
  // current while it has not moved.
  const std::uint64_t writes = keyword.empty() && keys != nullptr ? upkeep->write_count() : 0;
  std::unique_lock lock(state_->mutex);
  if (state_->list != triggers) {
    auto made = std::make_shared<ListIndex>(*triggers);
    made->fold_names(*triggers);
    state_->list = triggers;
    state_->index = std::move(made);
    state_->by_usage.reset();
  }
  if (!keyword.empty()) {
    const std::shared_ptr<ListIndex> index = state_->index;
    lock.unlock();
    return by_match(keyword, *triggers, *index, state_->contents, &state_->all);
  }
  if (keys != state_->usage_keys || writes != state_->usage_writes) {
    std::optional<std::string> record;
    if (keys != nullptr) {
      if (auto stored = keys->get(stats::kStatsKey); stored) record = std::move(*stored);
    }
    if (keys != state_->usage_keys || record != state_->usage_record) {
      UsageMap counts;
      if (record) {
        if (auto read = stats::read_snippet_usage(*record)) counts = std::move(*read);
      }
      state_->usage = std::make_shared<const UsageMap>(std::move(counts));
      state_->usage_record = std::move(record);
      state_->by_usage.reset();
    }
    state_->usage_keys = keys;
    state_->usage_writes = writes;
  }
  if (!state_->by_usage) {
    state_->by_usage = std::make_shared<const std::vector<InlineSearchCandidate>>(
        by_usage(*triggers, *state_->index, *state_->usage, state_->contents));
  }
  return *state_->by_usage;
}

void CandidateCache::prepare(
    const std::shared_ptr<const std::vector<tvl_models::TriggerEntry>>& triggers) {
  if (!triggers || triggers->empty()) return;
  std::shared_ptr<const std::vector<tvl_models::TriggerEntry>> seen;
  std::shared_ptr<ListIndex> index;
  {
    std::lock_guard lock(state_->mutex);
    seen = state_->list;
    if (seen == triggers) index = state_->index;
  }
  if (!index) {
    auto made = std::make_shared<ListIndex>(*triggers);
    made->fold_names(*triggers);
    std::lock_guard lock(state_->mutex);
    if (state_->list == triggers) {
      // Another build ahead of the same list (start-up asks twice) or a
      // search got there first: it is completed, not read a second time.
      index = state_->index;
    } else if (state_->list != seen) {
      return;  // a list searched or prepared meanwhile came from the store later
    } else {
      state_->list = triggers;
      state_->index = made;
      state_->by_usage.reset();
      index = std::move(made);
    }
  }
  // Outside the lock: keystrokes meanwhile search on, and one that reaches
  // contents waits for these summaries rather than read every content too.
  (void)index->summaries(*triggers, state_->contents, state_->all);
}

bool CandidateCache::prepared(
    const std::shared_ptr<const std::vector<tvl_models::TriggerEntry>>& triggers) const {
  std::lock_guard lock(state_->mutex);
  return triggers && state_->list == triggers && state_->index && state_->index->has_summaries();
}

}  // namespace tavrel_lib::windows::inline_search
