#pragma once

// The recognition languages: 75 members, each with its two-letter code and
// the name of its tesseract language data, and the reading of the codes a
// caller asks for. Plain values; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel_lib::ocr {

// A member by its position in the table (0 en, 1 zh, … 74 jw).
enum class Language : std::uint8_t {};

inline constexpr std::size_t kLanguageCount = 75;

// "en", "zh", …, "jw".
std::string_view lang_code(Language language);
// "eng", "chi_sim", …, "jav"; "fo" and "lb", which have no tesseract data
// name, give their two-letter codes.
std::string_view tesseract_code(Language language);

// The member whose two-letter code is `code`; nothing for another text.
std::optional<Language> language_of(std::string_view code);

// The codes a caller asks for, in order, each matched exactly ("en" or
// "eng", "zh", "chi" or "chi_sim", and ja, ko, de, fr, es, ru, pt, it by
// their two- and three-letter codes); unknown codes are dropped, duplicates
// kept. No list, or nothing left, gives English and Chinese. Never empty.
std::vector<Language> parse_languages(const std::optional<std::vector<std::string>>& codes);

// The tesseract data names joined with "+", "eng" for an empty list.
std::string tesseract_language_argument(const std::vector<Language>& languages);

// The Debian package that holds the data of tesseract language `name`
// ("chi_sim" gives "tesseract-ocr-chi-sim").
std::string tesseract_data_package(std::string_view name);

// "Tesseract language data not installed: chi_sim (install the Debian
// package tesseract-ocr-chi-sim)", the names and packages listed in order.
std::string missing_language_data_text(const std::vector<std::string>& names);

}  // namespace tavrel_lib::ocr
