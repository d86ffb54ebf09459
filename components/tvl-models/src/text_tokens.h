#pragma once

// The tokens of JSON text as the text reader takes them in place, ahead of
// the parser: whole numbers, booleans, nulls, names and plain strings.

#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "error_text.h"
#include "member_table.h"
#include "tvl_models/json/io.h"

namespace tvl_models::json {

namespace od = simdjson::ondemand;

// Above this size a text is read with a parser of its own, so that one huge
// value does not keep its buffers alive in the thread's parser.
constexpr std::size_t kLargeText = std::size_t{8} << 20;

// The longest text whose room a thread's parser keeps between reads.
constexpr std::size_t kKeptText = std::size_t{64} << 10;

// From this length on, text with escapes is decoded straight into the
// field's string rather than through the parser's buffer; shorter text would
// lose the string's inline storage to the decoder's padding.
constexpr std::size_t kDecodeInPlace = 64;

// The longest text the walk over a stored record's members takes itself.
constexpr std::size_t kShortText = 64;

constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Between two tokens the parser has accepted only white space stands, so
// there any byte up to a space is white space.
constexpr bool is_gap(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Whether `c` ends a literal token: white space or a structural character,
// the bytes after which the parser accepts "true", "false" and "null". A
// table: every null read asks it.
constexpr std::array<bool, 256> kEndsToken = [] {
  std::array<bool, 256> ends{};
  for (const char c : {' ', '\t', '\n', '\r', ',', ':', '[', ']', '{', '}'}) {
    ends[static_cast<unsigned char>(c)] = true;
  }
  return ends;
}();

constexpr bool ends_token(char c) { return kEndsToken[static_cast<unsigned char>(c)]; }

// Copies `n` bytes, at least one `Word` and at most two, as the word that
// starts at `from` and the one that ends `n` bytes on, each within them.
template <class Word>
[[gnu::always_inline]] inline void copy_two_words(char* to, const char* from, std::size_t n) {
  Word head;
  Word tail;
  std::memcpy(&head, from, sizeof(Word));
  std::memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
  std::memcpy(to, &head, sizeof(Word));
  std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
}

// Copies `n` bytes from `from` to `to`. Most texts a record keeps are
// shorter than 16 bytes: those are copied as two overlapping words rather
// than through the library's call.
[[gnu::always_inline]] inline void copy_text(char* to, const char* from, std::size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    copy_two_words<std::uint64_t>(to, from, n);
  } else if (n >= 4) {
    copy_two_words<std::uint32_t>(to, from, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// `out = text`, for text that does not lie in `out`, without the library's
// general replace, which is not inlined and weighs against a field's short
// text more than the copy does. The size the operation is handed may exceed
// the one asked for (this library passes on the grown capacity), so the
// copy goes by the text's own.
[[gnu::always_inline]] inline void assign_text(std::string& out, std::string_view text) {
  out.clear();
  out.resize_and_overwrite(text.size(), [text](char* to, std::size_t) {
    copy_text(to, text.data(), text.size());
    return text.size();
  });
}

// Whether the token at `p` is the literal null.
inline bool is_null_token(const char* p) {
  return p[0] == 'n' && std::memcmp(p, "null", 4) == 0 && ends_token(p[4]);
}

// Whether the text at `p`, in the padded buffer, starts with `name`, a field
// name shorter than the padding: compared a word at a time, as two
// overlapping loads from each side, rather than through a call.
inline bool starts_with_name(const char* p, std::string_view name) {
  const std::size_t n = name.size();
  const char* const q = name.data();
  auto load8 = [](const char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    return w;
  };
  auto load4 = [](const char* at) {
    std::uint32_t w;
    std::memcpy(&w, at, 4);
    return w;
  };
  if (n >= 8) {
    if (n > 16) {
      if (n >= simdjson::SIMDJSON_PADDING) return false;
      std::uint64_t differ = load8(p + n - 8) ^ load8(q + n - 8);
      for (std::size_t i = 0; i + 8 < n; i += 8) differ |= load8(p + i) ^ load8(q + i);
      return differ == 0;
    }
    return ((load8(p) ^ load8(q)) | (load8(p + n - 8) ^ load8(q + n - 8))) == 0;
  }
  if (n >= 4) return ((load4(p) ^ load4(q)) | (load4(p + n - 4) ^ load4(q + n - 4))) == 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

// How many bytes `a` and `b` have in common from their start, up to `n`:
// compared sixteen or eight at a time, the last ones as the word that ends
// at `n` (bytes before it already compared equal).
inline std::size_t common_prefix(const char* a, const char* b, std::size_t n) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    if (n >= 8) {
      auto differ = [&](std::size_t at) {
        std::uint64_t wa;
        std::uint64_t wb;
        std::memcpy(&wa, a + at, 8);
        std::memcpy(&wb, b + at, 8);
        return wa ^ wb;
      };
#if defined(__SSE2__)
      for (; i + 16 <= n; i += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(va, vb)));
        if (same != 0xffff) return i + static_cast<std::size_t>(std::countr_zero(~same));
      }
#endif
      for (; i + 8 <= n; i += 8) {
        if (const std::uint64_t x = differ(i); x != 0)
          return i + static_cast<std::size_t>(std::countr_zero(x) / 8);
      }
      if (i == n) return n;
      const std::uint64_t x = differ(n - 8);
      return x == 0 ? n : n - 8 + static_cast<std::size_t>(std::countr_zero(x) / 8);
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// A whole number at `p` as the writer writes it into `out`: a minus for a
// signed kind, then 0 or up to 18 digits not led by 0, ended as a token ends,
// within the kind's range. Anything else (a fraction, an exponent, -0, a
// number out of range, anything malformed) is false, for the parser's own
// step to read or report.
template <class T>
bool plain_whole(const char* p, T& out) {
  const bool negative = *p == '-';
  if (negative) {
    if constexpr (std::is_unsigned_v<T>) return false;
    ++p;
  }
  if (*p < '0' || *p > '9' || (*p == '0' && p[1] >= '0' && p[1] <= '9')) return false;
  std::uint64_t magnitude = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (++digits > 18) return false;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  if (!ends_token(*p)) return false;
  if (negative) {
    if (magnitude == 0) return false;
    const auto value = -static_cast<std::int64_t>(magnitude);
    if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return false;
    out = static_cast<T>(value);
    return true;
  }
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
  out = static_cast<T>(magnitude);
  return true;
}

// `plain_whole` into the member at `member`, of kind T or std::optional<T>.
template <class T, bool kOptional>
bool take_plain_whole(const char* p, char* member) {
  T value;
  if (!plain_whole(p, value)) return false;
  if constexpr (kOptional) {
    reinterpret_cast<std::optional<T>*>(member)->emplace(value);
  } else {
    *reinterpret_cast<T*>(member) = value;
  }
  return true;
}
// `plain_whole` into the member at `member` of a whole-number form; false
// for any other form.
bool take_whole_member(MemberForm form, const char* p, char* member);

// Whether the token at `p` is a well-formed true or false, and which.
inline bool plain_bool(const char* p, bool& out) {
  if (p[0] == 't' && std::memcmp(p, "true", 4) == 0 && ends_token(p[4])) {
    out = true;
    return true;
  }
  if (p[0] == 'f' && std::memcmp(p, "false", 5) == 0 && ends_token(p[5])) {
    out = false;
    return true;
  }
  return false;
}

// The characters between the quotes of a string token as the parser's
// index gives it (from its quote to the next token): the closing quote is
// its last byte that is not white space.
inline std::string_view quoted_text(std::string_view token) {
  std::size_t n = token.size();
  while (n > 2 && is_gap(token[n - 1])) --n;
  return token.substr(1, n - 2);
}

// Whether `raw`, text in the padded buffer, holds a backslash. Most texts
// a record keeps are short: for them two 16-byte compares in place cost
// less than the call. Every byte of the text has the padding after it, so
// the loads stay within the buffer.
inline bool has_backslash(std::string_view raw) {
#if defined(__SSE2__)
  if (raw.size() <= 32) {
    const __m128i backslash = _mm_set1_epi8('\\');
    const char* const p = raw.data();
    const auto low = static_cast<std::uint32_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), backslash)));
    const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), backslash)));
    const std::uint64_t within = (std::uint64_t{1} << raw.size()) - 1;
    return ((low | (high << 16)) & within) != 0;
  }
#endif
  return std::memchr(raw.data(), '\\', raw.size()) != nullptr;
}

// Whether `c` starts a string, array, object, true, false or number.
constexpr bool starts_other_kind(char c) {
  switch (c) {
    case '"': case '[': case '{': case 't': case 'f': case '-':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      return true;
    default:
      return false;
  }
}

}  // namespace tvl_models::json
