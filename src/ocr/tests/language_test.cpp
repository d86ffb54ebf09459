#include "tavrel_lib/ocr/language.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavrel_lib::ocr {
namespace {

std::vector<std::string> codes(const std::vector<Language>& languages) {
  std::vector<std::string> out;
  for (const Language language : languages) out.emplace_back(lang_code(language));
  return out;
}

TEST(ParseLanguages, RequestedCodesBecomeMembersInOrder) {
  using Codes = std::optional<std::vector<std::string>>;
  const struct {
    Codes requested;
    std::vector<std::string> expected;
  } cases[] = {
      {std::nullopt, {"en", "zh"}},
      {Codes{std::vector<std::string>{}}, {"en", "zh"}},
      {Codes{{"xx"}}, {"en", "zh"}},
      {Codes{{"en", "xx", "ja"}}, {"en", "ja"}},
      {Codes{{"EN"}}, {"en", "zh"}},  // no case folding
      {Codes{{" en"}}, {"en", "zh"}},  // no trimming
      {Codes{{"fr", "xx", "fr"}}, {"fr", "fr"}},
      {Codes{{"tr"}}, {"en", "zh"}},  // a member, but not one a caller may ask for
      {Codes{{"chi_sim", "eng"}}, {"zh", "en"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codes(parse_languages(c.requested)), c.expected)
        << (c.requested ? ::testing::PrintToString(*c.requested) : "none");
  }
}

TEST(ParseLanguages, EveryAcceptedCodeGivesItsMember) {
  const std::pair<const char*, const char*> accepted[] = {
      {"en", "en"}, {"eng", "en"}, {"zh", "zh"}, {"chi", "zh"}, {"chi_sim", "zh"}, {"ja", "ja"}, {"jpn", "ja"},
      {"ko", "ko"}, {"kor", "ko"}, {"de", "de"}, {"deu", "de"}, {"fr", "fr"}, {"fra", "fr"}, {"es", "es"},
      {"spa", "es"}, {"ru", "ru"}, {"rus", "ru"}, {"pt", "pt"}, {"por", "pt"}, {"it", "it"}, {"ita", "it"},
  };
  for (const auto& [code, member] : accepted) {
    EXPECT_EQ(codes(parse_languages(std::vector<std::string>{code})), std::vector<std::string>{member}) << code;
  }
}

TEST(Language, CodesAndTesseractNames) {
  EXPECT_EQ(tesseract_code(*language_of("zh")), "chi_sim");
  EXPECT_EQ(tesseract_code(*language_of("jw")), "jav");
  EXPECT_EQ(lang_code(static_cast<Language>(kLanguageCount - 1)), "jw");
  EXPECT_FALSE(language_of("xx").has_value());
  EXPECT_EQ(tesseract_language_argument({}), "eng");
  EXPECT_EQ(tesseract_language_argument({*language_of("zh"), *language_of("en")}), "chi_sim+eng");
  EXPECT_EQ(tesseract_data_package("chi_sim"), "tesseract-ocr-chi-sim");
  EXPECT_EQ(missing_language_data_text({"chi_sim", "jpn"}),
            "Tesseract language data not installed: chi_sim, jpn (install the Debian package tesseract-ocr-chi-sim "
            "tesseract-ocr-jpn)");
}

}  // namespace
}  // namespace tavrel_lib::ocr
