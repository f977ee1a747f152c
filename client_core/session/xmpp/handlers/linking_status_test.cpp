#include "client_core/session/xmpp/handlers/linking_status.h"

#include <gtest/gtest.h>

#include "client_core/session/xmpp/handlers/reply_test_support.h"

namespace zindrok::xmpp {
namespace {

using testing::iq;

TEST(LinkingStatus, RequestCarriesTheValuesUnchanged) {
    auto request = makeLinkingStatusRequest("t3#17", "044", "+1 (555) 0100");
    EXPECT_EQ(request->Str(),
              "<iq xmlns=\"jabber:client\" type=\"get\" to=\"\" id=\"t3#17\"><vemba_linking_status "
              "xmlns=\"xmpp:iq:vemba:1\"><contact country_code=\"044\" "
              "primary_subscriber_number=\"+1 (555) 0100\"/></vemba_linking_status></iq>");
}

TEST(LinkingStatus, EachReplyPostsItsStatus) {
    struct Case {
        std::string xml;
        bool taken;
        std::vector<std::string> lines;
    };
    auto status = [](const std::string& attrs) {
        return "<vemba_linking_status xmlns='xmpp:iq:vemba:1' " + attrs + "/>";
    };
    const Case cases[] = {
        {iq("type='result'", status("status='linked'")), true, {"jingle 10123 status=linked"}},
        {iq("type='result'", status("")), true, {"jingle 10123 status="}},
        {iq("type='error'", status("status='x'")), true, {"jingle 10123 status=x"}},
        {iq("", status("status='y'")), true, {"jingle 10123 status=y"}},
        {iq("to='bob@vemba.example'", status("status='y'")), false, {}},
        {iq("type='result'", "<vemba_linking_status status='no namespace'/>"), false, {}},
        {iq("type='result' from='mallory@vemba.example'", status("status='linked'")), false, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(testing::run<LinkingStatusHandler>(c.xml, c.taken), c.lines) << c.xml;
}

}  // namespace
}  // namespace zindrok::xmpp
