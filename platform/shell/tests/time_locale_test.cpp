// The time locale a page writes dates by, from the desktop's locale
// variables.
#include <gtest/gtest.h>

#include "gtk/bridge_script.h"

namespace {

struct Case {
  const char* lc_all;
  const char* lc_time;
  const char* lang;
  const char* tag;
};

class TimeLocale : public testing::TestWithParam<Case> {};

TEST_P(TimeLocale, IsTheFirstSetVariablesLanguageAndTerritory) {
  const Case& c = GetParam();
  EXPECT_EQ(shell::gtk::time_locale_tag(c.lc_all, c.lc_time, c.lang), c.tag);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, TimeLocale,
    testing::Values(
        // Dates in British English under an American interface.
        Case{nullptr, "en_GB.UTF-8", "en_US.UTF-8", "en-GB"},
        Case{"de_DE.UTF-8", "en_GB.UTF-8", "en_US.UTF-8", "de-DE"},
        Case{"", "", "fr_CA.UTF-8", "fr-CA"},
        Case{nullptr, nullptr, "sr_RS@latin", "sr-RS"},
        Case{nullptr, nullptr, "es_419.UTF-8", "es-419"},
        Case{nullptr, "ja", nullptr, "ja"},
        // No language to write dates by: the engine's own.
        Case{nullptr, "C.UTF-8", "en_GB.UTF-8", ""},
        Case{"POSIX", nullptr, nullptr, ""},
        Case{nullptr, nullptr, nullptr, ""},
        Case{nullptr, nullptr, "en_gb", "en"},
        Case{nullptr, nullptr, "\"en\";alert(1)", ""}));

}  // namespace
