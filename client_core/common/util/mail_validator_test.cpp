#include "client_core/common/util/mail_validator.h"

#include <gtest/gtest.h>

#include "client_core/common/util/python_oracle_test_support.h"

namespace zindrok::mail_validator {
namespace {

struct Case {
    const char* address;
    bool valid;
};

const Case kCases[] = {
    {"john.doe@example.com", true},
    {"John.DOE@Example.COM", true},
    {"a@b.co", true},
    {"x+tag@mail.example.org", true},
    {"o'brien@example.ie", true},
    {"we`ird{}|~@example.com", true},
    {"!#$%&'*+/=?^_`{|}~-@example.com", true},
    {"user@sub-domain.example.travel", true},
    {"user@123.example.com", true},
    {"a@b.c", false},          // last label of one letter
    {"a@example.c0m", false},  // digit in the last label
    {"a@example.co1", false},
    {"john doe@example.com", false},
    {"john..doe@example.com", false},
    {"john@example..com", false},
    {"john@example.com.", false},
    {"john.@example.com", false},
    {".john@example.com", false},
    {"john@localhost", false},
    {"", false},
    {"@example.com", false},
    {"john@", false},
    {"john@@example.com", false},
    {"john@exa_mple.com", false},
    {"j\xc3\xb6rg@example.com", false},
    {"john@example.com\n", false},
    {"john@example.com\nx@y.org", false},
    {" john@example.com", false},
};

TEST(MailValidator, AddressTable) {
    init();
    for (const auto& c : kCases) EXPECT_EQ(is_valid_email(c.address), c.valid) << c.address;
    EXPECT_FALSE(is_valid_email(nullptr));
    uninit();
}

TEST(MailValidator, AgreesWithPythonRe) {
    std::string input, expected;
    for (const auto& c : kCases) {
        std::string a = c.address;
        if (a.find('\n') != std::string::npos) continue;  // one address per line
        input += a + "\n";
        expected += is_valid_email(c.address) ? "1\n" : "0\n";
    }
    std::string output = test::runPython(R"(
import re, sys
expr = r"^[-a-z0-9!#$%&'*+/=?^_`{|}~]+(\.[-a-z0-9!#$%&'*+/=?^_`{|}~]+)*@[a-z0-9-]+(\.[a-z0-9-]+)*(\.[a-z]{2,})$"
data = open(sys.argv[1], 'rb').read().decode('latin-1')
for line in data.split('\n')[:-1]:
    print(1 if re.fullmatch(expr, line, re.IGNORECASE | re.ASCII) else 0)
)",
                                         input);
    EXPECT_EQ(output, expected);
}

TEST(MailValidator, BuildsOnDemandAndAgainAfterUninit) {
    // Never built: the first call builds it rather than accepting anything.
    EXPECT_FALSE(is_valid_email("not an address"));
    EXPECT_TRUE(is_valid_email("a@example.com"));
    uninit();
    EXPECT_FALSE(is_valid_email("not an address"));
    init();
    init();  // a second init keeps the built expression
    EXPECT_TRUE(is_valid_email("a@example.com"));
    uninit();
}

}  // namespace
}  // namespace zindrok::mail_validator
