// The ICE session on loop-back in fake time: two sessions in one process,
// no relay server answering (gathering ends with host candidates once the
// relay requests time out).
#include "client_core/common/network/ice_session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "client_core/common/config/ptree_config.h"
#include "client_core/common/network/ice_candidate_description.h"
#include "client_core/common/network/test_support.h"
#include "client_core/common/network/udp_proxy_over_tcp_client.h"
#include "client_core/common/util/global_config.h"

namespace zindrok::network {
namespace {

using testing::eventually;
using testing::logged;
using testing::run_on_poll;

TEST(IceRelayServerText, SplitsIntoRelayAndProxy) {
    struct Case {
        const char* text;
        const char* host1;
        unsigned short port1;
        const char* host2;
        unsigned short port2;
    };
    const Case cases[] = {
        {"turn.example.org", "turn.example.org", 3478, "", 0},
        {"10.0.0.1:3478,10.0.0.2:443", "10.0.0.1", 3478, "10.0.0.2", 443},
        {"10.0.0.1:3478,", "10.0.0.1", 3478, "", 0},
        {"10.0.0.1:5000,nocolon", "10.0.0.1", 5000, "", 0},
        {"nocolon,10.0.0.2:443", "nocolon,10.0.0.2:443", 0, "", 0},
        {"0.0.0.0", "0.0.0.0", 3478, "", 0},
        // A port that is no number from 1 to 65535 is refused, not cut to fit, and
        // so is an empty host.
        {"10.0.0.1:70000,10.0.0.2:443", "10.0.0.1:70000,10.0.0.2:443", 0, "", 0},
        {"10.0.0.1:-1,10.0.0.2:443", "10.0.0.1:-1,10.0.0.2:443", 0, "", 0},
        {"10.0.0.1:3478,10.0.0.2:0", "10.0.0.1", 3478, "", 0},
        {"10.0.0.1:3478,10.0.0.2:443x", "10.0.0.1", 3478, "", 0},
        {"10.0.0.1:3478,:443", "10.0.0.1", 3478, "", 0},
        {":3478,10.0.0.2:443", ":3478,10.0.0.2:443", 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto split = ice::split_relay_server(c.text);
        EXPECT_EQ(split.host1, c.host1);
        EXPECT_EQ(split.port1, c.port1);
        EXPECT_EQ(split.host2, c.host2);
        EXPECT_EQ(split.port2, c.port2);
    }
}

class IceSessionTest : public testing::FakeClockNetworkTest {
  protected:
    struct Outcome {
        std::mutex lock;
        std::optional<std::pair<bool, std::string>> created;
        std::optional<std::pair<bool, ice::connection_type>> negotiated;
        std::string received;
    };

    void SetUp() override {
        FakeClockNetworkTest::SetUp();
        config_ = std::make_shared<config::PTreeConfig>();
        util::GlobalConfig::getInstance()->setConfig(config_);
        config_->set("stun.server", "127.0.0.1");
    }
    void TearDown() override {
        run_on_poll(service_, [this] {
            for (auto& session : sessions_) session->close();
            set_udp_proxy(false, 0, 0);
        });
        sessions_.clear();
        FakeClockNetworkTest::TearDown();
        util::GlobalConfig::getInstance()->setConfig(nullptr);
    }

    std::shared_ptr<ice> make_session(const std::string& relay_text,
                                      const std::string& auth = "t") {
        auto session = ice::create(service_, relay_text, auth, false);
        sockaddr_in loopback{};
        loopback.sin_family = AF_INET;
        loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        session->set_bound_address_for_testing(loopback);
        sessions_.push_back(session);
        outcomes_.push_back(std::make_shared<Outcome>());
        return session;
    }
    void initialise(std::size_t i, ice::proto_type proto = ice::UDP, bool relay_enabled = true) {
        auto outcome = outcomes_[i];
        auto session = sessions_[i];
        run_on_poll(service_, [=] {
            session->async_initalize(
                [outcome](bool ok, const std::string& description) {
                    std::lock_guard<std::mutex> guard(outcome->lock);
                    outcome->created = {ok, description};
                },
                proto, relay_enabled);
        });
    }
    void start(std::size_t i, bool controlling, const std::string& remote) {
        auto outcome = outcomes_[i];
        auto session = sessions_[i];
        run_on_poll(service_, [=] {
            session->set_receive_handler([outcome](const buffer& packet) {
                std::lock_guard<std::mutex> guard(outcome->lock);
                outcome->received.append(packet.data(), packet.size());
            });
            session->async_start(controlling, remote,
                                 [outcome](bool ok, ice::connection_type type) {
                                     std::lock_guard<std::mutex> guard(outcome->lock);
                                     outcome->negotiated = {ok, type};
                                 });
        });
    }
    std::optional<std::pair<bool, std::string>> created(std::size_t i) {
        std::lock_guard<std::mutex> guard(outcomes_[i]->lock);
        return outcomes_[i]->created;
    }
    std::optional<std::pair<bool, ice::connection_type>> negotiated(std::size_t i) {
        std::lock_guard<std::mutex> guard(outcomes_[i]->lock);
        return outcomes_[i]->negotiated;
    }
    std::string received(std::size_t i) {
        std::lock_guard<std::mutex> guard(outcomes_[i]->lock);
        return outcomes_[i]->received;
    }
    unsigned state(std::size_t i) {
        unsigned value = 0;
        run_on_poll(service_, [&] { value = sessions_[i]->state(); });
        return value;
    }
    void send(std::size_t i, const std::string& first, const std::string& second) {
        auto session = sessions_[i];
        run_on_poll(service_, [=] {
            buffers packet;
            packet.push_back(buffer(first.data(), first.size()));
            packet.push_back(buffer(second.data(), second.size()));
            session->async_send(packet);
        });
    }
    std::string gather(std::size_t i) {
        initialise(i);
        EXPECT_TRUE(advance_until([&] { return created(i).has_value(); }, 60000, 100));
        const auto result = created(i);
        EXPECT_TRUE(result && result->first);
        return result ? result->second : "";
    }

    std::shared_ptr<config::PTreeConfig> config_;
    std::vector<std::shared_ptr<ice>> sessions_;
    std::vector<std::shared_ptr<Outcome>> outcomes_;
};

TEST_F(IceSessionTest, InitialisationLogsTheRelayAndProtocolItUses) {
    struct Case {
        const char* text;
        ice::proto_type proto;
        const char* auth;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"10.0.0.1:3478,10.0.0.2:443",
         ice::TCP,
         "t",
         {"Proto to use: TCP", "TURN Server used is 10.0.0.1:3478,10.0.0.2:443"}},
        {"10.0.0.1:3478,10.0.0.2:443",
         ice::UDP,
         "t",
         {"Proto to use: UDP", "TURN Server used is 10.0.0.1:3478,10.0.0.2:443"}},
        {"10.0.0.1:3478,",
         ice::TCP,
         "t",
         {"Proto to use: UDP", "TURN Server used is 10.0.0.1:3478,:0"}},
        {"10.0.0.3", ice::TCP, "t", {"Proto to use: UDP", "TURN Server used is 10.0.0.3:3478,:0"}},
        {"0.0.0.0",
         ice::UDP,
         "secret",
         {"TURN SERVER IS SET TO INVALID IP 0.0.0.0, RESET IT TO DEFAULT TURN SERVER "
          "127.0.0.1:3478",
          "ALSO CLEAR THE TURN AUTH", "TURN AUTH IS EMPTY, WON'T PUT AUTH INTO TURN REQUEST!!!",
          "TURN Server used is 127.0.0.1:3478,:0"}},
        {"10.0.0.4", ice::UDP, "", {"TURN AUTH IS EMPTY, WON'T PUT AUTH INTO TURN REQUEST!!!"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].text);
        make_session(cases[i].text, cases[i].auth);
        initialise(i, cases[i].proto);
        EXPECT_EQ(state(i), ice::initialising);
        for (const std::string& line : cases[i].lines) EXPECT_TRUE(logged(line)) << line;
        run_on_poll(service_, [&] {
            sessions_[i]->close();
            set_udp_proxy(false, 0, 0);
        });
        EXPECT_EQ(state(i), ice::closed);
    }
    EXPECT_EQ(sessions_[4]->relay_auth(), "");
    EXPECT_EQ(sessions_[0]->relay_auth(), "t");
}

TEST_F(IceSessionTest, TwoSessionsConnectDirectlyAndCarryPacketsOnlyWhenConnected) {
    make_session("127.0.0.1:9,");
    make_session("127.0.0.1:9,");
    const std::string a = gather(0);
    const std::string b = gather(1);
    EXPECT_EQ(state(0), ice::created);

    CandidateDescription described;
    ASSERT_TRUE(parse_candidate_description(a, described));
    EXPECT_EQ(described.ufrag.size(), ice::credential_length::ufrag);
    EXPECT_EQ(described.pwd.size(), ice::credential_length::pwd);
    ASSERT_FALSE(described.candidates.empty());
    EXPECT_EQ(described.candidates[0].address.to_string().rfind("127.0.0.1:", 0), 0u);

    send(0, "too", "early");
    EXPECT_TRUE(logged("Wrong status in ice::async_send, status 2, skip sending"));

    start(1, false, a);
    start(0, true, b);
    EXPECT_EQ(state(0), ice::negotiating);
    send(0, "still", "early");
    EXPECT_TRUE(logged("Wrong status in ice::async_send, status 4, skip sending"));
    ASSERT_TRUE(advance_until([&] { return negotiated(0) && negotiated(1); }, 20000));
    EXPECT_EQ(negotiated(0), std::make_pair(true, ice::direct));
    EXPECT_EQ(negotiated(1), std::make_pair(true, ice::direct));
    EXPECT_EQ(state(0), ice::connected);
    EXPECT_EQ(state(1), ice::connected);
    EXPECT_TRUE(received(1).empty());

    send(0, "hel", "lo");
    send(1, "wor", "ld");
    ASSERT_TRUE(eventually([&] { return received(1) == "hello" && received(0) == "world"; }));
}

TEST_F(IceSessionTest, FailedChecksStopTheSessionAndReturnToCreated) {
    make_session("127.0.0.1:9,");
    gather(0);
    // A peer that never answers: its only candidate is a silent port.
    stack::nat::IceCandidate silent;
    silent.address = stack::nat::StunAddress::ipv4(INADDR_LOOPBACK, 9);
    silent.base = silent.address;
    silent.foundation = "H1";
    silent.priority = 2130706431;
    std::string remote;
    ASSERT_TRUE(build_candidate_description("zz", "pppp", {silent}, remote));
    start(0, false, remote);
    ASSERT_TRUE(advance_until([&] { return negotiated(0).has_value(); }, 60000, 100));
    EXPECT_EQ(negotiated(0), std::make_pair(false, ice::none));
    EXPECT_EQ(state(0), ice::created);
}

TEST_F(IceSessionTest, CloseDuringGatheringCallsNothingAndIgnoresLateReports) {
    make_session("127.0.0.1:9,");
    initialise(0);
    run_on_poll(service_, [&] { sessions_[0]->close(); });
    advance_until([] { return false; }, 45000, 500);
    EXPECT_FALSE(created(0).has_value());
    EXPECT_EQ(state(0), ice::closed);
}

TEST_F(IceSessionTest, StartOutsideCreatedDoesNothingAndAnUnreadableDescriptionFailsTheChecks) {
    make_session("127.0.0.1:9,");
    start(0, true, "not a description");
    EXPECT_EQ(state(0), ice::closed);
    gather(0);
    start(0, true, "not a description");
    EXPECT_TRUE(logged("candidate description is not Base64 of a zlib stream within 16384 bytes"));
    // No peer candidates: the checks end at once without a pair.
    ASSERT_TRUE(advance_until([&] { return negotiated(0).has_value(); }, 1000));
    EXPECT_EQ(negotiated(0), std::make_pair(false, ice::none));
    EXPECT_EQ(state(0), ice::created);
}

}  // namespace
}  // namespace zindrok::network
