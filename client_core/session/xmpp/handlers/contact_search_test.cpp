#include "client_core/session/xmpp/handlers/contact_search.h"

#include <gtest/gtest.h>

#include "client_core/session/account/country/country_codes.h"
#include "client_core/session/xmpp/handlers/reply_test_support.h"

namespace zindrok::xmpp {
namespace {

using testing::iq;

TEST(ContactSearch, RequestCarriesEitherTheEmailOrTheNumber) {
    EXPECT_EQ(makeContactSearchRequest("t1#2", {7, "a@b.org", "555", "44"})->Str(),
              "<iq xmlns=\"jabber:client\" type=\"set\" to=\"\" id=\"t1#2\"><contact_search "
              "xmlns=\"xmpp:iq:vemba:1\"><email>a@b.org</email></contact_search></iq>");
    EXPECT_EQ(makeContactSearchRequest("t1#3", {})->Str(),
              "<iq xmlns=\"jabber:client\" type=\"set\" to=\"\" id=\"t1#3\"><contact_search "
              "xmlns=\"xmpp:iq:vemba:1\"><phone_number subscriber_number=\"\" country_id=\"\"/>"
              "</contact_search></iq>");
}

std::string search(const std::string& body) {
    return "<contact_search xmlns='xmpp:iq:vemba:1'>" + body + "</contact_search>";
}
std::string phone(const std::string& id) {
    return "<phone_number subscriber_number='555' country_id='" + id + "'/>";
}
const std::string kEmail = "<email>a@b.org</email>";
std::string status(const std::string& code, const std::string& body = "") {
    return "<status code='" + code + "'>" + body + "</status>";
}
const std::string kInfo = "<account_info account_id='acc' first_name='F' last_name='L'/>";

TEST(ContactSearch, EachReplyPostsExactlyOneMessage) {
    struct Case {
        std::string xml;
        bool taken;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {iq("type='result'", search(status("0") + kInfo + kEmail)),
         true,
         {"jingle 10119 contact id=acc name=F/L email=a@b.org"}},
        {iq("type='result'",
            search(status("0") + "<account_info account_id='known' first_name='F'/>" + kEmail)),
         true,
         {"jingle 10119 contact id=known name=Book/Name email=a@b.org"}},
        {iq("type='result'", search(status("0") + kEmail)),
         true,
         {"jingle 10121 contact email=a@b.org"}},
        {iq("type='result'", search(status("1", "<msg>that is you</msg>"))),
         true,
         {"jingle 10120 text=that is you"}},
        {iq("type='result'", search(status("1"))), true, {"jingle 10120"}},
        {iq("type='result'", search(status("2") + kEmail)),
         true,
         {"jingle 10121 contact email=a@b.org"}},
        {iq("type='result'", search(kInfo + kEmail)), true, {"jingle 10121 contact email=a@b.org"}},
        {iq("type='error'", search(status("0") + kInfo + phone("999999"))),
         true,
         {"jingle 10121 contact phone=555 cid=999999"}},
        {iq("type='result'", search("")), true, {"jingle 10121 contact"}},
        {iq("to='bob@vemba.example'", search(status("1"))), false, {}},
        {iq("type='result' from='mallory@vemba.example/r'", search(status("0") + kInfo)),
         false,
         {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(testing::run<ContactSearchHandler>(c.xml, c.taken), c.lines) << c.xml;
}

TEST(ContactSearch, EchoedNumberTakesItsDialCodeFromTheCountryTable) {
    const countrycodes::Country* row = countrycodes::getCountry(0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(testing::run<ContactSearchHandler>(
                  iq("type='result'", search(status("3") + phone(row->id))), true),
              testing::Lines{"jingle 10121 contact phone=555 cid=" + std::string(row->id) +
                             " dial=" + row->dial_code});
}

}  // namespace
}  // namespace zindrok::xmpp
