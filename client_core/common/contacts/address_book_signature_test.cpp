#include "client_core/common/contacts/address_book_signature.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "client_core/common/contacts/contact.h"
#include "client_core/common/contacts/contacts_test_support.h"

namespace zindrok::contacts {
namespace {

const std::string kEmptySignature(256, 'A');

uint32_t crcOf(const std::string& first, const std::string& last) {
    Contact c;
    c.setFirstName(first);
    c.setLastName(last);
    c.getCRC32();
    return c.getCRCValue();
}

std::string signatureOf(const std::vector<std::pair<std::string, std::string>>& names) {
    AddressBookSignature signature;
    for (const auto& [first, last] : names) signature.fold(first, last, crcOf(first, last));
    return signature.finish();
}

TEST(AddressBookSignatureTest, EmptyAndSkippedBooksGiveAllA) {
    EXPECT_EQ(signatureOf({}), kEmptySignature);
    EXPECT_EQ(signatureOf(
                  {{"", ""}, {"#Ann", "Lee"}, {"Ann", "*Lee"}, {"*", ""}, {"   ", " "}, {"", "#"}}),
              kEmptySignature);
    // An empty first name with a last name that starts with a letter counts.
    EXPECT_NE(signatureOf({{"", "Lee"}}), kEmptySignature);
    // A blank inside a name is no reason to skip.
    EXPECT_NE(signatureOf({{"Ann Marie", ""}}), kEmptySignature);
}

TEST(AddressBookSignatureTest, OrderIsIrrelevantAndADuplicateCancels) {
    std::vector<std::pair<std::string, std::string>> names = {
        {"Ann", "Lee"}, {"Bob", ""}, {"", "Cid"}, {"Dee", "Dee"}};
    std::string forward = signatureOf(names);
    std::reverse(names.begin(), names.end());
    EXPECT_EQ(signatureOf(names), forward);
    EXPECT_EQ(signatureOf({{"Ann", "Lee"}, {"Ann", "Lee"}}), kEmptySignature);
    // finish() leaves the buckets empty for the next book.
    AddressBookSignature signature;
    signature.fold("Ann", "Lee", crcOf("Ann", "Lee"));
    EXPECT_NE(signature.finish(), kEmptySignature);
    EXPECT_EQ(signature.finish(), kEmptySignature);
}

TEST(AddressBookSignatureTest, OnlyTheLow24BitsOfABucketCount) {
    AddressBookSignature a, b;
    a.fold("x", "", 0x04000001u);  // bucket 1
    b.fold("x", "", 0x04000001u);
    b.fold("y", "", 0x05000000u);  // bucket 1 too, differs only above bit 23
    EXPECT_EQ(a.finish(), b.finish());
    AddressBookSignature c;
    c.fold("x", "", 0xfc123456u);  // bucket 63: the last three bytes
    EXPECT_EQ(c.finish(), std::string(252, 'A') + "EjRW");
}

TEST(AddressBookSignatureTest, RandomBookMatchesPython) {
    std::mt19937 random(20261212);
    const std::string letters = "abcXYZ #*-'";
    auto word = [&](size_t max) {
        std::string text;
        size_t length = random() % (max + 1);
        for (size_t i = 0; i < length; ++i) text.push_back(letters[random() % letters.size()]);
        return text;
    };
    std::string json = "[";
    AddressBookSignature signature;
    for (int i = 0; i < 500; ++i) {
        Contact c;
        c.setFirstName(word(6));
        c.setLastName(word(6));
        std::string emails;
        for (size_t e = random() % 3; e > 0; --e) {
            std::string email = word(4) + "@x.org";
            c.addEmail(email);
            emails += (emails.empty() ? "\"" : ", \"") + email + "\"";
        }
        c.getKey();
        signature.fold(c.getFirstName(), c.getLastName(), c.getCRCValue());
        json += std::string(i ? ", " : "") + "[\"" + c.getFirstName() + "\", \"" + c.getLastName() +
                "\", [" + emails + "]]";
    }
    json += "]";
    std::string script = R"(
import base64, json, sys, zlib
buckets = [0] * 64
for first, last, emails in json.load(open(sys.argv[1])):
    if not first and not last: continue
    a, b = (first or ' ')[0], (last or ' ')[0]
    if a in '#*' or b in '#*': continue
    if not first.replace(' ', '') and not last.replace(' ', ''): continue
    crc = zlib.crc32((first + last + ''.join(sorted(set(emails)))).encode())
    buckets[crc >> 26] ^= crc
raw = b''.join(bytes([(v >> 16) & 255, (v >> 8) & 255, v & 255]) for v in buckets)
sys.stdout.write(base64.b64encode(raw).decode())
)";
    std::string path = "/tmp/vemba_signature_book_" + std::to_string(getpid()) + ".json";
    contacts_test::writeFile(path, json);
    std::string expected = contacts_test::runPython(script, path);
    std::remove(path.c_str());
    std::string text = signature.finish();
    EXPECT_EQ(text.size(), 256u);
    EXPECT_NE(text, kEmptySignature);
    EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace zindrok::contacts
