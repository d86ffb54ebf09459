#include "orvane_utils/text.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "orvane_utils/quoted.h"

namespace orvane_utils::text {
namespace {

using namespace std::string_view_literals;

// U+00A0 no-break space, U+3000 ideographic space, U+0085 next line.
constexpr std::string_view kNbsp = "\xC2\xA0";
constexpr std::string_view kIdeographic = "\xE3\x80\x80";

struct TrimCase {
  std::string_view name;
  std::string in;
  std::string unicode;  // trim
  std::string ascii;    // trim_ascii
};

TEST(Trim, UnicodeAndAsciiDifferOnlyWhereTheirSpacesDiffer) {
  const std::string nbsp(kNbsp), ideo(kIdeographic);
  const std::vector<TrimCase> cases = {
      {"empty", "", "", ""},
      {"only ASCII space", " \t\r\n", "", ""},
      {"vertical tab and form feed", "\v\fa\f\v", "a", "a"},
      {"inner space kept", "  a b  ", "a b", "a b"},
      {"no-break space is Unicode space only", nbsp + "a" + nbsp, "a", nbsp + "a" + nbsp},
      {"ideographic space", ideo + " a " + ideo, "a", ideo + " a " + ideo},
      {"next line U+0085", "\xC2\x85x\xC2\x85", "x", "\xC2\x85x\xC2\x85"},
      {"only Unicode space", nbsp + ideo, "", nbsp + ideo},
      // A lone 0x85 byte is not the character U+0085: it stays as text.
      {"stray continuation byte is text", " \x85 ", "\x85", "\x85"},
      {"truncated sequence at the end is text", "a \xE3\x80", "a \xE3\x80", "a \xE3\x80"},
      {"ill-formed between spaces", ideo + "\xFF" + ideo, "\xFF", ideo + "\xFF" + ideo},
      {"encoded surrogate is text", " \xED\xA0\x80 ", "\xED\xA0\x80", "\xED\xA0\x80"},
      {"letters untouched", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.unicode) << c.name;
    EXPECT_EQ(trim_ascii(c.in), c.ascii) << c.name;
    EXPECT_EQ(is_blank(c.in), c.unicode.empty()) << c.name;
  }
}

// What trim means: the text from its first character that is not white
// space to the end of its last, the characters read from the start.
std::string_view trimmed_reading_from_the_start(std::string_view s) {
  const auto length = static_cast<std::int32_t>(s.size());
  std::int32_t begin = -1;
  std::int32_t end = 0;
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(s.data(), i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) continue;
    if (begin < 0) begin = at;
    end = i;
  }
  if (begin < 0) return s.substr(0, 0);
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Texts made of spaces, letters and the pieces of spaces that are not
// UTF-8 on their own: the ends read backwards agree with a reading from
// the start.
TEST(Trim, TheEndsReadBackwardsAgreeWithAReadingFromTheStart) {
  const std::vector<std::string_view> pieces = {" ",    "\t",   "a",    std::string_view("\xC2\xA0"),
                                                "\xC2", "\xA0", "\x80", std::string_view("\xE3\x80\x80"),
                                                "\xE3", "\xF0\x9F", "\xFF", std::string_view("\xC2\x85"),
                                                "\xED\xA0\x80"};
  std::mt19937 random(7);
  for (int round = 0; round < 20'000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 9);
    for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    std::string bytes;
    for (const unsigned char b : text) bytes += fmt::format("{:02x} ", b);
    const auto got = trim(text);
    const auto want = trimmed_reading_from_the_start(text);
    ASSERT_EQ(got.data() - text.data(), want.data() - text.data()) << bytes;
    ASSERT_EQ(got.size(), want.size()) << bytes;
  }
}

TEST(Trim, ResultIsAViewIntoTheInput) {
  const std::string in = "  abc  ";
  EXPECT_EQ(trim(in).data(), in.data() + 2);
  EXPECT_EQ(trim_ascii(in).data(), in.data() + 2);
}

TEST(TrimBytes, OnlyTheNamedBytes) {
  struct Case {
    std::string_view in, bytes, out;
  };
  for (const auto& c : std::vector<Case>{
           {"", " \t\r\n", ""},
           {" \t\r\n", " \t\r\n", ""},
           {"\fa\v", " \t\r\n", "\fa\v"},  // \f and \v are not in the set
           {"\r\nid\n", " \t\r\n", "id"},
           {"xxaxx", "x", "a"},
       }) {
    EXPECT_EQ(trim_bytes(c.in, c.bytes), c.out) << c.in;
  }
}

struct CaseCase {
  std::string_view name;
  std::string in;
  std::string lower;        // to_lower
  std::string lower_lossy;  // to_lower_lossy
  std::string ascii;        // ascii_lower
};

TEST(LowerCase, FullMappingAsciiOnlyAndIllFormedBytes) {
  const std::vector<CaseCase> cases = {
      {"empty", "", "", "", ""},
      {"ASCII", "Hello WORLD 1", "hello world 1", "hello world 1", "hello world 1"},
      {"accented capital", "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9",
       "\xC3\x89t\xC3\x89"},
      // A final capital sigma takes the final form; the root locale has no
      // Turkish rule, so I becomes i and the dotted capital I becomes i + dot.
      {"final sigma", "\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x82", "\xCF\x83\xCF\x82", "\xCE\xA3\xCE\xA3"},
      {"dotted capital I", "I\xC4\xB0", "ii\xCC\x87", "ii\xCC\x87", "i\xC4\xB0"},
      {"ill-formed kept or replaced", "A\xE2\x80Z", "a\xE2\x80z", "a\xEF\xBF\xBDz", "a\xE2\x80z"},
      {"lone byte", "\xC3\x80\xFF" "B", "\xC3\xA0\xFF" "b", "\xC3\xA0\xEF\xBF\xBD" "b",
       "\xC3\x80\xFF" "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower(c.in), c.lower) << c.name;
    EXPECT_EQ(to_lower_lossy(c.in), c.lower_lossy) << c.name;
    EXPECT_EQ(ascii_lower(c.in), c.ascii) << c.name;
    std::string reused = "left over from before";
    to_lower(c.in, reused);
    EXPECT_EQ(reused, c.lower) << c.name;
  }
}

TEST(UpperCase, FullMappingGrowsAndReplacesIllFormedBytes) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{
           {"", ""},
           {"abc", "ABC"},
           {"stra\xC3\x9F" "e", "STRASSE"},  // sharp s becomes two letters
           {"\xEF\xAC\x81", "FI"},           // the fi ligature
           {"a\xFF", "A\xEF\xBF\xBD"},
       }) {
    EXPECT_EQ(to_upper_lossy(c.in), c.out) << c.in;
  }
}

TEST(AsciiLower, OnlyAToZ) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const char want = (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : c;
    EXPECT_EQ(ascii_lower(c), want) << b;
  }
}

TEST(CharCount, CountsLeadBytes) {
  struct Case {
    std::string_view in;
    std::size_t count;
  };
  for (const auto& c : std::vector<Case>{
           {"", 0},
           {"abc", 3},
           {"\xC3\xA9t\xC3\xA9", 3},
           {"\xF0\x9F\x98\x80!", 2},        // four bytes, one character
           {"\x80\x80", 0},                 // stray continuation bytes
           {"\xE2\x80", 1},                 // a cut sequence counts once
           {"a\xFF" "b", 3},
       }) {
    EXPECT_EQ(char_count(c.in), c.count) << c.in;
  }
}

TEST(FirstChars, NeverSplitsACharacter) {
  struct Case {
    std::string_view in;
    std::size_t count;
    std::string_view out;
  };
  for (const auto& c : std::vector<Case>{
           {"", 3, ""},
           {"abc", 0, ""},
           {"abc", 2, "ab"},
           {"abc", 9, "abc"},
           {"\xC3\xA9t\xC3\xA9", 1, "\xC3\xA9"},
           {"\xF0\x9F\x98\x80!", 1, "\xF0\x9F\x98\x80"},
       }) {
    EXPECT_EQ(first_chars(c.in, c.count), c.out) << c.in << " " << c.count;
  }
}

TEST(ReplaceAll, LeftToRightWithoutSearchingReplacements) {
  struct Case {
    std::string_view text, from, to, out;
  };
  for (const auto& c : std::vector<Case>{
           {"", "a", "b", ""},
           {"abc", "", "x", "abc"},
           {"aaa", "a", "aa", "aaaaaa"},  // the inserted text is not searched again
           {"aaaa", "aa", "b", "bb"},
           {"aaa", "aa", "b", "ba"},      // no overlaps, leftmost first
           {"&amp;lt;", "&amp;", "&", "&lt;"},
           {"{{v}}/{{v}}", "{{v}}", "1.2", "1.2/1.2"},
           {"no match", "x", "y", "no match"},
       }) {
    std::string text(c.text);
    replace_all(text, c.from, c.to);
    EXPECT_EQ(text, c.out) << c.text << " / " << c.from;
  }
}

TEST(Quoted, OtherControlsKeptOrEscaped) {
  struct Case {
    std::string_view in, kept, escaped;
  };
  for (const auto& c : std::vector<Case>{
           {"", R"("")", R"("")"},
           {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
           {"\n\r\t", R"("\n\r\t")", R"("\n\r\t")"},
           {"\x1b[0m", "\"\x1b[0m\"", R"("\u{1b}[0m")"},
           {"\x7f\x01", "\"\x7f\x01\"", R"("\u{7f}\u{1}")"},
           {"\xC3\xA9\xFF", "\"\xC3\xA9\xFF\"", "\"\xC3\xA9\xFF\""},
           {std::string_view("a\0b", 3), std::string_view("\"a\0b\"", 5), R"("a\u{0}b")"},
       }) {
    EXPECT_EQ(quoted(c.in, OtherControls::kKeep), c.kept);
    EXPECT_EQ(quoted(c.in, OtherControls::kEscape), c.escaped);
  }
}

}  // namespace
}  // namespace orvane_utils::text
