// The user's regional settings, from the system locale (LC_ALL, LC_*, LANG as
// Qt reads them). Each answer has a fixed fallback for the C/POSIX locale.
#pragma once

#include <string>

namespace vemba::desktop {

// The locale's territory in lower case: the ISO 3166 code ("de" for de_DE) or
// a region number ("001", the world); "" when the locale names none.
std::string regional_territory_code();
// The locale's name with "-" turned into "_" ("de_DE"); "en_US" for C/POSIX.
std::string regional_locale_name();
// The locale's short time format as a Qt time pattern, with any "tt" (the
// Windows AM/PM mark) turned into "AP"; "h:mm AP" for C/POSIX.
std::string regional_short_time_format();

}  // namespace vemba::desktop
