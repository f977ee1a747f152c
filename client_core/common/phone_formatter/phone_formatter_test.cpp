#include "client_core/common/phone_formatter/phone_formatter.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zindrok::phone_formatter {
namespace {

TEST(PhoneFormatter, FormatsTypedNumbers) {
    struct Case {
        const char* code;
        const char* number;
        const char* want;
        bool full;
    } cases[] = {
        {"1", "6505550100", "(650) 555-0100", true},
        {"1", "16505550100", "1 (650) 555-0100", true},
        // The ten-digit pattern owns this path; the seven-digit one is never used.
        {"1", "5550100", "(555) 010-0", true},
        // Separators after the last typed digit are dropped.
        {"1", "650", "(650", true},
        {"1", "6", "(6", true},
        {"1", "", "", true},
        {"1", "650555010012", "650555010012", false},
        {"+1", "(650) 555-0100", "(650) 555-0100", true},
        {"+1", "650 555 01-00", "(650) 555-0100", true},
        {"44", "02079460958", "0207 - 946 0958", true},
        {"44", "2079460958", "2079460958", true},
        {"33", "612345678", "6 12 34 56 78", true},
        {"33", "0612345678", "06 12 34 56 78", true},
        {"34", "9123456", "9 1 23456", true},
        // The exact-digit path of "9 1 ######" ends after eight digits; no
        // backtracking to the any-digit branch.
        {"34", "912345678", "912345678", false},
        {"7", "9161234567", "(916) 123-45-67", true},
        {"7", "89161234567", "89161234567", false},
        {"972", "0501234567", "(050) 123-4567", true},
        {"972", "521234567", "(52) 123-4567", true},
        {"999", "12345", "12345", false},
        {"999", "", "", false},
        {"", "6505550100", "6505550100", false},
        // Only "$" lines exist along this path: dialling prefixes are never
        // patterns, so the root's own pattern is used.
        {"49", "0049", "0049", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code) + "/" + c.number);
        bool full = !c.full;
        EXPECT_EQ(formatPhoneNumber(c.number, c.code, &full), c.want);
        EXPECT_EQ(full, c.full);
        EXPECT_EQ(formatPhoneNumber(c.number, c.code), c.want);  // flag optional
    }
}

// Node counts per country from the diagnostic listing.
std::map<std::string, int> nodeCounts(const std::string& dump, std::string* uses) {
    std::map<std::string, int> counts;
    std::istringstream in(dump);
    std::string line, code;
    while (std::getline(in, line)) {
        if (line.rfind("Country code ", 0) == 0) {
            code = line.substr(13);
        } else if (line.rfind("Uses ", 0) == 0) {
            *uses = line;
        } else if (line.empty()) {
            code.clear();
        } else if (!code.empty()) {
            ++counts[code];
        }
    }
    return counts;
}

TEST(PhoneFormatter, DumpListsEveryTrie) {
    EXPECT_EQ(builtinPatternCount(), 153u);
    std::ostringstream out;
    builtinFormatter().dump(out);
    std::string uses;
    auto counts = nodeCounts(out.str(), &uses);
    EXPECT_EQ(counts.size(), 38u);
    EXPECT_EQ(counts["1"], 22);
    EXPECT_EQ(counts["972"], 72);
    int total = 0;
    for (const auto& [code, n] : counts) total += n;
    EXPECT_EQ(uses, "Uses " + std::to_string(total) + " node(s)");
    // Map order, root path right-aligned in 20 columns.
    EXPECT_EQ(out.str().rfind("Country code 1\n                    : (###) ###-####\n", 0), 0u);
}

TEST(PhoneFormatter, DumpOfSmallTrie) {
    const char* lines[] = {"5 #1", "5 2", "5 00 $", "nospace", "6 7"};
    Formatter f(lines, 3 + 2);
    std::ostringstream out;
    f.dump(out);
    EXPECT_EQ(out.str(),
              "Country code 5\n"
              "                    : #1\n"
              "                   2: 2\n"
              "                   ?: #1\n"
              "                  ?1: #1\n"
              "\n"
              "Country code 6\n"
              "                    : 7\n"
              "                   7: 7\n"
              "\n"
              "Uses 6 node(s)\n");
}

// The first uses may come from several threads at once: one formatter is
// built and every caller gets the same answer.
TEST(PhoneFormatter, ConcurrentFirstUse) {
    std::vector<std::thread> threads;
    std::vector<std::string> results(8);
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&results, i] { results[i] = formatPhoneNumber("6505550100", "1"); });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, "(650) 555-0100");
}

}  // namespace
}  // namespace zindrok::phone_formatter
