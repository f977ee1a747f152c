// The roster handler on a live connection to the local XMPP server: a second
// account run by slixmpp asks for a subscription; the handler approves it,
// and asks back. Afterwards both accounts' rosters on the server hold the
// other with subscription "both", and the handler reads that from the
// server's roster result.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include "client_base/log/vemba_log.h"
#include "client_core/session/xmpp/config_handlers/xmpp_roster_handler.h"
#include "stack/xmpp/xmpp_names.h"
#include "tests/xmpp/login_harness.h"

namespace vemba::xmpptest {
namespace {

using namespace stack::xmpp;

// Takes the answer to one ping: the engine hands stanzas over one at a time,
// so every stanza the server sent before it has been through the handlers.
class PingCatcher : public StanzaTask {
  public:
    PingCatcher(stack::loop::TaskParent* parent, std::string id,
                std::shared_ptr<std::promise<void>> answered)
        : StanzaTask(parent, kLevelSingle), id_(std::move(id)), answered_(std::move(answered)) {}
    bool HandleStanza(const stack::xml::Element* stanza) override {
        if (stanza->Attr(qn::kAttrId) != id_ || answered_ == nullptr) return false;
        answered_->set_value();
        answered_ = nullptr;
        return true;
    }

  protected:
    int processStart() override { return kBlocked; }

  private:
    std::string id_;
    std::shared_ptr<std::promise<void>> answered_;
};

class RosterInteropTest : public ::testing::Test {
  protected:
    void SetUp() override {
        json_ = LiveServerConfig();
        ASSERT_FALSE(json_.empty()) << "the " << LiveServer() << " fixture wrote no configuration";
        zindrok::log::initialize([](const std::string& key) {
            return key == "log.config" ? std::string("all=warn,writer=/dev/null") : "";
        });
    }
    void TearDown() override { zindrok::log::uninit(); }

    buzz::XmppClientSettings account(const std::string& prefix) {
        buzz::XmppClientSettings settings = vemba::xmpptest::FreshAccount(json_, prefix);
        settings.login_with_registration = false;  // registerAccount does that step
        return settings;
    }
    bool registerAccount(const buzz::XmppClientSettings& settings) {
        buzz::XmppClientSettings first = settings;
        first.login_with_registration = true;
        LoginHarness harness;
        LoginOutcome outcome = harness.Login(first, ConfigValue(json_, "ca_file"));
        harness.Disconnect();
        return outcome.state == kStateOpen;
    }

    std::string json_;
};

TEST_F(RosterInteropTest, SubscriptionRequestIsApprovedAndReturnedOnce) {
    const std::string ca = ConfigValue(json_, "ca_file");
    buzz::XmppClientSettings alice = account("ra");
    buzz::XmppClientSettings bob = account("rb");
    ASSERT_TRUE(registerAccount(alice));
    ASSERT_TRUE(registerAccount(bob));
    const std::string aliceBare = alice.user + "@" + alice.host;
    const std::string bobBare = bob.user + "@" + bob.host;

    LoginHarness harness;
    ASSERT_EQ(harness.Login(alice, ca).state, kStateOpen);
    zindrok::xmpp::XmppRosterHandler* handler = nullptr;  // used on the loop only
    harness.OnLoop([&](buzz::XmppClient* client) {
        handler = new zindrok::xmpp::XmppRosterHandler(client);  // owned by the client
        stack::xml::Element available(qn::kPresence);
        client->SendStanza(&available);
    });

    const std::string script = std::string(std::getenv("VEMBA_ROSTER_TEST_DIR")) + "/subscriber.py";
    const std::string command = "/usr/bin/python3 " + script + " " + bobBare + "/py " +
                                bob.password + " " + alice.server.host + " " +
                                std::to_string(alice.server.port) + " " + ca + " " + aliceBare +
                                " 30";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0)
        << "slixmpp saw no approval and request from " << aliceBare
        << ", or its roster on the server did not hold it with subscription both";

    // The handler's own roster, from the server's roster result alone: what
    // the acceptance put there is swapped out first.
    auto answered = std::make_shared<std::promise<void>>();
    std::future<void> settled = answered->get_future();
    harness.OnLoop([&](buzz::XmppClient* client) {
        zindrok::xmpp::XmppRosterHandler::Roster empty;
        handler->swapRoster(empty);
        stack::xml::Element roster(qn::kIq);
        roster.SetAttr(qn::kAttrType, "get");
        roster.SetAttr(qn::kAttrId, "roster-1");
        roster.AddElement(stack::xml::QName("jabber:iq:roster", "query"));
        client->SendStanza(&roster);
        new PingCatcher(client, "ping-1", answered);  // owned by the client
        stack::xml::Element ping(qn::kIq);
        ping.SetAttr(qn::kAttrType, "get");
        ping.SetAttr(qn::kAttrTo, alice.host);
        ping.SetAttr(qn::kAttrId, "ping-1");
        ping.AddElement(stack::xml::QName("urn:xmpp:ping", "ping"));
        client->SendStanza(&ping);
    });
    ASSERT_EQ(settled.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    zindrok::xmpp::XmppRosterHandler::Roster roster;
    harness.OnLoop([&](buzz::XmppClient*) { handler->swapRoster(roster); });
    ASSERT_EQ(roster.size(), 1u);
    ASSERT_EQ(roster.count(bobBare), 1u) << roster.begin()->first;
    EXPECT_EQ(roster[bobBare]->text_1(), bobBare);
    EXPECT_EQ(roster[bobBare]->text_3(), "both");

    harness.Disconnect();
}

}  // namespace
}  // namespace vemba::xmpptest
