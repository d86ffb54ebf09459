#include "canonical_run.h"

#include <simdjson.h>

#include <bit>
#include <cstdint>
#include <cstring>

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

// Whether every escape in `text`, JSON that reads, is the one the canonical
// form writes for the character it stands for: `\"`, `\\`, `\b`, `\t`,
// `\n`, `\f`, `\r`, and `\u00xx` (lower-case) for the other control
// characters; nothing else is escaped there. In such a text every backslash
// is within a string, and the first one after an escape starts the next
// escape, so that the escapes are found one after the other.
bool escapes_canonical(std::string_view text) {
  const char* at = text.data();
  const char* const end = at + text.size();
  while ((at = static_cast<const char*>(std::memchr(at, '\\', static_cast<std::size_t>(end - at)))) != nullptr) {
    if (end - at < 2) return false;
    switch (at[1]) {
      case '"':
      case '\\':
      case 'b':
      case 't':
      case 'n':
      case 'f':
      case 'r': at += 2; continue;
      default: break;
    }
    if (at[1] != 'u' || end - at < 6 || at[2] != '0' || at[3] != '0') return false;
    const int high = lower_hex_digit(at[4]);
    const int low = lower_hex_digit(at[5]);
    if (high < 0 || high > 1 || low < 0) return false;
    const int c = high * 16 + low;
    if (c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') return false;
    at += 6;
  }
  return true;
}

// Whether `text`, compact JSON, may hold a minus zero, which the parser
// gives as zero: any "-0" where a value can start (a string that holds one
// after a bracket, comma or colon is taken for one too). Looked for eight
// bytes a step: a back-up's dates and identifiers hold a minus every few
// dozen bytes, and a search stopping at each cost more than the rest of
// the check.
bool may_hold_minus_zero(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  // The high bit of each byte of `word` that is `c` (and, past a match, of
  // a few that are not, which the check of each candidate drops).
  const auto bytes_of = [](std::uint64_t word, char c) {
    const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
    return (x - kOnes) & ~x & kHighs;
  };
  const auto starts_minus_zero = [&](std::size_t at) {
    if (text[at] != '-' || at + 1 >= text.size() || text[at + 1] != '0') return false;
    if (at == 0) return true;
    const char before = text[at - 1];
    return before == '[' || before == ',' || before == ':';
  };
  std::size_t at = 0;
  for (; at + 9 <= text.size(); at += 8) {
    std::uint64_t here = 0;
    std::uint64_t next = 0;
    std::memcpy(&here, text.data() + at, sizeof here);
    std::memcpy(&next, text.data() + at + 1, sizeof next);
    std::uint64_t found = bytes_of(here, '-') & bytes_of(next, '0');
    while (found != 0) {
      if (starts_minus_zero(at + static_cast<std::size_t>(std::countr_zero(found)) / 8)) return true;
      found &= found - 1;
    }
  }
  for (; at < text.size(); ++at) {
    if (starts_minus_zero(at)) return true;
  }
  return false;
}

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
  if (!escapes_canonical(elements) || may_hold_minus_zero(elements)) return std::nullopt;
  std::string out;
  out.reserve(opening.size() + elements.size() + 2);
  out.append(opening);
  out.append(elements);
  out.append("]}");
  return out;
}

}  // namespace tvl_sync::checksum_parts
