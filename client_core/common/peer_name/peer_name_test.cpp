#include "client_core/common/peer_name/peer_name.h"

#include <gtest/gtest.h>

#include <string>

namespace zindrok::peer_name {
namespace {

TEST(PeerNameTest, ANameLosesWhatHidesOrDisguisesIt) {
    struct Row {
        const char* what;
        std::string name;
        std::string shown;  // empty: counts as missing
    };
    const Row rows[] = {
        {"a plain name", "Ada Lovelace", "Ada Lovelace"},
        {"a number", "  +1 650 555 0100 ", "+1 650 555 0100"},
        {"non-Latin letters kept", "\u0410da \u05E9\u05DC\u05D5\u05DD",
         "\u0410da \u05E9\u05DC\u05D5\u05DD"},
        {"an accent kept on its letter", "Zoe\u0301", "Zoe\u0301"},
        {"a right-to-left override", "\u202Eecalevol adA", "ecalevol adA"},
        {"every bidi control",
         "\u202AA\u202Bd\u202Ca\u202D\u2066 \u2067L\u2068\u2069\u200E\u200F\u061C", "Ada L"},
        {"zero-width characters", "A\u200Bd\u200Ca\u200D \u2060L\uFEFFo\u00ADve", "Ada Love"},
        {"odd blanks as one space", "Ada\u00A0\u2003\u3000 \tLovelace", "Ada Lovelace"},
        {"tags and variation selectors", "Ada\U000E0041\uFE0F", "Ada"},
        {"two zero-width joiners", "\u200D\u200D", ""},
        {"only blanks and fillers", " \u3164\u115F\u2800\u00A0 ", ""},
        {"marks without a letter", "\u0301\u0302 \u0303", ""},
        {"empty", "", ""},
        {"a second line", "Ada\nLovelace", ""},
        {"a line separator", "Ada\u2028Lovelace", ""},
        {"another control", "Ada\x07", ""},
        {"not UTF-8", "Ada\xC3", ""},
        {"a surrogate", "Ada\xED\xA0\x80", ""},
        {"an overlong form",
         "\xC0\xBC"
         "b>",
         ""},
        {"too long", std::string(101, 'x'), ""},
        {"longest kept", std::string(100, 'x'), std::string(100, 'x')},
    };
    for (const Row& row : rows) EXPECT_EQ(visible(row.name), row.shown) << row.what;
}

TEST(PeerNameTest, AStrangerIsShownByWhatTheServiceVouchesForMarkedWithItsNameBeside) {
    struct Row {
        const char* what;
        std::string vouched, chosen, shown;
    };
    const Row rows[] = {
        {"a contact's name", "p12@vemba.test", "Ada Lovelace",
         "Not a contact: p12@vemba.test \u201CAda Lovelace\u201D"},
        {"no name", "p12@vemba.test", "", "Not a contact: p12@vemba.test"},
        {"a blank name", "p12@vemba.test", "\u200D\u200D", "Not a contact: p12@vemba.test"},
        {"an unfit name", "p12@vemba.test", "Ada\nLovelace", "Not a contact: p12@vemba.test"},
        {"the vouched number as name", "6505550100", " 6505550100", "Not a contact: 6505550100"},
        {"a reversed name", "p12@vemba.test", "\u202Eecalevol adA",
         "Not a contact: p12@vemba.test \u201Cecalevol adA\u201D"},
        {"nothing vouched", "", "Ada", "Not a contact: unknown \u201CAda\u201D"},
        {"a pushed call's stand-in name", "p12@vemba.test", kPushedCallerName,
         "Not a contact: p12@vemba.test"},
        {"markup stays text", "p12@vemba.test", "<img src=/dev/zero>",
         "Not a contact: p12@vemba.test \u201C<img src=/dev/zero>\u201D"},
        {"its own label", "p12@vemba.test", "Not a contact: p12@vemba.test \u201CAda\u201D",
         "Not a contact: p12@vemba.test \u201CAda\u201D"},
        {"its own label without a name", "p12@vemba.test", "Not a contact: p12@vemba.test",
         "Not a contact: p12@vemba.test"},
        {"its own label, hidden characters and all", "p12@vemba.test",
         "Not a contact: p12@vemba.test \u201C\u202EAda\u201D",
         "Not a contact: p12@vemba.test \u201CAda\u201D"},
        {"the label of another", "p12@vemba.test", "Not a contact: 6505550100",
         "Not a contact: p12@vemba.test \u201CNot a contact: 6505550100\u201D"},
    };
    for (const Row& row : rows) EXPECT_EQ(stranger(row.vouched, row.chosen), row.shown) << row.what;
}

}  // namespace
}  // namespace zindrok::peer_name
