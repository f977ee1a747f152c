#include "client_core/session/xmpp/handlers/call_log.h"

#include <gtest/gtest.h>

#include "client_core/session/xmpp/handlers/reply_test_support.h"

namespace zindrok::callstore {
namespace {

using xmpp::testing::iq;
using xmpp::testing::Lines;
using xmpp::testing::run;

std::string log(const std::string& attrs, const std::string& body = "") {
    return "<call_log xmlns='xmpp:iq:vemba:1' " + attrs + ">" + body + "</call_log>";
}

TEST(CallLogHandler, EachReplyGivesItsEffectsInOrder) {
    const std::string full =
        "<call peerid='Bob@Vemba.example/phone' accountid='known' display_name='Bob B' "
        "first_name='Bob' last_name='B' phone='555' email='b@x.org' call_type='2x' "
        "starttime='1700000000123abc' duration='61' callid='c1'/>"
        "<other starttime='none'/>";
    struct Case {
        std::string xml;
        bool taken;
        Lines lines;
    };
    const Case cases[] = {
        {iq("type='result'", log("", full)),
         true,
         {"call log 2",
          "record bob@vemba.example|known|Bob B|Bob|B|555|b@x.org|2|1700000000123|61|c1|42",
          "record |||||||0|0|0||-1", "missed set 0", "call log response 1"}},
        {iq("type='result'", log("success='1'")),
         true,
         {"call log 0", "missed set 0", "call log response 1"}},
        {iq("type='result'", log("success='0'", full)), true, {"call log response 0"}},
        {iq("to='bob@vemba.example'", log("")), false, {}},
        {iq("type='result'", "<call_log/>"), false, {}},
        {iq("type='result' from='eve@vemba.example/r'", log("", full)), false, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run<XmppCallLogHandler>(c.xml, c.taken), c.lines) << c.xml;
}

TEST(UnreadMissedCallNumberHandler, NumberWithOrWithoutAPlainTimestamp) {
    auto unread = [](const std::string& body) {
        return iq("type='result'", "<unread_missed_call_number xmlns='xmpp:iq:vemba:1'>" + body +
                                       "</unread_missed_call_number>");
    };
    EXPECT_EQ(run<XmppUnreadMissedCallNumberHandler>(
                  unread("<number>3</number><timestamp xmlns=''>99999999999</timestamp>"), true),
              Lines{"missed update 3 99999999999"});
    EXPECT_EQ(run<XmppUnreadMissedCallNumberHandler>(
                  unread("<number>3</number><timestamp>99</timestamp>"), true),
              Lines{"missed set 3"});
    EXPECT_EQ(run<XmppUnreadMissedCallNumberHandler>(unread(""), true), Lines{});
    EXPECT_EQ(run<XmppUnreadMissedCallNumberHandler>(
                  iq("type='result' from='other.example'",
                     "<unread_missed_call_number xmlns='xmpp:iq:vemba:1'><number>9</number>"
                     "</unread_missed_call_number>"),
                  false),
              Lines{});
}

TEST(LeadingUint64, KeepsSixtyFourBitsAndSaturates) {
    EXPECT_EQ(leadingUint64("4294967296"), 4294967296u);
    EXPECT_EQ(leadingUint64("x1"), 0u);
    EXPECT_EQ(leadingUint64("99999999999999999999999"), UINT64_MAX);
}

}  // namespace
}  // namespace zindrok::callstore
