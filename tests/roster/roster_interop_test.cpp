// The roster handler on a live connection to the local prosody: a second
// account run by slixmpp asks for a subscription; the handler approves it,
// and asks back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <random>
#include <string>

#include "client_base/log/vemba_log.h"
#include "client_core/session/xmpp/config_handlers/xmpp_roster_handler.h"
#include "stack/xmpp/xmpp_names.h"
#include "tests/xmpp/login_harness.h"

namespace vemba::xmpptest {
namespace {

using namespace stack::xmpp;

class RosterInteropTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* dir = std::getenv("VEMBA_BINARY_DIR");
        ASSERT_NE(dir, nullptr);
        json_ = ReadFile(std::string(dir) + "/service/fixture/client-config.json");
        ASSERT_FALSE(json_.empty()) << "the prosody fixture wrote no configuration";
        zindrok::log::initialize([](const std::string& key) {
            return key == "log.config" ? std::string("all=warn,writer=/dev/null") : "";
        });
    }
    void TearDown() override { zindrok::log::uninit(); }

    buzz::XmppClientSettings account(const std::string& prefix) {
        buzz::XmppClientSettings settings;
        settings.host = ConfigValue(json_, "xmpp_domain");
        settings.server.host = ConfigValue(json_, "xmpp_host");
        settings.server.port = static_cast<uint16_t>(std::stoi(ConfigValue(json_, "xmpp_port")));
        settings.resource = "desk";
        std::random_device random;
        settings.user = prefix + std::to_string(random()) + std::to_string(random());
        settings.password = "Pw-" + std::to_string(random());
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
    harness.OnLoop([&](buzz::XmppClient* client) {
        new zindrok::xmpp::XmppRosterHandler(client);  // owned by the client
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
    EXPECT_EQ(WEXITSTATUS(status), 0) << "slixmpp saw no approval and request from " << aliceBare;

    harness.Disconnect();
}

}  // namespace
}  // namespace vemba::xmpptest
