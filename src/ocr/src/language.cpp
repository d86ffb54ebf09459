#include "tavrel_lib/ocr/language.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tavrel_lib::ocr {
namespace {

struct Entry {
  std::string_view code;
  std::string_view tesseract;
};

constexpr std::array<Entry, kLanguageCount> kTable{{
    {"en", "eng"}, {"zh", "chi_sim"}, {"de", "deu"}, {"es", "spa"}, {"ru", "rus"}, {"ko", "kor"},
    {"fr", "fra"}, {"ja", "jpn"},     {"pt", "por"}, {"tr", "tur"}, {"pl", "pol"}, {"ca", "cat"},
    {"nl", "nld"}, {"ar", "ara"},     {"sv", "swe"}, {"it", "ita"}, {"id", "ind"}, {"hi", "hin"},
    {"fi", "fin"}, {"he", "heb"},     {"uk", "ukr"}, {"el", "ell"}, {"ms", "msa"}, {"cs", "ces"},
    {"ro", "ron"}, {"da", "dan"},     {"hu", "hun"}, {"no", "nor"}, {"th", "tha"}, {"ur", "urd"},
    {"hr", "hrv"}, {"bg", "bul"},     {"lt", "lit"}, {"la", "lat"}, {"ml", "mal"}, {"cy", "cym"},
    {"sk", "slk"}, {"fa", "fas"},     {"lv", "lav"}, {"bn", "ben"}, {"sr", "srp"}, {"az", "aze"},
    {"sl", "slv"}, {"et", "est"},     {"mk", "mkd"}, {"ne", "nep"}, {"mn", "mon"}, {"bs", "bos"},
    {"kk", "kaz"}, {"sq", "sqi"},     {"sw", "swa"}, {"gl", "glg"}, {"mr", "mar"}, {"pa", "pan"},
    {"si", "sin"}, {"km", "khm"},     {"af", "afr"}, {"be", "bel"}, {"gu", "guj"}, {"am", "amh"},
    {"yi", "yid"}, {"lo", "lao"},     {"uz", "uzb"}, {"fo", "fo"},  {"ps", "pus"}, {"mt", "mlt"},
    {"sa", "san"}, {"lb", "lb"},      {"my", "mya"}, {"bo", "bod"}, {"tl", "tgl"}, {"as", "asm"},
    {"tt", "tat"}, {"ha", "hau"},     {"jw", "jav"},
}};

// The codes a caller may ask for, and the member each gives.
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kRequestable{{
    {"en", "en"}, {"eng", "en"}, {"zh", "zh"}, {"chi", "zh"}, {"chi_sim", "zh"}, {"ja", "ja"}, {"jpn", "ja"},
    {"ko", "ko"}, {"kor", "ko"}, {"de", "de"}, {"deu", "de"}, {"fr", "fr"}, {"fra", "fr"}, {"es", "es"},
    {"spa", "es"}, {"ru", "ru"}, {"rus", "ru"}, {"pt", "pt"}, {"por", "pt"}, {"it", "it"}, {"ita", "it"},
}};

const Entry& entry(Language language) { return kTable[static_cast<std::size_t>(language) % kLanguageCount]; }

}  // namespace

std::string_view lang_code(Language language) { return entry(language).code; }

std::string_view tesseract_code(Language language) { return entry(language).tesseract; }

std::optional<Language> language_of(std::string_view code) {
  const auto it = std::ranges::find(kTable, code, &Entry::code);
  if (it == kTable.end()) return std::nullopt;
  return static_cast<Language>(it - kTable.begin());
}

std::vector<Language> parse_languages(const std::optional<std::vector<std::string>>& codes) {
  std::vector<Language> languages;
  if (codes) {
    for (const std::string& code : *codes) {
      const auto it = std::ranges::find(kRequestable, code, &std::pair<std::string_view, std::string_view>::first);
      if (it != kRequestable.end()) languages.push_back(*language_of(it->second));
    }
  }
  if (languages.empty()) return {*language_of("en"), *language_of("zh")};
  return languages;
}

std::string tesseract_language_argument(const std::vector<Language>& languages) {
  if (languages.empty()) return "eng";
  std::string joined;
  for (const Language language : languages) {
    if (!joined.empty()) joined += '+';
    joined += tesseract_code(language);
  }
  return joined;
}

std::string tesseract_data_package(std::string_view name) {
  std::string package = "tesseract-ocr-";
  for (const char c : name) package += c == '_' ? '-' : c;
  return package;
}

std::string missing_language_data_text(const std::vector<std::string>& names) {
  std::string listed, packages;
  for (const std::string& name : names) {
    if (!listed.empty()) listed += ", ";
    listed += name;
    if (!packages.empty()) packages += ' ';
    packages += tesseract_data_package(name);
  }
  return fmt::format("Tesseract language data not installed: {} (install the Debian package {})", listed, packages);
}

}  // namespace tavrel_lib::ocr
