#include "canonical_run.h"

#include <simdjson.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tvl_sync::checksum_parts {
namespace {

namespace dom = simdjson::dom;

// Deeper than any record nests: a run nested further is read value by
// value, which holds it to the reader's own bound of nesting.
constexpr int kDeepest = 32;

// What a thread keeps from one run to the next: the run framed as an array
// for the parser, its compact text, and the parser, so that none of them is
// made again each run.
struct Scratch {
  std::string framed;
  std::string compact;
  dom::parser parser;
};

Scratch& scratch() {
  thread_local Scratch kept;
  return kept;
}

// Whether every object within `value` has its keys in the order the
// canonical form sorts them (so that none moves), and every number is an
// integer (a number written with a fraction or an exponent is written
// again by `to_chars`, which need not write it as it was written).
bool in_order_and_whole(dom::element value, int depth) {
  if (depth > kDeepest) return false;
  switch (value.type()) {
    case dom::element_type::OBJECT: {
      std::string_view last;
      bool first = true;
      for (const dom::key_value_pair member : dom::object(value)) {
        // Most keys differ in their first byte: told apart without a call.
        if (!first && (member.key.empty() || last.empty() || member.key.front() == last.front()
                           ? member.key < last
                           : static_cast<unsigned char>(member.key.front()) < static_cast<unsigned char>(last.front()))) {
          return false;
        }
        first = false;
        last = member.key;
        if (!in_order_and_whole(member.value, depth + 1)) return false;
      }
      return true;
    }
    case dom::element_type::ARRAY: {
      for (const dom::element element : dom::array(value)) {
        if (!in_order_and_whole(element, depth + 1)) return false;
      }
      return true;
    }
    case dom::element_type::STRING:
    case dom::element_type::INT64:
    case dom::element_type::UINT64:
    case dom::element_type::BOOL:
    case dom::element_type::NULL_VALUE: return true;
    case dom::element_type::DOUBLE: return false;
  }
  return false;
}

int lower_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The checks of the compact text, in one pass over it: every escape the
// one the canonical form writes for the character it stands for (`\"`,
// `\\`, `\b`, `\t`, `\n`, `\f`, `\r`, and `\u00xx` in lower case for the
// other control characters; nothing else escaped), and no minus zero,
// which the parser gives as zero: any "-0" where a value can start (a
// string that holds one after a bracket, comma or colon is taken for one
// too). The text is JSON that reads, so every backslash is within a
// string, and the first one after an escape starts the next escape.
// Candidates are found sixteen bytes a step: a back-up's texts hold an
// escape every few dozen bytes and its dates a minus as often, and a
// search stopping at each cost more than the rest of the check.
class CompactChecks {
 public:
  explicit CompactChecks(std::string_view text) : text_(text) {}

  bool canonical() {
    const char* const p = text_.data();
    const std::size_t size = text_.size();
    std::size_t block = 0;
#if defined(__SSE2__)
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i minus = _mm_set1_epi8('-');
    const __m128i zero = _mm_set1_epi8('0');
    // A step reads the byte after its sixteen too.
    for (; block + 17 <= size; block += 16) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + block));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + block + 1));
      const auto escapes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, backslash)));
      const auto minus_zeros = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, minus), _mm_cmpeq_epi8(next, zero))));
      if ((escapes | minus_zeros) == 0) continue;
      // In order, so that an escape's own bytes are passed over.
      for (unsigned found = escapes | minus_zeros; found != 0; found &= found - 1) {
        if (!at(block + static_cast<std::size_t>(std::countr_zero(found)))) return false;
      }
    }
#endif
    for (std::size_t i = block; i < size; ++i) {
      if ((p[i] == '\\' || p[i] == '-') && !at(i)) return false;
    }
    return true;
  }

 private:
  // Checks the candidate at `i`, a backslash or a minus; false when the
  // text is not canonical there.
  bool at(std::size_t i) {
    if (i < escaped_to_) return true;
    const char* const p = text_.data();
    const std::size_t left = text_.size() - i;
    if (p[i] == '-') {
      if (left < 2 || p[i + 1] != '0') return true;
      if (i == 0) return false;
      const char before = p[i - 1];
      return before != '[' && before != ',' && before != ':';
    }
    if (left < 2) return false;
    switch (p[i + 1]) {
      case '"':
      case '\\':
      case 'b':
      case 't':
      case 'n':
      case 'f':
      case 'r': escaped_to_ = i + 2; return true;
      default: break;
    }
    if (p[i + 1] != 'u' || left < 6 || p[i + 2] != '0' || p[i + 3] != '0') return false;
    const int high = lower_hex_digit(p[i + 4]);
    const int low = lower_hex_digit(p[i + 5]);
    if (high < 0 || high > 1 || low < 0) return false;
    const int c = high * 16 + low;
    if (c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') return false;
    escaped_to_ = i + 6;
    return true;
  }

  std::string_view text_;
  // The end of the last escape passed.
  std::size_t escaped_to_ = 0;
};

}  // namespace

std::optional<std::string> canonical_run(std::string_view run, std::string_view opening) {
  if (run.size() > kLargestCanonicalRun) return std::nullopt;
  Scratch& kept = scratch();
  std::string& framed = kept.framed;
  framed.reserve(run.size() + 2 + simdjson::SIMDJSON_PADDING);
  framed.assign(1, '[');
  framed.append(run);
  framed.push_back(']');
  // The parser reads up to its padding past the text: within the room
  // reserved above.
  dom::element root;
  if (kept.parser.parse(framed.data(), framed.size(), /*realloc_if_needed=*/false).get(root) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  if (!in_order_and_whole(root, 0)) return std::nullopt;
  // The text read, without the white space between its tokens: the
  // canonical text, the checks below passed. Made in the thread's own
  // buffer and copied out once whole: written straight into a new text, the
  // writing cost half as much again, the text's memory last having been
  // read by the thread that hashes.
  std::string& compacted = kept.compact;
  compacted.resize(run.size());
  std::size_t size = 0;
  if (simdjson::minify(framed.data() + 1, run.size(), compacted.data(), size) != simdjson::SUCCESS) return std::nullopt;
  const std::string_view elements = std::string_view(compacted).substr(0, size);
  if (!CompactChecks(elements).canonical()) return std::nullopt;
  std::string out;
  out.reserve(opening.size() + elements.size() + 2);
  out.append(opening);
  out.append(elements);
  out.append("]}");
  return out;
}

void let_go_of_kept_runs() {
  // Swapped, not assigned: a string assigned an empty one keeps its room.
  Scratch none;
  std::swap(scratch(), none);
}

std::size_t kept_runs_room() {
  const Scratch& kept = scratch();
  // Beyond what an empty one holds in itself.
  const std::size_t own = std::string().capacity();
  return kept.framed.capacity() - own + kept.compact.capacity() - own + kept.parser.capacity();
}

}  // namespace tvl_sync::checksum_parts
