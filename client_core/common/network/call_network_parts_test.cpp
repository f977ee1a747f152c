// The parts of a call's network manager built alone: what it answers of the
// peer's control traffic, and the roles that decide a traversal.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "client_core/common/network/peer_message_limits.h"
#include "client_core/common/network/traversal_roles.h"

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

}  // namespace
}  // namespace zindrok::network
