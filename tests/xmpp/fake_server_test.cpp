// The login's error paths against a scripted server (Python ssl).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "tests/xmpp/login_harness.h"

namespace vemba::xmpptest {
namespace {

using namespace stack::xmpp;

struct Case {
    const char* scenario;
    bool registration;
    int error;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.scenario << (c.registration ? " with registration" : "");
}

class FakeServerTest : public ::testing::TestWithParam<Case> {};

TEST_P(FakeServerTest, GivesTheErrorCode) {
    const Case& c = GetParam();
    std::string certs = CertDir();
    std::string command = std::string("python3 ") + std::getenv("VEMBA_XMPP_TEST_DIR") +
                          "/fake_server.py " + c.scenario + " " + certs + "/good.pem " + certs +
                          "/good-key.pem";
    FILE* server = popen(command.c_str(), "r");
    ASSERT_NE(server, nullptr);
    int port = 0;
    ASSERT_EQ(fscanf(server, "%d", &port), 1);

    buzz::XmppClientSettings settings;
    settings.user = "alice";
    settings.host = "xmpp.test";
    settings.password = "secret";
    settings.server = {"127.0.0.1", static_cast<uint16_t>(port)};
    settings.login_with_registration = c.registration;
    LoginOutcome outcome;
    {
        LoginHarness harness;
        outcome = harness.Login(settings, certs + "/ca.pem");
    }
    pclose(server);
    EXPECT_EQ(outcome.state, kStateClosed);
    EXPECT_EQ(outcome.error, c.error) << outcome.error_text;
}

INSTANTIATE_TEST_SUITE_P(
    Login, FakeServerTest,
    ::testing::Values(Case{"no_tls", false, kErrorTls}, Case{"no_tls", true, kErrorTls},
                      Case{"no_version", false, kErrorVersion},
                      Case{"registration_conflict", true, kErrorRegistrationConflict},
                      Case{"registration_refused", true, kErrorUnauthorized},
                      Case{"no_bind", false, kErrorBind},
                      Case{"sasl_failure", false, kErrorUnauthorized}),
    [](const ::testing::TestParamInfo<Case>& info) {
        return std::string(info.param.scenario) +
               (info.param.registration ? "_registration" : "_plain");
    });

TEST(ClientWithoutStream, TheLoginEndsAsASocketError) {
    buzz::XmppClientSettings settings;
    settings.user = "alice";
    settings.host = "xmpp.test";
    settings.server = {"127.0.0.1", 5222};
    LoginHarness harness;
    LoginOutcome outcome = harness.Login(settings, "", {}, false);
    EXPECT_EQ(outcome.state, kStateClosed);
    EXPECT_EQ(outcome.error, kErrorSocket);
}

}  // namespace
}  // namespace vemba::xmpptest
