#include "stack/xmpp/jid.h"

#include <gtest/gtest.h>

namespace stack::xmpp {
namespace {

struct ValidCase {
    const char* input;
    const char* node;
    const char* domain;
    const char* resource;
};

// Addresses from RFC 6122 section 2 and the examples of RFC 7622 section
// 3.5 that RFC 6122's stringprep profiles accept, with their prepared parts.
const ValidCase kValid[] = {
    {"juliet@example.com", "juliet", "example.com", ""},
    {"juliet@example.com/foo", "juliet", "example.com", "foo"},
    {"juliet@example.com/foo bar", "juliet", "example.com", "foo bar"},
    {"juliet@example.com/foo@bar", "juliet", "example.com", "foo@bar"},
    {"juliet@example.com/foo/bar", "juliet", "example.com", "foo/bar"},
    {"foo\\20bar@example.com", "foo\\20bar", "example.com", ""},
    {"fussball@example.com", "fussball", "example.com", ""},
    // Nodeprep case-folds: "ß" becomes "ss", capital and final sigma become "σ".
    {"fu\xC3\x9F"
     "ball@example.com",
     "fussball", "example.com", ""},
    {"\xCF\x80@example.com", "\xCF\x80", "example.com", ""},
    {"\xCE\xA3@example.com/foo", "\xCF\x83", "example.com", "foo"},
    {"\xCF\x82@example.com/foo", "\xCF\x83", "example.com", "foo"},
    {"king@example.com/\xE2\x99\x9A", "king", "example.com", "\xE2\x99\x9A"},
    {"example.com", "", "example.com", ""},
    {"example.com/foobar", "", "example.com", "foobar"},
    {"a.example.com/b@example.net", "", "a.example.com", "b@example.net"},
    // Node and domain are case-insensitive, the resource is not.
    {"Juliet@EXAMPLE.com/Balcony", "juliet", "example.com", "Balcony"},
    // NFKC: the Roman numeral four becomes "IV" (lower case in the node).
    {"henry\xE2\x85\xA3@example.com/\xE2\x85\xA3", "henryiv", "example.com", "IV"},
    // A trailing dot ends the domain without being part of it.
    {"juliet@example.com./r", "juliet", "example.com", "r"},
    {"juliet@127.0.0.1", "juliet", "127.0.0.1", ""},
    {"juliet@[::1]/r", "juliet", "[::1]", "r"},
};

const char* const kInvalid[] = {
    "",
    "@example.com",          // empty node after "@"
    "juliet@example.com/",   // empty resource after "/"
    "@example.com/",         //
    "juliet@",               // empty domain
    "/foobar",               //
    "a@b@example.com",       // the domain would hold "@"
    "jul iet@example.com",   // space is prohibited in a node
    "foo\"bar@example.com",  // and so are " & ' / : < > @
    "foo&bar@example.com",   //
    "foo:bar@example.com",   //
    "foo<bar@example.com",   //
    "juliet@exa mple.com",   // not a host name
    "juliet@exam_ple.com",   //
    "juliet@example..com",   // empty label
    "..",                    // only empty labels, once the trailing dot is gone
    "a.b..",                 // a second trailing dot
    ".example.com",          //
    "juliet@example\xE3\x80\x82\xE3\x80\x82"
    "com",               // empty label between ideographic stops
    "\xFF@example.com",  // not UTF-8
    "juliet@example.com/\xD7\x90"
    "a",  // right-to-left mixed with left-to-right
};

TEST(JidTest, PreparesValidAddresses) {
    for (const ValidCase& c : kValid) {
        SCOPED_TRACE(c.input);
        Jid jid(c.input);
        ASSERT_TRUE(jid.IsValid());
        EXPECT_EQ(jid.Node(), c.node);
        EXPECT_EQ(jid.Domain(), c.domain);
        EXPECT_EQ(jid.Resource(), c.resource);
        // The text form reparses to the same JID.
        EXPECT_EQ(Jid(jid.Str()), jid);
    }
}

TEST(JidTest, RefusesInvalidAddresses) {
    for (const char* input : kInvalid) {
        SCOPED_TRACE(input);
        Jid jid(input);
        EXPECT_FALSE(jid.IsValid());
        EXPECT_EQ(jid.Str(), "");
        EXPECT_EQ(jid.Node(), "");
    }
}

TEST(JidTest, PartsAreLimitedTo1023Bytes) {
    const std::string ok(1023, 'a');
    const std::string long_part(1024, 'a');
    EXPECT_TRUE(Jid(ok + "@example.com/" + ok).IsValid());
    EXPECT_FALSE(Jid(long_part + "@example.com").IsValid());
    EXPECT_FALSE(Jid("juliet@example.com/" + long_part).IsValid());
    // Preparation can lengthen a part: 512 "ß" (1024 bytes) fold to 1024 "s".
    std::string eszett;
    for (int i = 0; i < 512; ++i) eszett += "\xC3\x9F";
    EXPECT_FALSE(Jid(eszett + "@example.com").IsValid());
}

TEST(JidTest, OverlongPartsAreRefusedBeforePreparation) {
    // 1023 fullwidth "A" (3 bytes each) prepare to 1023 "a": a valid node.
    std::string fullwidth;
    for (int i = 0; i < 1023; ++i) fullwidth += "\xEF\xBC\xA1";
    Jid wide(fullwidth + "@example.com");
    ASSERT_TRUE(wide.IsValid());
    EXPECT_EQ(wide.Node(), std::string(1023, 'a'));
    // A part near the stanza size limit whose characters fold to two ("ss")
    // kept stringprep busy for about a minute.
    std::string eszett;
    for (int i = 0; i < 400000; ++i) eszett += "\xC3\x9F";
    EXPECT_FALSE(Jid(eszett + "@example.com").IsValid());
    EXPECT_FALSE(Jid("juliet@" + eszett).IsValid());
    EXPECT_FALSE(Jid("juliet@example.com/" + eszett).IsValid());
    EXPECT_FALSE(Jid(eszett, "example.com", "").IsValid());
}

TEST(JidTest, FormsAndComparison) {
    Jid full("Juliet@Example.com/balcony");
    EXPECT_TRUE(full.IsFull());
    EXPECT_FALSE(full.IsBare());
    EXPECT_EQ(full.Str(), "juliet@example.com/balcony");
    EXPECT_EQ(full.BareStr(), "juliet@example.com");
    EXPECT_EQ(full.Bare(), Jid("juliet@example.com"));
    EXPECT_TRUE(full.Bare().IsBare());

    EXPECT_EQ(full, Jid("juliet@EXAMPLE.COM/balcony"));
    EXPECT_NE(full, Jid("juliet@example.com/Balcony"));
    EXPECT_TRUE(full.BareEquals(Jid("juliet@example.com/orchard")));
    EXPECT_FALSE(full.BareEquals(Jid("romeo@example.com/balcony")));
    EXPECT_LT(Jid("a@example.com"), Jid("b@example.com"));

    Jid parts("Juliet", "Example.com", "phone");
    EXPECT_EQ(parts, Jid("juliet@example.com/phone"));
    EXPECT_EQ(Jid("", "example.com", "").Str(), "example.com");
    EXPECT_FALSE(Jid("juliet", "", "").IsValid());
    EXPECT_FALSE(Jid().IsValid());
}

}  // namespace
}  // namespace stack::xmpp
