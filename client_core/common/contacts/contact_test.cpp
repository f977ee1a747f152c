#include "client_core/common/contacts/contact.h"

#include <gtest/gtest.h>

#include <thread>

#include "client_core/common/contacts/contacts_test_support.h"

namespace zindrok::contacts {
namespace {

using contacts_test::ContactsTest;

Contact make(const std::string& first, const std::string& last) {
    Contact c;
    c.setFirstName(first);
    c.setLastName(last);
    return c;
}

TEST(PhoneNumberTest, NormalisesTheRawNumber) {
    struct Case {
        const char* raw;
        const char* expected;
    } cases[] = {
        {" +1 (2) 3", "123"},  // the '+' is not at index 0
        {"+1 (2) 3", "+123"},
        {"555-1234", "5551234"},
        {"+44.20.7946+0000", "+442079460000"},
        {"call me", ""},
        {"", ""},
        {"++12", "+12"},
    };
    for (const Case& c : cases) {
        PhoneNumber number("1", c.raw, 2);
        EXPECT_EQ(number.getSubscriberNumber(), c.expected) << c.raw;
        EXPECT_EQ(number.getCountryCode(), "1");
        EXPECT_EQ(number.getType(), 2);
    }
    // A copy is not normalised again.
    PhoneNumber copy = PhoneNumber("", "+1 2", 0);
    EXPECT_EQ(copy.getSubscriberNumber(), "+12");
}

TEST(PhoneNumberTest, EqualityIgnoresTheType) {
    EXPECT_EQ(PhoneNumber("1", "555", 1), PhoneNumber("1", "5-5-5", 4));
    EXPECT_FALSE(PhoneNumber("1", "555", 1) == PhoneNumber("44", "555", 1));
    EXPECT_FALSE(PhoneNumber("1", "555", 1) == PhoneNumber("1", "556", 1));
}

TEST(ContactRecordTest, CopiesShareOneRecord) {
    Contact a;
    Contact b = a;
    b.setFirstName("Ann");
    b.addEmail("ann@example.org");
    EXPECT_EQ(a.getFirstName(), "Ann");
    EXPECT_EQ(a.getEmails().size(), 1u);
    EXPECT_TRUE(a.sharesRecordWith(b));
    EXPECT_FALSE(a.sharesRecordWith(Contact()));
    EXPECT_EQ(Contact().getContactId(), -1);
    EXPECT_FALSE(Contact().getIdFlag());
}

TEST(ContactRecordTest, DuplicatesAreExactBytes) {
    Contact c;
    c.addEmail("ann@example.org");
    c.addEmail("Ann@example.org");  // another case is another address
    c.addEmail("ann@example.org");
    EXPECT_EQ(c.getEmails(), (std::vector<std::string>{"ann@example.org", "Ann@example.org"}));

    c.addPhoneNumber(PhoneNumber("1", "555-1234", 1));
    c.addPhoneNumber(PhoneNumber("1", "5551234", 3));   // same number, another type: ignored
    c.addPhoneNumber(PhoneNumber("44", "5551234", 1));  // another country code: added
    ASSERT_EQ(c.getPhoneNumbers().size(), 2u);
    EXPECT_EQ(c.getPhoneNumbers()[0].getType(), 1);
    EXPECT_EQ(c.getPhoneNumbers()[1].getCountryCode(), "44");
}

TEST(ContactRecordTest, ChecksumExamples) {
    Contact ann = make("Ann", "Lee");
    EXPECT_EQ(ann.getCRC32(), "d4ef4fe7");
    EXPECT_EQ(ann.getCRCValue(), 0xd4ef4fe7u);

    Contact withPhone = make("Ann", "Lee");
    withPhone.addPhoneNumber(PhoneNumber("1", "555-1234", 2));
    EXPECT_EQ(withPhone.getCRC32(), "f1fec10e");

    EXPECT_EQ(Contact().getCRC32(), "00000000");
    EXPECT_EQ(Contact().getCRCValue(), 0u);
    // Letter case counts.
    EXPECT_NE(make("ann", "Lee").getCRC32(), "d4ef4fe7");
}

TEST(ContactRecordTest, ChecksumIndependentOfAddingOrder) {
    Contact a = make("Ann", "Lee");
    a.addEmail("b@x.org");
    a.addEmail("a@x.org");
    a.addPhoneNumber(PhoneNumber("1", "222", 0));
    a.addPhoneNumber(PhoneNumber("1", "111", 0));
    Contact b = make("Ann", "Lee");
    b.addPhoneNumber(PhoneNumber("1", "111", 0));
    b.addEmail("a@x.org");
    b.addPhoneNumber(PhoneNumber("1", "222", 0));
    b.addEmail("b@x.org");
    EXPECT_EQ(a.getCRC32(), b.getCRC32());

    // Equal subscriber numbers count in the order they were added.
    Contact c = make("Ann", "Lee");
    c.addPhoneNumber(PhoneNumber("1", "555", 0));
    c.addPhoneNumber(PhoneNumber("44", "555", 0));
    Contact d = make("Ann", "Lee");
    d.addPhoneNumber(PhoneNumber("44", "555", 0));
    d.addPhoneNumber(PhoneNumber("1", "555", 0));
    EXPECT_NE(c.getCRC32(), d.getCRC32());
}

TEST(ContactRecordTest, ChecksumAndDigestMatchPython) {
    Contact c = make("Zoë", "O'Neil");
    c.addEmail("zoe@example.org");
    c.addEmail("a@example.org");
    c.addPhoneNumber(PhoneNumber("353", "+353 86-123", 2));
    c.addPhoneNumber(PhoneNumber("", "0871", 1));
    // The checksum sorts e-mails and phones (by subscriber number); the digest
    // takes them in insertion order.
    std::string script = R"(
import base64, hashlib, zlib
first, last = 'Zoë', "O'Neil"
emails = ['zoe@example.org', 'a@example.org']
phones = [('353', '+35386123'), ('', '0871')]
crc_bytes = first + last + ''.join(sorted(emails)) + ''.join(c + n for c, n in sorted(phones, key=lambda p: p[1].encode()))
sha_bytes = first + last + ''.join(emails) + ''.join(c + n for c, n in phones)
print('%08x' % zlib.crc32(crc_bytes.encode()))
print(base64.b64encode(hashlib.sha1(sha_bytes.encode()).digest()).decode())
)";
    std::string expected = contacts_test::runPython(script, "");
    EXPECT_EQ(c.getCRC32() + "\n" + c.getDigest() + "\n", expected);
    EXPECT_EQ(c.getDigest().size(), 28u);
    // The digest is cached apart: the checksum text is unchanged.
    EXPECT_EQ(c.getCRC32().size(), 8u);
}

TEST_F(ContactsTest, KeyIsFrozenOnceTaken) {
    Contact c = make("Ann", "Lee");
    EXPECT_EQ(c.getKey(), "d4ef4fe7");
    c.addEmail("ann@example.org");
    c.setFirstName("Anna");
    EXPECT_EQ(c.getKey(), "d4ef4fe7");
    EXPECT_EQ(c.getCRC32(), "d4ef4fe7");  // the checksum is not recomputed either
    EXPECT_TRUE(logged("TRACE|Getting CRC for Ann Lee"));
}

// Two threads taking the key of one record at once publish it once.
TEST_F(ContactsTest, KeyIsPublishedOnceAcrossThreads) {
    Contact c = make("Ann", "Lee");
    std::string first, second;
    std::thread other([&first, c]() mutable { first = c.getKey(); });
    second = Contact(c).getKey();
    other.join();
    EXPECT_EQ(first, "d4ef4fe7");
    EXPECT_EQ(second, "d4ef4fe7");
}

TEST(ContactRecordTest, DisplayNames) {
    struct Case {
        const char* first;
        const char* last;
        std::vector<std::string> phones;
        std::vector<std::string> emails;
        const char* expected;
    } cases[] = {
        {"Ann", "", {}, {}, "Ann"},
        {"", "Lee", {}, {}, "Lee"},
        {"Ann", "Lee", {"555"}, {}, "Ann Lee"},
        {"", "", {"+1 555", "666"}, {"a@x.org"}, "+1555"},
        {"", "", {}, {"a@x.org", "b@x.org"}, "a@x.org"},
        {"", "", {}, {}, ""},
    };
    for (const Case& c : cases) {
        Contact contact = make(c.first, c.last);
        for (const auto& p : c.phones) contact.addPhoneNumber(PhoneNumber("", p, 0));
        for (const auto& e : c.emails) contact.addEmail(e);
        EXPECT_EQ(contact.getDisplayName(), c.expected) << c.first << "/" << c.last;
    }
}

TEST(ContactRecordTest, ProtobufPhoneType) {
    const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3},
                                                 {4, 4}, {5, 0}, {-1, 0}};
    for (auto [in, out] : cases) EXPECT_EQ(toProtobufPhoneType(in), out) << in;
}

}  // namespace
}  // namespace zindrok::contacts
