// The ICE agent on loop-back in one thread and fake time: two agents
// connecting (roles given, and conflicting), checks with wrong credentials,
// the nominated-check delay, the controlled agent's wait for nomination, the
// keep-alive period, and the binding of its socket. Agents in namespaces
// behind NATs, with coturn and against libnice, are in tests/nat.
#include "stack/nat/ice_agent.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_base/pr/random.h"
#include "client_base/sys/clock.h"
#include "stack/nat/classic_binding.h"
#include "stack/net/io_queue.h"
#include "stack/net/status.h"
#include "stack/net/timer_heap.h"

namespace stack::nat {
namespace {

using Role = IceAgent::Role;
using Operation = IceAgent::Operation;

TEST(IcePriorityTest, CandidateAndPairPrioritiesFollowRfc5245) {
    EXPECT_EQ(ice_candidate_priority(IceCandidateType::kHost, 65535), 0x7EFFFFFFu);
    EXPECT_EQ(ice_candidate_priority(IceCandidateType::kPeerReflexive, 65535), 0x6EFFFFFFu);
    EXPECT_EQ(ice_candidate_priority(IceCandidateType::kServerReflexive, 65535), 0x64FFFFFFu);
    EXPECT_EQ(ice_candidate_priority(IceCandidateType::kRelayed, 65535), 0x00FFFFFFu);
    EXPECT_EQ(ice_candidate_priority(IceCandidateType::kHost, 65534, 2), 0x7EFFFEFEu);
    struct Case {
        std::uint32_t g, d;
        std::uint64_t pair;
    };
    for (const Case& c :
         {Case{10, 20, (10ull << 32) + 40 + 0}, Case{20, 10, (10ull << 32) + 40 + 1},
          Case{0xFFFFFFFF, 0xFFFFFFFF, (0xFFFFFFFFull << 32) + 2 * 0xFFFFFFFFull}}) {
        EXPECT_EQ(ice_pair_priority(c.g, c.d), c.pair) << c.g << " " << c.d;
    }
}

// A peer on loop-back that we script: it records what reaches it (with the
// fake time) and can answer checks as an agent with password `pwd` would.
class ScriptedPeer : public net::ActiveSocket::Handler {
  public:
    struct Received {
        StunMessage message;
        bool stun = false;
        std::int64_t at = 0;
        sockaddr_in from{};
    };

    explicit ScriptedPeer(net::IoQueue& queue) {
        EXPECT_EQ(net::ActiveSocket::create_udp(queue, INADDR_LOOPBACK, 0, this, &socket_), 0);
        socket_->start_recvfrom(4096);
        std::uint32_t ip = 0;
        socket_->local_address(&ip, &port_);
    }
    ~ScriptedPeer() override { socket_->close(); }
    StunAddress address() const { return StunAddress::ipv4(INADDR_LOOPBACK, port_); }
    IceCandidate candidate() const {
        IceCandidate c;
        c.address = c.base = address();
        c.foundation = "peer";
        c.priority = ice_candidate_priority(IceCandidateType::kHost, 65535);
        return c;
    }
    void send(const std::vector<std::uint8_t>& bytes, const StunAddress& to) {
        socket_->sendto_now(bytes.data(), bytes.size(), to.to_sockaddr());
    }

    bool answer_checks = true;
    std::string pwd = "peer-password-22-chars";
    std::vector<Received> received;

  private:
    void on_data_received_from(net::ActiveSocket&, const std::uint8_t* data, std::size_t size,
                               const sockaddr_in& from, int status) override {
        if (status != 0) return;
        Received r;
        r.at = zindrok::pr::steady_ms();
        r.from = from;
        r.stun = decode(data, size, &r.message) == StunStatus::kOk;
        received.push_back(r);
        if (!r.stun || !answer_checks || r.message.type != kBindingRequest) return;
        StunMessage answer;
        answer.type = kBindingResponse;
        answer.transaction_id = r.message.transaction_id;
        answer.add_address(attr::kXorMappedAddress, StunAddress::from_sockaddr(from));
        send(encode(answer, pwd, true), StunAddress::from_sockaddr(from));
    }

    std::shared_ptr<net::ActiveSocket> socket_;
    std::uint16_t port_ = 0;
};

class IceAgentTest : public ::testing::Test {
  protected:
    struct Outcome {
        std::optional<int> gathered;
        std::optional<int> negotiated;
        std::int64_t negotiated_at = 0;
    };

    void SetUp() override {
        clock_.install();
        ASSERT_EQ(net::IoQueue::create(&queue_), 0);
    }
    void TearDown() override {
        for (auto& agent : agents_) agent->close();
        timers_.clear();
    }

    IceConfig config(const std::string& name) {
        IceConfig c;
        c.stun.io_queue = queue_.get();
        c.stun.timer_heap = &timers_;
        c.bound_address = StunAddress::ipv4(INADDR_LOOPBACK, 0).to_sockaddr();
        c.name = name;
        return c;
    }
    // A gathered agent with a session of `role`.
    std::shared_ptr<IceAgent> make_agent(const std::string& name, Role role,
                                         const IceConfig* given = nullptr) {
        outcomes_.push_back(std::make_shared<Outcome>());
        auto outcome = outcomes_.back();
        std::shared_ptr<IceAgent> agent;
        EXPECT_EQ(IceAgent::create(
                      given ? *given : config(name),
                      [outcome](Operation op, int status) {
                          if (op == Operation::kGathering) {
                              outcome->gathered = status;
                          } else {
                              outcome->negotiated = status;
                              outcome->negotiated_at = zindrok::pr::steady_ms();
                          }
                      },
                      &agent),
                  0);
        if (!agent) return agent;
        agents_.push_back(agent);
        EXPECT_TRUE(run_until([&] { return outcome->gathered.has_value(); }));
        EXPECT_EQ(outcome->gathered, 0);
        EXPECT_EQ(agent->init_session(role), 0);
        return agent;
    }
    Outcome& outcome(std::size_t i) { return *outcomes_.at(i); }

    void pump() {
        for (int i = 0; i < 4; ++i) {
            queue_->poll(0);
            timers_.poll(zindrok::pr::steady_ms());
        }
    }
    // Moves fake time in 1 ms steps until `done` or `limit_ms` have passed.
    bool run_until(const std::function<bool()>& done, std::int64_t limit_ms = 60000) {
        for (std::int64_t t = 0; t < limit_ms; ++t) {
            pump();
            if (done()) return true;
            clock_.advance(1);
        }
        pump();
        return done();
    }
    void run_for(std::int64_t ms) {
        run_until([] { return false; }, ms);
    }
    static void start(IceAgent& a, IceAgent& b) {
        ASSERT_EQ(a.start_checks(b.local_ufrag(), b.local_pwd(), b.local_candidates()), 0);
        ASSERT_EQ(b.start_checks(a.local_ufrag(), a.local_pwd(), a.local_candidates()), 0);
    }
    // A check to `agent` as a peer with user fragment "peer" would send it.
    static std::vector<std::uint8_t> check_to(const IceAgent& agent, const std::string& username,
                                              const std::string& key, bool use_candidate) {
        StunMessage m = StunMessage::make(kBindingRequest, true);
        m.add_raw(attr::kPriority, {0x6E, 0xFF, 0xFF, 0xFF});
        m.add_raw(attr::kIceControlling, {0, 0, 0, 0, 0, 0, 0, 1});
        if (use_candidate) m.add_raw(attr::kUseCandidate, {});
        m.add_string(attr::kUsername, username.empty() ? agent.local_ufrag() + ":peer" : username);
        return encode(m, key, true);
    }

    zindrok::pr::fake_clock clock_;
    std::unique_ptr<net::IoQueue> queue_;
    net::TimerHeap timers_;
    std::vector<std::shared_ptr<IceAgent>> agents_;
    std::vector<std::shared_ptr<Outcome>> outcomes_;
};

TEST_F(IceAgentTest, GathersOneHostCandidateOnTheBoundAddress) {
    auto agent = make_agent("a", Role::kControlled);
    ASSERT_EQ(agent->local_candidates().size(), 1u);
    const IceCandidate& host = agent->local_candidates()[0];
    EXPECT_EQ(host.type, IceCandidateType::kHost);
    EXPECT_EQ(host.address, agent->socket_address());
    EXPECT_EQ(host.base, host.address);
    EXPECT_EQ(host.component_id, 1);
    EXPECT_EQ(host.priority, ice_candidate_priority(IceCandidateType::kHost, 65535));
    EXPECT_EQ(agent->local_ufrag().size(), 4u);
    EXPECT_EQ(agent->local_pwd().size(), 22u);
}

TEST_F(IceAgentTest, TwoAgentsConnectAndCarryDatagramsBothWays) {
    auto a = make_agent("a", Role::kControlling);
    auto b = make_agent("b", Role::kControlled);
    std::vector<std::string> at_a, at_b;
    a->set_receiver([&](const std::uint8_t* d, std::size_t n, const StunAddress& from) {
        at_a.emplace_back(reinterpret_cast<const char*>(d), n);
        EXPECT_EQ(from, b->socket_address());
    });
    b->set_receiver([&](const std::uint8_t* d, std::size_t n, const StunAddress&) {
        at_b.emplace_back(reinterpret_cast<const char*>(d), n);
    });
    const std::uint8_t early[] = "early";
    EXPECT_EQ(a->send(early, 5), kIceInvalidState);
    start(*a, *b);
    ASSERT_TRUE(run_until([&] { return outcome(0).negotiated && outcome(1).negotiated; }, 1000));
    EXPECT_EQ(outcome(0).negotiated, 0);
    EXPECT_EQ(outcome(1).negotiated, 0);
    for (auto* agent : {a.get(), b.get()}) {
        const auto pair = agent->valid_pair();
        ASSERT_TRUE(pair);
        EXPECT_TRUE(pair->nominated);
        EXPECT_EQ(pair->local.type, IceCandidateType::kHost);
        EXPECT_EQ(pair->remote.address, (agent == a.get() ? b : a)->socket_address());
    }
    EXPECT_EQ(a->role(), Role::kControlling);
    const std::uint8_t hello_b[] = "to b", hello_a[] = "to a";
    EXPECT_EQ(a->send(hello_b, 4), 0);
    EXPECT_EQ(b->send(hello_a, 4), 0);
    run_for(10);
    EXPECT_EQ(at_b, std::vector<std::string>{"to b"});
    EXPECT_EQ(at_a, std::vector<std::string>{"to a"});
}

// A candidate the filter leaves out takes no part in the session: no check
// leaves from it and none sent to it is answered, so neither side connects
// through it.
TEST_F(IceAgentTest, ACandidateLeftOutNeitherChecksNorAnswers) {
    outcomes_.push_back(std::make_shared<Outcome>());
    auto outcome_a = outcomes_.back();
    std::shared_ptr<IceAgent> a;
    ASSERT_EQ(IceAgent::create(
                  config("a"),
                  [outcome_a](Operation op, int status) {
                      if (op == Operation::kGathering)
                          outcome_a->gathered = status;
                      else
                          outcome_a->negotiated = status;
                  },
                  &a),
              0);
    agents_.push_back(a);
    ASSERT_TRUE(run_until([&] { return outcome_a->gathered.has_value(); }));
    a->set_local_filter([](const IceCandidate& c) { return c.type != IceCandidateType::kHost; });
    ASSERT_EQ(a->init_session(Role::kControlling), 0);
    auto b = make_agent("b", Role::kControlled);
    start(*a, *b);
    ASSERT_TRUE(run_until([&] { return outcome(0).negotiated && outcome(1).negotiated; }));
    EXPECT_NE(outcome(0).negotiated, 0);
    EXPECT_NE(outcome(1).negotiated, 0);
    EXPECT_FALSE(a->valid_pair());
    EXPECT_FALSE(b->valid_pair());
}

// Only unicast addresses a peer can have are checked: a peer's candidate on a
// multicast, broadcast, link-local, "this network" or reserved address makes
// no pair, so with only that one the checks fail at once; loopback, private
// and shared (carrier NAT) addresses are checked.
TEST_F(IceAgentTest, OnlyUnicastAddressesAPeerCanHaveAreChecked) {
    ScriptedPeer silent(*queue_);
    silent.answer_checks = false;
    const struct {
        const char* ip;
        bool checked;
    } cases[] = {
        {"224.0.0.251", false},   {"239.255.255.250", false}, {"255.255.255.255", false},
        {"169.254.10.20", false}, {"0.1.2.3", false},         {"240.0.0.1", false},
        {"127.0.0.1", true},      {"10.1.2.3", true},         {"172.16.0.5", true},
        {"192.168.1.20", true},   {"100.64.0.1", true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].ip);
        auto agent = make_agent(cases[i].ip, Role::kControlling);
        ASSERT_TRUE(agent);
        IceCandidate remote = silent.candidate();
        in_addr ip{};
        ASSERT_EQ(inet_pton(AF_INET, cases[i].ip, &ip), 1);
        remote.address = remote.base = StunAddress::ipv4(ntohl(ip.s_addr), 5353);
        if (cases[i].checked && std::string(cases[i].ip) == "127.0.0.1") {
            remote.address = remote.base = silent.address();
        }
        ASSERT_EQ(agent->start_checks("peer", silent.pwd, {remote}), 0);
        const bool ended_at_once = run_until([&] { return outcome(i).negotiated.has_value(); }, 5);
        EXPECT_EQ(ended_at_once, !cases[i].checked);
        agent->close();
    }
}

// Both sides start in the same role: the larger tie-breaker takes control,
// and both still complete on one pair.
TEST_F(IceAgentTest, RoleConflictsEndWithOneControllingAgent) {
    for (Role role : {Role::kControlling, Role::kControlled}) {
        SCOPED_TRACE(role == Role::kControlling ? "both controlling" : "both controlled");
        auto a = make_agent("a", role);
        auto b = make_agent("b", role);
        const std::size_t first = outcomes_.size() - 2;
        start(*a, *b);
        ASSERT_TRUE(run_until(
            [&] { return outcome(first).negotiated && outcome(first + 1).negotiated; }, 5000));
        EXPECT_EQ(outcome(first).negotiated, 0);
        EXPECT_EQ(outcome(first + 1).negotiated, 0);
        EXPECT_NE(a->role(), b->role());
        a->close();
        b->close();
    }
}

// The transport session starts every agent's session as controlled and sets
// the role when it starts the checks; the peer's checks may come before that.
// Such an early check is answered and kept, never taken as a role conflict:
// the role it would be weighed against is not settled yet.
TEST_F(IceAgentTest, ChecksBeforeTheOwnStartLeaveTheRoleGivenAtTheStart) {
    // The tie-breakers are random: rounds cover both of their orders.
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        auto a = make_agent("a", Role::kControlled);
        auto b = make_agent("b", Role::kControlled);
        const std::size_t first = outcomes_.size() - 2;
        ASSERT_EQ(b->start_checks(a->local_ufrag(), a->local_pwd(), a->local_candidates()), 0);
        ASSERT_TRUE(run_until([&] { return b->valid_pair().has_value(); }, 1000));
        EXPECT_EQ(b->role(), Role::kControlled);
        ASSERT_EQ(a->set_role(Role::kControlling), 0);
        ASSERT_EQ(a->start_checks(b->local_ufrag(), b->local_pwd(), b->local_candidates()), 0);
        ASSERT_TRUE(run_until(
            [&] { return outcome(first).negotiated && outcome(first + 1).negotiated; }, 15000));
        EXPECT_EQ(outcome(first).negotiated, 0);
        EXPECT_EQ(outcome(first + 1).negotiated, 0);
        EXPECT_EQ(a->role(), Role::kControlling);
        EXPECT_EQ(b->role(), Role::kControlled);
        a->close();
        b->close();
    }
}

TEST_F(IceAgentTest, ChecksWithWrongCredentialsGet401AndChangeNothing) {
    auto agent = make_agent("a", Role::kControlled);
    ScriptedPeer peer(*queue_);
    peer.answer_checks = false;  // the agent's own check stays in progress
    ASSERT_EQ(agent->start_checks("peer", peer.pwd, {peer.candidate()}), 0);
    auto answers = [&] {
        std::vector<StunMessage> out;
        for (const auto& r : peer.received) {
            if (r.stun && stun_class(r.message.type) != 0) out.push_back(r.message);
        }
        return out;
    };
    struct Case {
        const char* what;
        std::string username;
        std::string key;
        int code;
    };
    for (const Case& c : {Case{"wrong password", "", "not-the-password", 401},
                          Case{"wrong user name", "zzzz:peer", agent->local_pwd(), 401},
                          Case{"no integrity", "", "", 400}}) {
        SCOPED_TRACE(c.what);
        peer.received.clear();
        peer.send(check_to(*agent, c.username, c.key, true), agent->socket_address());
        run_for(50);
        ASSERT_EQ(answers().size(), 1u);
        EXPECT_EQ(answers()[0].type, kBindingErrorResponse);
        EXPECT_EQ(answers()[0].error_code(), c.code);
        EXPECT_FALSE(answers()[0].has_integrity);
        EXPECT_FALSE(agent->valid_pair());
        EXPECT_FALSE(outcome(0).negotiated);
    }
    // Datagrams from an address the agent does not know never reach the user.
    int delivered = 0;
    agent->set_receiver([&](const std::uint8_t*, std::size_t, const StunAddress&) { ++delivered; });
    ScriptedPeer stranger(*queue_);
    stranger.send({1, 2, 3}, agent->socket_address());
    run_for(5);
    EXPECT_EQ(delivered, 0);
    // The right credentials: answered and signed; the nomination holds once
    // the agent's own check gets through.
    peer.received.clear();
    peer.answer_checks = true;
    peer.send(check_to(*agent, "", agent->local_pwd(), true), agent->socket_address());
    ASSERT_TRUE(run_until([&] { return outcome(0).negotiated.has_value(); }, 5000));
    EXPECT_EQ(outcome(0).negotiated, 0);
    ASSERT_FALSE(answers().empty());
    EXPECT_EQ(answers()[0].type, kBindingResponse);
    EXPECT_EQ(agent->valid_pair()->remote.address, peer.address());
    peer.send({1, 2, 3}, agent->socket_address());
    run_for(5);
    EXPECT_EQ(delivered, 1);
}

TEST_F(IceAgentTest, AnswersSignedWithAnotherPasswordFailTheChecks) {
    auto agent = make_agent("a", Role::kControlling);
    ScriptedPeer peer(*queue_);
    ASSERT_EQ(agent->start_checks("peer", "the-password-we-were-told", {peer.candidate()}), 0);
    // The peer answers every send, but signs with its own password: the
    // answers are dropped and the check times out (39.5 s at 500 ms RTO).
    ASSERT_TRUE(run_until([&] { return outcome(0).negotiated.has_value(); }, 45000));
    EXPECT_EQ(outcome(0).negotiated, kIceChecksFailed);
    EXPECT_EQ(peer.received.size(), static_cast<std::size_t>(StunClient::kMaxSends));
    EXPECT_FALSE(agent->valid_pair());
}

// A valid nominated pair waits for a better pair still being checked, but
// no longer than the nominated-check delay.
TEST_F(IceAgentTest, ABetterPairStillCheckedDelaysCompletionByTwoSeconds) {
    auto a = make_agent("a", Role::kControlling);
    ScriptedPeer answering(*queue_), silent(*queue_);
    silent.answer_checks = false;
    IceCandidate better = silent.candidate();
    better.foundation = "silent";
    better.priority += 1000;
    ASSERT_EQ(a->start_checks("peer", answering.pwd, {answering.candidate(), better}), 0);
    const std::int64_t t0 = zindrok::pr::steady_ms();
    ASSERT_TRUE(run_until([&] { return !answering.received.empty(); }, 1000));
    const std::int64_t nominated_at = answering.received[0].at;
    EXPECT_TRUE(answering.received[0].message.find(attr::kUseCandidate));
    EXPECT_LT(silent.received.at(0).at, nominated_at);  // the better pair went first
    ASSERT_TRUE(run_until([&] { return outcome(0).negotiated.has_value(); }, 5000));
    EXPECT_EQ(outcome(0).negotiated, 0);
    EXPECT_EQ(outcome(0).negotiated_at - nominated_at, 2000);
    EXPECT_LT(nominated_at - t0, 100);
    EXPECT_EQ(a->valid_pair()->remote.address, answering.address());
}

// A controlled agent whose checks succeed but that is never nominated gives
// up after its wait.
TEST_F(IceAgentTest, ControlledAgentWithoutNominationFailsAfterTenSeconds) {
    auto a = make_agent("a", Role::kControlled);
    ScriptedPeer peer(*queue_);
    ASSERT_EQ(a->start_checks("peer", peer.pwd, {peer.candidate()}), 0);
    ASSERT_TRUE(run_until([&] { return !peer.received.empty(); }, 1000));
    const std::int64_t checked_at = peer.received[0].at;
    ASSERT_TRUE(run_until([&] { return outcome(0).negotiated.has_value(); }, 20000));
    EXPECT_EQ(outcome(0).negotiated, kIceNominationTimeout);
    EXPECT_EQ(outcome(0).negotiated_at - checked_at, 10000);
    EXPECT_FALSE(a->valid_pair()->nominated);
}

// After success a Binding indication goes on the selected pair every 15 s.
TEST_F(IceAgentTest, SelectedPairIsKeptAliveEveryFifteenSeconds) {
    auto a = make_agent("a", Role::kControlling);
    ScriptedPeer peer(*queue_);
    ASSERT_EQ(a->start_checks("peer", peer.pwd, {peer.candidate()}), 0);
    ASSERT_TRUE(run_until([&] { return outcome(0).negotiated.has_value(); }, 1000));
    ASSERT_EQ(outcome(0).negotiated, 0);
    const std::int64_t done_at = outcome(0).negotiated_at;
    peer.received.clear();
    run_for(45000 + 10);
    std::vector<std::int64_t> indications;
    for (const auto& r : peer.received) {
        ASSERT_TRUE(r.stun);
        ASSERT_EQ(r.message.type, 0x0011) << "only keep-alives after success";
        EXPECT_TRUE(r.message.has_fingerprint);
        indications.push_back(r.at - done_at);
    }
    EXPECT_EQ(indications, (std::vector<std::int64_t>{15000, 30000, 45000}));
}

TEST_F(IceAgentTest, StoppedSessionAnswersNoChecksAndANewOneConnects) {
    auto a = make_agent("a", Role::kControlling);
    auto b = make_agent("b", Role::kControlled);
    start(*a, *b);
    a->stop_session();
    EXPECT_EQ(a->send(reinterpret_cast<const std::uint8_t*>("x"), 1), kIceInvalidState);
    run_for(60000);
    EXPECT_FALSE(outcome(0).negotiated) << "no report from a stopped session";
    EXPECT_EQ(outcome(1).negotiated, kIceChecksFailed);
    b->stop_session();
    ASSERT_EQ(a->init_session(Role::kControlling), 0);
    ASSERT_EQ(b->init_session(Role::kControlled), 0);
    start(*a, *b);
    ASSERT_TRUE(run_until([&] { return outcome(0).negotiated && outcome(1).negotiated; }, 1000));
    EXPECT_EQ(outcome(0).negotiated, 0);
    EXPECT_EQ(outcome(1).negotiated, 0);
}

// Without a configured address the socket binds to the host address (any
// when the host has none or several) at a port in [42000, 65000).
TEST_F(IceAgentTest, SocketBindsToTheHostAddressInThePortRange) {
    IceConfig c = config("a");
    c.bound_address.reset();
    auto agent = make_agent("a", Role::kControlled, &c);
    const StunAddress bound = agent->socket_address();
    EXPECT_GE(bound.port, 42000);
    EXPECT_LT(bound.port, 65000);
    EXPECT_EQ(bound.ipv4_host(), zindrok_get_host_ipv4(AF_INET));
    for (const IceCandidate& host : agent->local_candidates()) {
        EXPECT_EQ(host.address.port, bound.port);
        EXPECT_NE(host.address.ipv4_host() >> 24, 127u) << "no loop-back candidates";
    }
}

// The ports come from the thread's runtime generator (seed 1), so a fresh
// thread draws a known series: with all 20 of them taken the agent is not
// made, and the last bind error comes back.
TEST_F(IceAgentTest, TwentyTakenPortsFailWithTheLastBindError) {
    // A thread seeded alike draws the same ports as the agent's thread will.
    // Another process may hold one of them, so only a round in which this
    // test holds all twenty decides.
    bool held_all = false;
    for (int round = 0; round < 20 && !held_all; ++round) {
        std::vector<int> taken;
        const std::uint32_t seed = zindrok::pr::os_random32();
        std::thread([&] {
            zindrok::pr::srand(seed);
            held_all = true;
            for (int i = 0; i < 20; ++i) {
                const std::uint16_t port = 42000 + zindrok::pr::rand32() % (65000 - 42000);
                const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
                const sockaddr_in any = StunAddress::ipv4(0, port).to_sockaddr();
                if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
                    held_all = false;
                }
                taken.push_back(fd);
            }
        }).join();
        if (held_all) {
            IceConfig c = config("a");
            c.bound_address.reset();
            int status = 0;
            std::thread([&] {
                zindrok::pr::srand(seed);
                std::shared_ptr<IceAgent> agent;
                status = IceAgent::create(c, nullptr, &agent);
            }).join();
            EXPECT_EQ(status, net::status_from_errno(EADDRINUSE));
        }
        for (int fd : taken) ::close(fd);
        if (!held_all) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(held_all) << "other processes held one of the ports in every round";
}

}  // namespace
}  // namespace stack::nat
