#include "client_core/session/account/country/country_codes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace zindrok::countrycodes {
namespace {

struct Expected {
    const char* name;
    const char* dial;
    const char* id;
    const char* iso;
};

void expectRow(const Country* row, const Expected& want) {
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->name, want.name);
    EXPECT_STREQ(row->dial_code, want.dial);
    EXPECT_STREQ(row->id, want.id);
    EXPECT_STREQ(row->iso_code, want.iso);
}

TEST(CountryCodes, TableShapeAndIndexAccess) {
    ASSERT_EQ(getCountryCount(), 228u);
    expectRow(getCountry(0), {"Afghanistan", "93", "235", "af"});
    expectRow(getCountry(227), {"Zimbabwe", "263", "107", "zw"});
    expectRow(getCountry(215), {"United States", "1", "1", "us"});
    EXPECT_EQ(getCountry(228), nullptr);

    // Ids are unique, names ascend, every ISO code is two lower-case letters.
    std::set<std::string> ids;
    for (size_t i = 0; i < getCountryCount(); ++i) {
        const Country* row = getCountry(i);
        EXPECT_TRUE(ids.insert(row->id).second) << row->id;
        if (i > 0) {
            EXPECT_LE(std::string(getCountry(i - 1)->name), std::string(row->name));
        }
        std::string iso = row->iso_code;
        EXPECT_TRUE(iso.size() == 2 && islower(iso[0]) && islower(iso[1])) << iso;
    }
}

TEST(CountryCodes, LookupByIsoCode) {
    struct Case {
        const char* iso;
        Expected want;
        bool found;  // whether findCountryByIsoCode answers the row (else null)
    } cases[] = {
        {"gb", {"United Kingdom", "44", "227", "gb"}, true},
        {"ca", {"Canada", "1", "2", "ca"}, true},
        {"ps", {"Palestine", "970", "12", "ps"}, true},  // the first of the two rows
        {"xx", {"United States", "1", "1", "us"}, false},
        {"US", {"United States", "1", "1", "us"}, false},  // case-sensitive: no match
        {"", {"United States", "1", "1", "us"}, false},
        {"001", {"United States", "1", "1", "us"}, false},  // a world region
        {"us", {"United States", "1", "1", "us"}, true},
        {"zw", {"Zimbabwe", "263", "107", "zw"}, true},
        {"af", {"Afghanistan", "93", "235", "af"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iso);
        expectRow(getCountryByIsoCode(c.iso), c.want);
        if (c.found) {
            expectRow(findCountryByIsoCode(c.iso), c.want);
        } else {
            EXPECT_EQ(findCountryByIsoCode(c.iso), nullptr);
        }
    }
    expectRow(getCountryByIsoCode(nullptr), {"United States", "1", "1", "us"});
    EXPECT_EQ(findCountryByIsoCode(nullptr), nullptr);
}

TEST(CountryCodes, LookupById) {
    expectRow(getCountryById("1"), {"United States", "1", "1", "us"});
    expectRow(getCountryById("266"), {"Palestine", "972", "266", "ps"});
    expectRow(getCountryById("235"), {"Afghanistan", "93", "235", "af"});
    EXPECT_EQ(getCountryById("5"), nullptr);
    EXPECT_EQ(getCountryById(""), nullptr);
    EXPECT_EQ(getCountryById("01"), nullptr);  // whole-text comparison
    EXPECT_EQ(getCountryById(nullptr), nullptr);
}

// Runs the Debian python3 (which has iso-codes' data and phonenumbers) on a
// script with the table's rows as input; returns its output.
std::string runOracle(const std::string& script) {
    char dir_template[] = "/tmp/vemba_country_XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (dir == nullptr) return "mkdtemp failed";
    std::string script_path = std::string(dir) + "/oracle.py";
    std::string rows_path = std::string(dir) + "/rows";
    std::ofstream(script_path) << script;
    {
        std::ofstream rows(rows_path);
        for (size_t i = 0; i < getCountryCount(); ++i) {
            const Country* row = getCountry(i);
            rows << row->name << '|' << row->dial_code << '|' << row->id << '|' << row->iso_code
                 << '\n';
        }
    }
    std::string output;
    std::string command = std::string(VEMBA_PYTHON3) + " " + script_path + " " + rows_path;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        if (pclose(pipe) != 0) output += "oracle failed\n";
    }
    std::remove(script_path.c_str());
    std::remove(rows_path.c_str());
    rmdir(dir);
    return output;
}

// Every ISO code of the table is a current ISO 3166-1 code, except the two
// codes the table keeps for Ascension Island and the Netherlands Antilles.
TEST(CountryCodes, IsoCodesAgainstSystemData) {
    std::string out = runOracle(R"(
import json, sys
data = json.load(open('/usr/share/iso-codes/json/iso_3166-1.json'))
codes = {e['alpha_2'].lower() for e in data['3166-1']}
for line in open(sys.argv[1]):
    name, dial, cid, iso = line.rstrip('\n').split('|')
    if iso not in codes:
        print(iso)
)");
    EXPECT_EQ(out, "ac\nan\n");
}

// Dial codes agree with libphonenumber's region data, with three known
// deviations: the Netherlands Antilles no longer exist as a region, the
// second Palestine row carries 972, and the table dials Vatican City by its
// reserved ITU code 379 where libphonenumber uses Italy's 39.
TEST(CountryCodes, DialCodesAgainstPhonenumbers) {
    std::string out = runOracle(R"(
import sys, phonenumbers
for line in open(sys.argv[1]):
    name, dial, cid, iso = line.rstrip('\n').split('|')
    cc = phonenumbers.country_code_for_region(iso.upper())
    if str(cc) != dial:
        print('%s %s %s %d' % (cid, iso, dial, cc))
)");
    EXPECT_EQ(out, "191 an 599 0\n266 ps 972 970\n95 va 379 39\n");
}

}  // namespace
}  // namespace zindrok::countrycodes
