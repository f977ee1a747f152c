// The throttle table row by row, the filter in front of it, and the
// dispatch's entry: unknown types, the suspended state, the login nudge and
// the 1000 ms retry of blocked requests in fake time.
#include "client_core/session/xmpp/message_throttle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>

#include "client_base/sys/clock.h"
#include "client_core/common/messaging/jingle_test_support.h"
#include "client_core/session/xmpp/request_dispatch.h"

namespace zindrok::xmpp {
namespace {

using messaging::MsgPtr;
using messaging::testing::testMessage;

class RecordingHooks : public ThrottleHooks {
  public:
    MsgPtr filterMessage(const MsgPtr& message) override { return swallow ? nullptr : message; }
    void forwardToMediaEngine(const MsgPtr& message) override {
        forwarded.push_back(message->type());
    }
    void actInPlace(const MsgPtr& message) override { acted.push_back(message->type()); }

    bool swallow = false;
    std::vector<int32_t> forwarded;
    std::vector<int32_t> acted;
};

bool logged(messaging::testing::LogCapture& log, const std::string& text) {
    for (const std::string& line : log.lines()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(MessageThrottleTest, EveryRowRoutesAsTheTableSays) {
    const auto& table = throttleTable();
    std::set<int32_t> types;
    std::map<ThrottleRoute, size_t> perRoute;
    for (const auto& [type, route] : table) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(types.insert(type).second) << "one row per type";
        ++perRoute[route];
        RecordingHooks hooks;
        const bool taken = throttleMessage(testMessage(type, 0), hooks);
        const bool forwards =
            route == ThrottleRoute::kForward || route == ThrottleRoute::kForwardAndPass;
        const bool acts = route == ThrottleRoute::kActAndPass || route == ThrottleRoute::kActOnly;
        const bool passes = route == ThrottleRoute::kPass ||
                            route == ThrottleRoute::kForwardAndPass ||
                            route == ThrottleRoute::kActAndPass;
        EXPECT_EQ(taken, !passes);
        EXPECT_EQ(hooks.forwarded, forwards ? std::vector<int32_t>{type} : std::vector<int32_t>{});
        EXPECT_EQ(hooks.acted, acts ? std::vector<int32_t>{type} : std::vector<int32_t>{});
    }
    EXPECT_EQ(perRoute[ThrottleRoute::kPass], 20u);
    EXPECT_EQ(perRoute[ThrottleRoute::kForward], 51u);
    EXPECT_EQ(perRoute[ThrottleRoute::kForwardAndPass], 12u);
    EXPECT_EQ(perRoute[ThrottleRoute::kActAndPass], 7u);
    EXPECT_EQ(perRoute[ThrottleRoute::kActOnly], 18u);
    // Spot checks against the user interface's expectations.
    EXPECT_EQ(throttleRouteOf(30007), ThrottleRoute::kActAndPass);  // unmute, then dial
    EXPECT_EQ(throttleRouteOf(30033), ThrottleRoute::kActOnly);     // never dispatched
    EXPECT_EQ(throttleRouteOf(30043), ThrottleRoute::kActAndPass);
    EXPECT_EQ(throttleRouteOf(30089), ThrottleRoute::kForward);
}

TEST(MessageThrottleTest, UnknownFilteredAndJailMessagesAreTaken) {
    messaging::testing::LogCapture log;
    log::configFromString("jingle=trace");
    RecordingHooks hooks;
    EXPECT_TRUE(throttleMessage(testMessage(30000, 0), hooks));
    EXPECT_TRUE(logged(log,
                       "ProcessorImpl::zindrok::xmpp::ProcessorImpl::throttleMessage: "
                       "Unknown message: 30000"));
    EXPECT_TRUE(hooks.forwarded.empty());
    EXPECT_TRUE(hooks.acted.empty());

    hooks.swallow = true;
    EXPECT_TRUE(throttleMessage(testMessage(30043, 0), hooks));
    EXPECT_TRUE(logged(log, "is filtered out."));
    EXPECT_TRUE(hooks.forwarded.empty());
    EXPECT_TRUE(hooks.acted.empty());

    hooks.swallow = false;
    EXPECT_TRUE(throttleMessage(testMessage(10091, 0), hooks));
    EXPECT_EQ(hooks.forwarded, std::vector<int32_t>{10091});
    EXPECT_TRUE(logged(log, "Jailing the user since client version is incompatible."));
    EXPECT_TRUE(throttleMessage(nullptr, hooks));
}

TEST(RequestDispatchTest, UnknownTypesAreLoggedAndDroppedAndSuspensionPassesThree) {
    messaging::testing::LogCapture log;
    log::configFromString("jingle=trace");
    EXPECT_FALSE(dispatchEntry(30000, 0));
    EXPECT_TRUE(logged(log, "Not handled message 30000"));
    for (int32_t type : dispatchedTypes()) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(dispatchEntry(type, 0));
        EXPECT_TRUE(dispatchEntry(type, 1));
        const bool passes = type == 10099 || type == 10109 || type == 30087;
        EXPECT_EQ(dispatchEntry(type, kMediaEngineSuspended), passes);
    }
    log.clear();
    EXPECT_FALSE(dispatchEntry(30005, kMediaEngineSuspended));  // a login while suspended
    EXPECT_FALSE(logged(log, "Not handled"));                   // dropped without a trace
}

TEST(RequestDispatchTest, LoginIsNudgedOnlyMoreThan6000MsAfterTheLastAttempt) {
    struct Case {
        int64_t now;
        int64_t last;
        bool nudge;
    };
    for (const Case& c : std::vector<Case>{{20000, 10000, true},
                                           {13000, 10000, false},
                                           {16000, 10000, false},
                                           {16001, 10000, true},
                                           {5000, 0, true},
                                           {1000000, 0, true},
                                           {10000, 20000, true}}) {  // clock went back
        EXPECT_EQ(shouldNudgeLogin(c.now, c.last), c.nudge) << c.now << " " << c.last;
    }
}

// A receiver that, like the dispatch's contact-filter trigger, retries while
// a call is in progress.
class BlockedRequests : public messaging::MessageJingleThread {
  public:
    BlockedRequests() : MessageJingleThread("WorkingThread") {}
    void receiveJingleMessage(MsgPtr message) override {
        attempts.push_back(pr::steady_ms());
        if (retryLaterWhen(inCall.load(), *this, message)) return;
        handled.push_back(message->type());
    }
    std::atomic<bool> inCall{true};
    std::vector<int64_t> attempts;  // read after a drain
    std::vector<int32_t> handled;
};

TEST(RequestDispatchTest, BlockedRequestsComeBackEvery1000MsUntilTheCallEnds) {
    pr::fake_clock clock;
    clock.install();
    messaging::MessageJingleThread::initialize();
    {
        auto thread = messaging::MessageJingleThread::create<BlockedRequests>();
        ASSERT_TRUE(thread->startThread());
        auto advance = [&](int64_t ms) {
            clock.advance(ms);
            messaging::testing::drain(*thread);
            messaging::testing::drain(*thread);
        };
        const int64_t start = pr::steady_ms();
        thread->PostMsg(testMessage(10110, 1));
        thread->PostMsg(testMessage(10077, 2));
        messaging::testing::drain(*thread);
        for (int round = 1; round <= 3; ++round) {
            advance(999);
            messaging::testing::onThread(*thread,
                                         [&] { EXPECT_EQ(thread->attempts.size(), 2u * round); });
            advance(1);
        }
        thread->inCall = false;
        advance(1000);
        messaging::testing::onThread(*thread, [&] {
            ASSERT_EQ(thread->attempts.size(), 10u);
            for (size_t i = 0; i < thread->attempts.size(); ++i) {
                EXPECT_EQ(thread->attempts[i] - start, static_cast<int64_t>(i / 2) * 1000);
            }
            EXPECT_EQ(thread->handled, (std::vector<int32_t>{10110, 10077}));
        });
        thread->stopThread();
    }
    messaging::MessageJingleThread::shutdown();
}

}  // namespace
}  // namespace zindrok::xmpp
