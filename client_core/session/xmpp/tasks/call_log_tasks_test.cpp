// The exact stanzas of the call log's requests, one table row per case, each
// also checked by xmllint.
#include "client_core/session/xmpp/tasks/call_log_tasks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "stack/xml/xmllint_test_support.h"

namespace zindrok::xmpp {
namespace {

callstore::CallRecord entry(const std::string& peerId, uint64_t startTime) {
    callstore::CallRecord r;
    r.peerId = peerId;
    r.startTime = startTime;
    return r;
}

struct StanzaCase {
    const char* name;
    std::function<std::unique_ptr<stack::xml::Element>()> build;
    std::string expected;
};

TEST(CallLogStanzasTest, EveryRequestIsWrittenExactlyAndParses) {
    const std::string iq = "<iq xmlns=\"jabber:client\" type=\"set\" id=\"t9#1\">";
    const StanzaCase cases[] = {
        {"call log clearing the badge", [] { return buildCallLogIq(30, true, "t9#1"); },
         iq + "<call_log xmlns=\"xmpp:iq:vemba:1\" length=\"30\" clear_badge=\"true\"/></iq>"},
        {"call log keeping the badge", [] { return buildCallLogIq(30, false, "t9#1"); },
         iq + "<call_log xmlns=\"xmpp:iq:vemba:1\" length=\"30\" clear_badge=\"false\"/></iq>"},
        {"delete all", [] { return buildCallLogDeleteIq(true, {entry("p", 1)}, "t9#1"); },
         iq + "<call_log xmlns=\"xmpp:iq:vemba:1\" type=\"clear\"/></iq>"},
        {"delete two entries, one after 2038",
         [] {
             return buildCallLogDeleteIq(
                 false, {entry("p1", 1700000000), entry("p&2", 4102444800ull)}, "t9#1");
         },
         iq + "<call_log xmlns=\"xmpp:iq:vemba:1\" type=\"delete_and_query\" length=\"30\"><call "
              "peerid=\"p1\" starttime=\"1700000000\"/><call peerid=\"p&amp;2\" "
              "starttime=\"4102444800\"/></call_log></iq>"},
        {"delete no entries", [] { return buildCallLogDeleteIq(false, {}, "t9#1"); },
         iq + "<call_log xmlns=\"xmpp:iq:vemba:1\" type=\"delete_and_query\" length=\"30\"/></iq>"},
        {"unread number query",
         [] {
             return buildUnreadMissedCallNumberIq(XmppUnreadMissedCallNumberTask::kQuery, "t9#1");
         },
         iq + "<unread_missed_call_number xmlns=\"xmpp:iq:vemba:1\" type=\"query\"/></iq>"},
        {"unread number clear",
         [] {
             return buildUnreadMissedCallNumberIq(XmppUnreadMissedCallNumberTask::kClear, "t9#1");
         },
         iq + "<unread_missed_call_number xmlns=\"xmpp:iq:vemba:1\" type=\"clear\"/></iq>"},
        {"unread number, other action", [] { return buildUnreadMissedCallNumberIq(7, "t9#1"); },
         iq + "<unread_missed_call_number xmlns=\"xmpp:iq:vemba:1\"/></iq>"},
    };
    for (const StanzaCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.build()->Str();
        EXPECT_EQ(text, c.expected);
        EXPECT_TRUE(stack::xml::testing::XmllintAccepts(text)) << text;
    }
}

}  // namespace
}  // namespace zindrok::xmpp
