// Roster handler: presence sequences as a table, roster results and pushes,
// the address test.
#include "client_core/session/xmpp/config_handlers/xmpp_roster_handler.h"

#include <gtest/gtest.h>

#include <vector>

#include "stack/loop/task.h"
#include "stack/xml/stanza_parser.h"

namespace zindrok::xmpp {
namespace {

class ManualRunner : public stack::loop::TaskRunner {
  public:
    void wakeTasks() override {}
    void wakeTasksAt(int64_t) override {}
};

// Records the presences it would send; a send fails while `failSends` > 0.
class RecordingRoster : public XmppRosterHandler {
  public:
    using XmppRosterHandler::XmppRosterHandler;
    std::vector<std::string> sent;
    int failSends = 0;

  protected:
    stack::xmpp::Jid ownJid() const override { return stack::xmpp::Jid("alice@vemba.test/desk"); }
    int sendPresence(const stack::xml::Element& presence) override {
        if (failSends > 0) {
            --failSends;
            return -1;
        }
        sent.push_back(presence.Str());
        return 0;
    }
};

std::unique_ptr<stack::xml::Element> parse(const std::string& text) {
    auto element = stack::xml::ParseElement(text);
    EXPECT_NE(element, nullptr) << text;
    return element;
}

std::string presence(const std::string& to, const std::string& type) {
    return "<presence xmlns=\"jabber:client\" to=\"" + to + "\" type=\"" + type + "\"/>";
}

struct Sequence {
    const char* name;
    std::vector<std::string> stanzas;   // offered in order
    std::vector<bool> taken;            // HandleStanza's answers
    std::vector<std::string> sent;      // presences sent, in order
    std::vector<std::string> inRoster;  // keys expected in the roster
    int failSends = 0;
};

const std::string kSub = "<presence xmlns='jabber:client' from='bob@vemba.test' type='subscribe'/>";
const std::string kSubscribed =
    "<presence xmlns='jabber:client' from='bob@vemba.test' type='subscribed'/>";
const std::string kRosterBoth =
    "<iq xmlns='jabber:client' type='result' id='r1'><query xmlns='jabber:iq:roster'>"
    "<item jid='bob@vemba.test/phone' name='Bob' subscription='both'/>"
    "<item jid='carol@vemba.test' subscription='to'/>"
    "<item jid='dave@vemba.test' subscription='none' ask='subscribe'/></query></iq>";

TEST(XmppRosterHandlerTest, PresenceSequences) {
    const std::vector<Sequence> table = {
        {"request from a stranger: approve, then ask back",
         {kSub},
         {true},
         {presence("bob@vemba.test", "subscribed"), presence("bob@vemba.test", "subscribe")},
         {}},
        {"request from a roster member: approve only",
         {kRosterBoth, kSub},
         {true, true},
         {presence("bob@vemba.test", "subscribed")},
         {"bob@vemba.test"}},
        {"repeated request: the reverse subscription is asked once",
         {kSub, kSub},
         {true, true},
         {presence("bob@vemba.test", "subscribed"), presence("bob@vemba.test", "subscribe"),
          presence("bob@vemba.test", "subscribed")},
         {}},
        {"acceptance enters the roster, a later request is only approved",
         {kSubscribed, kSub},
         {true, true},
         {presence("bob@vemba.test", "subscribed")},
         {"bob@vemba.test"}},
        {"approval that cannot be sent: nothing more", {kSub}, {false}, {}, {}, 1},
        {"unsubscribe, presence without type, remove",
         {"<presence xmlns='jabber:client' from='bob@vemba.test' type='unsubscribe'/>",
          "<presence xmlns='jabber:client' from='bob@vemba.test'/>",
          "<presence xmlns='jabber:client' from='bob@vemba.test' type='remove'/>"},
         {false, false, true},
         {},
         {}},
        {"roster push is taken and changes nothing",
         {"<iq xmlns='jabber:client' type='set' id='p1'><query xmlns='jabber:iq:roster'>"
          "<item jid='erin@vemba.test' subscription='both'/></query></iq>",
          "<iq xmlns='jabber:client' type='error' id='p2'><query xmlns='jabber:iq:roster'/></iq>"},
         {true, false},
         {},
         {}},
        {"addressed to another account: never taken",
         {"<presence xmlns='jabber:client' to='mallory@vemba.test' from='bob@vemba.test' "
          "type='subscribe'/>",
          "<iq xmlns='jabber:client' to='mallory@vemba.test' type='result'>"
          "<query xmlns='jabber:iq:roster'><item jid='bob@vemba.test' subscription='both'/>"
          "</query></iq>"},
         {false, false},
         {},
         {}},
        {"roster answers only from the server or the own account",
         {"<iq xmlns='jabber:client' from='mallory@vemba.test/x' type='result' id='m1'>"
          "<query xmlns='jabber:iq:roster'><item jid='mallory@vemba.test' subscription='both'/>"
          "</query></iq>",
          "<iq xmlns='jabber:client' from='mallory@vemba.test/x' type='set' id='m2'>"
          "<query xmlns='jabber:iq:roster'/></iq>",
          kSub,
          "<iq xmlns='jabber:client' from='alice@vemba.test' type='result' id='a1'>"
          "<query xmlns='jabber:iq:roster'><item jid='bob@vemba.test' subscription='both'/>"
          "</query></iq>",
          "<iq xmlns='jabber:client' from='vemba.test' type='result' id='a2'>"
          "<query xmlns='jabber:iq:roster'><item jid='carol@vemba.test' subscription='both'/>"
          "</query></iq>"},
         {false, false, true, true, true},
         {presence("bob@vemba.test", "subscribed"), presence("bob@vemba.test", "subscribe")},
         {"bob@vemba.test", "carol@vemba.test"}},
        {"an item without a valid address is dropped",
         {"<iq xmlns='jabber:client' type='result' id='r2'><query xmlns='jabber:iq:roster'>"
          "<item jid='' subscription='both'/><item jid='@@' subscription='both'/>"
          "<item subscription='both'/><item jid='bob@vemba.test' subscription='both'/>"
          "</query></iq>"},
         {true},
         {},
         {"bob@vemba.test"}},
        {"addressed to the own account with a resource and to the domain",
         {"<presence xmlns='jabber:client' to='alice@vemba.test/other' from='bob@vemba.test' "
          "type='subscribed'/>",
          "<presence xmlns='jabber:client' to='vemba.test' from='carol@vemba.test' "
          "type='subscribed'/>"},
         {true, true},
         {},
         {"bob@vemba.test", "carol@vemba.test"}},
    };
    for (const Sequence& row : table) {
        SCOPED_TRACE(row.name);
        ManualRunner runner;
        auto* handler = new RecordingRoster(&runner);
        handler->failSends = row.failSends;
        for (size_t i = 0; i < row.stanzas.size(); ++i) {
            auto stanza = parse(row.stanzas[i]);
            EXPECT_EQ(handler->HandleStanza(stanza.get()), row.taken[i]) << i;
        }
        std::vector<std::string> expected;
        for (const std::string& text : row.sent) expected.push_back(parse(text)->Str());
        EXPECT_EQ(handler->sent, expected);
        XmppRosterHandler::Roster roster;
        handler->swapRoster(roster);
        std::vector<std::string> keys;
        for (const auto& [key, buddy] : roster) keys.push_back(key);
        EXPECT_EQ(keys, row.inRoster);
    }
}

TEST(XmppRosterHandlerTest, RosterResultKeepsOnlyMutualItemsUnderTheirBareJid) {
    ManualRunner runner;
    auto* handler = new RecordingRoster(&runner);
    auto result = parse(kRosterBoth);
    EXPECT_TRUE(handler->HandleStanza(result.get()));
    EXPECT_TRUE(handler->isInRoster("bob@vemba.test"));
    EXPECT_FALSE(handler->isInRoster("bob@vemba.test/phone"));
    EXPECT_FALSE(handler->isInRoster("carol@vemba.test"));
    EXPECT_FALSE(handler->isInRoster("dave@vemba.test"));
    XmppRosterHandler::Roster roster;
    handler->swapRoster(roster);
    ASSERT_EQ(roster.size(), 1u);
    const Buddy& bob = *roster.at("bob@vemba.test");
    EXPECT_EQ(bob.text_1(), "bob@vemba.test");
    EXPECT_EQ(bob.text_2(), "Bob");
    EXPECT_EQ(bob.text_3(), "both");
    EXPECT_EQ(bob.text_4(), "");
    EXPECT_FALSE(handler->isInRoster("bob@vemba.test"));  // swapped out
}

}  // namespace
}  // namespace zindrok::xmpp
