// The exact stanzas of the call log's requests, one table row per case, each
// also checked by xmllint.
#include "client_core/session/xmpp/tasks/call_log_tasks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client_base/log/record.h"
#include "client_base/log/vemba_log.h"
#include "client_base/log/writer.h"
#include "client_core/libjingle/xmpp/xmpp_client.h"
#include "stack/loop/task.h"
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

class ManualRunner : public stack::loop::TaskRunner {
  public:
    void wakeTasks() override {}
    void wakeTasksAt(int64_t) override {}
    int64_t currentTimeMs() override { return 1000; }
};

// "<level>|<text>" of the warnings of module "jingle".
class Lines : public log::Writer {
  public:
    Lines() : log::Writer("call_log_tasks_capture") {}
    bool write(const log::Record& r) override {
        if (std::string(r.module) == "jingle" && r.level >= log::kWarn) {
            lines.push_back(std::string(log::levelName(r.level)) + "|" + r.text);
        }
        return true;
    }
    std::vector<std::string> lines;  // the test's thread only
};

// An unconnected client refuses every send, as a dropped connection does:
// each request logs its own WARN text and ends.
TEST(CallLogTasksTest, AFailedSendLogsItsWarningAndEndsTheTask) {
    log::initialize();
    log::removeWriter("stdout");
    auto* capture = new Lines();
    log::addWriter_(capture, "call_log_tasks_capture");
    ManualRunner runner;
    auto* client = new buzz::XmppClient(&runner);
    (new XmppCallLogTask(client, 30, true))->start();
    (new XmppCallLogDeleteTask(client, {entry("p1", 1700000000)}))->start();
    (new XmppUnreadMissedCallNumberTask(client))->start();
    runner.runTasks();
    EXPECT_TRUE(client->allChildrenDone());
    EXPECT_EQ(
        capture->lines,
        (std::vector<std::string>{
            "WARN|zindrok::xmpp::XmppCallLogTask::ProcessStart: Failed to send Get-Call-Log "
            "stanza (Timed out).",
            "WARN|zindrok::xmpp::XmppCallLogDeleteTask::ProcessStart: Failed to send "
            "Delete-Call-Log stanza (Timed out).",
            "WARN|zindrok::xmpp::XmppUnreadMissedCallNumberTask::ProcessStart: Failed to send "
            "query_unread_missed_call_number stanza (Timed out)."}));
    runner.abortAll(true);
    log::uninit();
}

}  // namespace
}  // namespace zindrok::xmpp
