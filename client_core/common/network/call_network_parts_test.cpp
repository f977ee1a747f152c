// The parts of a call's network manager built alone: what it answers of the
// peer's control traffic, the roles that decide a traversal, the second
// channel's state and the starts waiting for the negotiation.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client_core/common/network/peer_message_limits.h"
#include "client_core/common/network/second_channel_state.h"
#include "client_core/common/network/traversal_roles.h"
#include "client_core/common/network/waiting_starts.h"

namespace zindrok::network {
namespace {

using limits = peer_message_limits;

TEST(CallNetworkPeerLimitsTest, PingsEchoedAtPingSizeAndAtMostOncePerInterval) {
    struct Step {
        std::size_t size;
        std::int64_t now;
        bool echoed;
    };
    const Step steps[] = {
        {limits::kMaxPingRequestBytes + 1, 1000, false},  // too large, even as the first
        {4, 1000, true},
        {4, 1000 + limits::kPingEchoIntervalMs - 1, false},
        {limits::kMaxPingRequestBytes, 1000 + limits::kPingEchoIntervalMs, true},
        {4, 1000 + limits::kPingEchoIntervalMs + 1, false},
        {4, 1000 + 2 * limits::kPingEchoIntervalMs, true},
    };
    limits peer;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.size << " bytes at " << step.now);
        EXPECT_EQ(peer.accept_ping_request(step.size, step.now), step.echoed);
    }
}

TEST(CallNetworkPeerLimitsTest, TraversalStartsRepeatsAndLimit) {
    using verdict = limits::traversal_start;
    limits peer;
    EXPECT_EQ(peer.check_traversal_start(0), verdict::new_start);  // nothing started yet
    for (std::uint32_t id = 1; id <= limits::kMaxTraversalStarts; ++id) {
        SCOPED_TRACE(id);
        ASSERT_EQ(peer.check_traversal_start(id), verdict::new_start);
        peer.traversal_started(id);
        EXPECT_EQ(peer.check_traversal_start(id), verdict::repeat);
    }
    // The last one started stays a repeat past the limit; others are too many.
    EXPECT_EQ(peer.check_traversal_start(limits::kMaxTraversalStarts), verdict::repeat);
    EXPECT_EQ(peer.check_traversal_start(1), verdict::too_many);
    EXPECT_EQ(peer.check_traversal_start(99), verdict::too_many);
}

TEST(CallNetworkPeerLimitsTest, FirstDropAndEveryHundredthAreLogged) {
    limits peer;
    int logged = 0;
    for (int drop = 1; drop <= 250; ++drop) {
        const bool log = peer.count_drop();
        EXPECT_EQ(log, drop == 1 || drop == 100 || drop == 200) << drop;
        logged += log ? 1 : 0;
    }
    EXPECT_EQ(peer.dropped(), 250);
    EXPECT_EQ(logged, 3);
}

TEST(CallNetworkTraversalRolesTest, FlagsAndWhoStarts) {
    struct Case {
        const char* what;
        std::optional<bool> local;  // detection result, if any
        char remote_flag;
        bool controls;
        char local_flag;
        bool both_known;
        bool this_side_starts;
    };
    const Case cases[] = {
        {"nothing known", std::nullopt, 'U', true, 'U', false, false},
        {"peer unknown", true, 'U', true, 'Y', false, false},
        {"peer's flag not a flag", false, 'x', true, 'N', false, false},
        {"both symmetric: nobody", true, 'Y', true, 'Y', true, false},
        {"only this side symmetric", true, 'N', false, 'Y', true, true},
        {"only the peer symmetric", false, 'Y', true, 'N', true, false},
        {"neither, controlling", false, 'N', true, 'N', true, true},
        {"neither, controlled", false, 'N', false, 'N', true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        traversal_roles roles;
        roles.decide_controlling(c.controls ? "a" : "b", c.controls ? "b" : "a");
        EXPECT_EQ(roles.controlling(), c.controls);
        if (c.local) roles.set_local_symmetric(*c.local);
        roles.read_remote_flag(c.remote_flag);
        EXPECT_EQ(roles.local_flag(), c.local_flag);
        EXPECT_EQ(roles.both_known(), c.both_known);
        EXPECT_EQ(roles.this_side_starts(), c.this_side_starts);
    }
    traversal_roles roles;
    roles.read_remote_flag('Y');
    roles.read_remote_flag('U');  // leaves what the peer told before
    EXPECT_EQ(roles.remote_symmetric(), true);
    // Bytes compare unsigned: a high byte sorts after ASCII.
    EXPECT_TRUE(traversal_roles::controlling_for("a", "\xc3"));
    EXPECT_FALSE(traversal_roles::controlling_for("\xc3", "a"));
}

// Only counts its closes: the state part does nothing else with a channel.
class counting_channel final : public manager_channel {
  public:
    void async_initialize(initialize_callback, bool, bool) override {}
    void async_start(bool, const std::string&, event_callback) override {}
    void async_send(const std::string&, std::uint8_t) override {}
    void register_handler(receive_handler, std::uint8_t) override {}
    void unregister_handler(std::uint8_t) override {}
    void copy_handlers_from(const manager_channel&) override {}
    void set_fail_callback(fail_callback) override {}
    int connection_type() const override { return 0; }
    void close() override { ++closes; }

    int closes = 0;
};

TEST(CallNetworkSecondChannelTest, CandidatesNegotiateOnceWhenChannelAndBothTextsAreThere) {
    struct Case {
        const char* what;
        bool channel;
        const char* local;
        const char* remote;
        std::optional<std::string> negotiated;
    };
    const Case cases[] = {
        {"all there", true, "L", "R", "R"},
        {"no channel", false, "L", "R", std::nullopt},
        {"local missing", true, "", "R", std::nullopt},
        {"remote missing", true, "L", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        second_channel_state second;
        if (c.channel) second.set_channel(std::make_shared<counting_channel>());
        second.set_local_candidates(c.local);
        second.set_remote_candidates(c.remote);
        EXPECT_EQ(second.take_candidates_to_negotiate(), c.negotiated);
        if (!c.negotiated) continue;
        // Taken: both texts are gone, a repeat of the peer's alone starts nothing.
        EXPECT_EQ(second.remote_candidates(), "");
        second.set_remote_candidates("R");
        EXPECT_EQ(second.take_candidates_to_negotiate(), std::nullopt);
    }
}

TEST(CallNetworkSecondChannelTest, ChannelsAreClosedWhenReplacedDroppedAndCleared) {
    second_channel_state second;
    EXPECT_TRUE(second.first_try());
    EXPECT_FALSE(second.first_try());

    auto relayed = std::make_shared<counting_channel>();
    auto tried = std::make_shared<counting_channel>();
    auto traversed = std::make_shared<counting_channel>();
    second.set_channel(tried);
    second.set_channel(traversed);  // a traversal's channel replaces the one tried
    EXPECT_EQ(tried->closes, 1);
    EXPECT_EQ(traversed->closes, 0);

    std::shared_ptr<manager_channel> primary = relayed;
    second.start_ping(0x01020304);
    second.switch_over(primary);
    EXPECT_EQ(primary, traversed);
    EXPECT_EQ(second.original(), relayed);
    EXPECT_EQ(second.channel(), nullptr);
    EXPECT_EQ(relayed->closes, 0);  // kept until its delay ends
    EXPECT_EQ(second.ping_id(), 0x01020304u);

    auto late = std::make_shared<counting_channel>();
    second.set_channel(late);
    second.drop_channel();
    EXPECT_EQ(late->closes, 1);
    EXPECT_EQ(second.channel(), nullptr);

    second.set_channel(std::make_shared<counting_channel>());
    auto left = std::static_pointer_cast<counting_channel>(second.channel());
    second.clear();
    EXPECT_EQ(relayed->closes, 1);
    EXPECT_EQ(left->closes, 1);
    EXPECT_EQ(traversed->closes, 0);  // the call's channel now, not this part's
    EXPECT_EQ(second.original(), nullptr);
    EXPECT_EQ(second.ping_id(), 0u);
    EXPECT_TRUE(second.first_try());  // a new call may try again
}

TEST(CallNetworkWaitingStartsTest, EachWaitingStartIsAnsweredOnceByStartId) {
    waiting_starts starts;
    EXPECT_TRUE(starts.none_asked());
    std::vector<int> answered;
    const auto answer = [&answered](int n) {
        return [&answered, n](std::shared_ptr<qos::QOSController>) { answered.push_back(n); };
    };
    starts.wait(7, answer(7));
    starts.count_asked();
    EXPECT_FALSE(starts.none_asked());
    starts.wait(3, answer(3));
    starts.wait(5, nullptr);  // asked without a callback: nothing to answer
    starts.wait(9, answer(9));
    for (auto& callback : starts.take()) callback(nullptr);
    EXPECT_EQ(answered, (std::vector<int>{3, 7, 9}));
    EXPECT_TRUE(starts.take().empty());  // a second result answers nobody again

    starts.wait(1, answer(1));
    starts.clear();
    EXPECT_TRUE(starts.none_asked());
    EXPECT_TRUE(starts.take().empty());
}

}  // namespace
}  // namespace zindrok::network
