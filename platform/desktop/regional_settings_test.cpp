#include "platform/desktop/regional_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace vemba::desktop {
namespace {

// Qt reads the system locale once per process; CTest runs every case in its
// own process, so each case sets the environment before the first read.
struct RegionalCase {
    const char* lc_all;
    const char* territory_code;
    const char* locale_name;
    const char* short_time_format;
};

void PrintTo(const RegionalCase& c, std::ostream* out) { *out << c.lc_all; }

class RegionalSettings : public ::testing::TestWithParam<RegionalCase> {};

TEST_P(RegionalSettings, AnswersFromTheSystemLocale) {
    const RegionalCase& c = GetParam();
    setenv("LC_ALL", c.lc_all, 1);
    setenv("LANG", c.lc_all, 1);
    EXPECT_EQ(regional_territory_code(), c.territory_code);
    EXPECT_EQ(regional_locale_name(), c.locale_name);
    EXPECT_EQ(regional_short_time_format(), c.short_time_format);
}

INSTANTIATE_TEST_SUITE_P(Locales, RegionalSettings,
                         ::testing::Values(RegionalCase{"de_DE.UTF-8", "de", "de_DE", "HH:mm"},
                                           RegionalCase{"en_US.UTF-8", "us", "en_US", "h:mm AP"},
                                           RegionalCase{"en_GB.UTF-8", "gb", "en_GB", "HH:mm"},
                                           RegionalCase{"C", "", "en_US", "h:mm AP"},
                                           RegionalCase{"POSIX", "", "en_US", "h:mm AP"},
                                           // A language alone takes its usual country.
                                           RegionalCase{"de", "de", "de_DE", "HH:mm"},
                                           // Qt places a language without a country in the world
                                           // region "001".
                                           RegionalCase{"eo", "001", "eo_001", "HH:mm"}),
                         [](const ::testing::TestParamInfo<RegionalCase>& info) {
                             std::string name = info.param.lc_all;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
}  // namespace vemba::desktop
