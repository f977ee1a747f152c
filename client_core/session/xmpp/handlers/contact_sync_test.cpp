#include "client_core/session/xmpp/handlers/contact_sync.h"

#include <gtest/gtest.h>

#include "client_core/session/xmpp/handlers/reply_test_support.h"

namespace zindrok::xmpp {
namespace {

using testing::iq;
using testing::Lines;
using testing::run;

TEST(ContactAddition, RequestAndAnyReplyTriggerFiltering) {
    EXPECT_EQ(makeContactAdditionRequest("t2#1", "acc", "F", "L")->Str(),
              "<iq xmlns=\"jabber:client\" type=\"set\" to=\"\" id=\"t2#1\"><contact_addition "
              "xmlns=\"xmpp:iq:vemba:1\"><account_info first_name=\"F\" last_name=\"L\" "
              "account_id=\"acc\"/></contact_addition></iq>");
    const std::string body = "<contact_addition xmlns='xmpp:iq:vemba:1'/>";
    EXPECT_EQ(run<ContactAdditionHandler>(iq("type='result'", body), true), Lines{"jingle 30081"});
    EXPECT_EQ(run<ContactAdditionHandler>(iq("type='error'", body), true), Lines{"jingle 30081"});
    EXPECT_EQ(run<ContactAdditionHandler>(iq("type='result'", "<contact_addition/>"), false),
              Lines{});
    EXPECT_EQ(
        run<ContactAdditionHandler>(iq("type='result' from='eve@vemba.example'", body), false),
        Lines{});
}

TEST(ParseWholeInt, AutomaticBaseAndWholeText) {
    EXPECT_EQ(parseWholeInt("40"), 40);
    EXPECT_EQ(parseWholeInt("0x10"), 16);
    EXPECT_EQ(parseWholeInt("010"), 8);
    EXPECT_EQ(parseWholeInt("-3"), -3);
    EXPECT_EQ(parseWholeInt("12abc"), std::nullopt);
    EXPECT_EQ(parseWholeInt(""), std::nullopt);
    EXPECT_EQ(parseWholeInt("2147483648"), std::nullopt);
    EXPECT_EQ(parseWholeInt("99999999999999999999"), std::nullopt);
}

std::string page(const std::string& attrs, const std::string& contacts = "") {
    return iq("type='result'", "<address_book_sync xmlns='xmpp:iq:vemba:1' " + attrs + ">" +
                                   contacts + "</address_book_sync>");
}

TEST(AddressBookSync, EachPageGivesItsEffectsInOrder) {
    const std::string contacts =
        "<contacts xmlns='xmpp:iq:vemba:1'>"
        "<contact first_name='A' last_name='B' account_id='1'>"
        "<email>a@x.org</email><email xmlns='urn:other'>b@x.org</email>"
        "<phone_number country_code='44' subscriber_number='555'/><note>ignored</note></contact>"
        "<anything account_id='2'/></contacts>";
    struct Case {
        std::string xml;
        bool taken;
        Lines lines;
    };
    const Case cases[] = {
        {page("type='linked' next_offset='40' version='3' request_id='7'"),
         true,
         {"sync timeout restarted", "jingle 10117 version=3 next=40 request=7"}},
        {page("type='standalone' next_offset='0' version='3'", contacts),
         true,
         {"stats contact_ls_recved=1", "synced A/B/1 email=a@x.org email=b@x.org phone=44:555",
          "synced //2", "sync finished type=1", "contacts to ui 1 4"}},
        {page("type='linked'"), true, {"sync finished type=2", "contacts to ui 1 3"}},
        {page("type='linked' next_offset='0x10' version='010' request_id='zz'"),
         true,
         {"sync timeout restarted", "jingle 10117 version=8 next=16 request=0"}},
        // Not a silent last page: nothing is committed.
        {page("type='linked' next_offset='12abc'", contacts), true, {}},
        {page("type='linked' next_offset='-5'"), true, {}},
        {page("type='other' next_offset='0'", contacts), false, {}},
        {iq("type='error'", "<address_book_sync xmlns='xmpp:iq:vemba:1' type='linked'/>"),
         false,
         {}},
        {iq("type='result' from='eve@vemba.example/r'",
            "<address_book_sync xmlns='xmpp:iq:vemba:1' type='linked'/>"),
         false,
         {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run<AddressBookSyncHandler>(c.xml, c.taken), c.lines) << c.xml;
}

}  // namespace
}  // namespace zindrok::xmpp
