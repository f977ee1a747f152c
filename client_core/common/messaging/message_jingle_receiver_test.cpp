#include "client_core/common/messaging/message_jingle_receiver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client_base/sys/clock.h"
#include "client_core/common/messaging/jingle_test_support.h"
#include "client_core/common/messaging/message_jingle_thread.h"

namespace zindrok::messaging {
namespace {

using testing::drain;
using ::testing::ElementsAre;
using testing::Inbox;
using ::testing::IsEmpty;
using testing::LogCapture;
using testing::RecordingJingleReceiver;
using testing::RecordingJingleThread;
using testing::testMessage;
using testing::TestMessage;

class JingleReceiverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MessageJingleThread::initialize();
        clock_.install();
        thread_ = MessageJingleThread::create<RecordingJingleThread>("MediaEngineThread", inbox_);
    }
    void TearDown() override {
        thread_->stopThread();
        receivers_.clear();
        thread_.reset();
        pr::set_clock_source(nullptr);
        MessageJingleThread::shutdown();
    }
    std::shared_ptr<RecordingJingleReceiver> receiver(const std::string& name) {
        receivers_.push_back(std::make_shared<RecordingJingleReceiver>(thread_, name, inbox_));
        return receivers_.back();
    }
    void advance(int64_t ms) {
        clock_.advance(ms);
        drain(*thread_);
    }

    LogCapture log_;
    pr::fake_clock clock_;
    Inbox inbox_;
    std::shared_ptr<RecordingJingleThread> thread_;
    std::vector<std::shared_ptr<RecordingJingleReceiver>> receivers_;
};

TEST_F(JingleReceiverTest, DelayedPostsRunInFakeTimeAndLongDelaysAreClamped) {
    ASSERT_TRUE(thread_->startThread());
    auto r = receiver("r");
    struct Case {
        int64_t delay;
        int64_t notYet;  // advance at which it has not arrived (-1: none)
        int64_t due;     // advance at which it has
    };
    const Case cases[] = {
        {70000, 69999, 70000},
        {-5, -1, 0},  // negative: due at once
        // 2^32 + 1000 must not become 1000 ms: clamped to the longest delay.
        {(int64_t{1} << 32) + 1000, 0x7FFFFFFE, 0x7FFFFFFF},
    };
    int payload = 0;
    for (const auto& c : cases) {
        r->PostDelayedMsg(c.delay, testMessage(30001, ++payload), false);
        if (c.notYet >= 0) {
            advance(c.notYet);
            EXPECT_EQ(inbox_.entries().size(), size_t(payload - 1)) << c.delay;
        }
        advance(c.due - std::max<int64_t>(c.notYet, 0));
        ASSERT_EQ(inbox_.entries().size(), size_t(payload)) << c.delay;
        EXPECT_EQ(inbox_.entries().back(), "r:" + std::to_string(payload));
    }
}

TEST_F(JingleReceiverTest, ReplacePendingDeliversOnlyTheSecondAfterItsOwnDelay) {
    ASSERT_TRUE(thread_->startThread());
    auto r = receiver("r");
    auto other = receiver("other");
    other->PostDelayedMsg(1200, testMessage(30001, 9), false);
    r->PostDelayedMsg(1000, testMessage(30001, 1), true);
    advance(500);
    r->PostDelayedMsg(1000, testMessage(30001, 2), true);  // other's item stays
    advance(999);
    EXPECT_THAT(inbox_.entries(), ElementsAre("other:9"));
    advance(1);
    EXPECT_THAT(inbox_.entries(), ElementsAre("other:9", "r:2"));
    advance(10000);
    EXPECT_THAT(inbox_.entries(), ElementsAre("other:9", "r:2"));
}

TEST_F(JingleReceiverTest, ClearsRemoveOnlyTheirOwnItems) {
    auto r = receiver("r");
    auto other = receiver("other");
    // Queued while the thread does not run yet.
    r->PostMsg(testMessage(30001, 1));
    r->PostMsg(testMessage(30002, 2));
    r->PostDelayedMsg(10, testMessage(30001, 3), false);
    other->PostMsg(testMessage(30001, 4));
    r->ClearMsg(30001);
    r->PostMsg(testMessage(30003, 5));
    other->PostMsg(testMessage(30002, 6));
    r->ClearAllMsg();
    r->PostMsg(testMessage(30001, 7));
    ASSERT_TRUE(thread_->startThread());
    advance(10);
    EXPECT_THAT(inbox_.entries(), ElementsAre("other:4", "other:6", "r:7"));
}

TEST_F(JingleReceiverTest, UnboundReceiversQueueLogAndSubscribeNothing) {
    auto r = receiver("r");
    r->PostMsg(testMessage(30001, 1));  // queued, then dropped at dispatch
    r->unbindThread();
    log_.clear();
    r->PostMsg(testMessage(30001, 2));
    r->PostDelayedMsg(0, testMessage(30001, 3), true);
    r->subscribe(30001);
    EXPECT_THAT(log_.lines(), IsEmpty());
    EXPECT_FALSE(r->isSubscribed(30001));
    ASSERT_TRUE(thread_->startThread());
    MessageJingleThread::broadcastMessage(testMessage(30001, 4));
    drain(*thread_);
    drain(*thread_);
    EXPECT_THAT(inbox_.entries(), IsEmpty());

    r->bindThread(thread_);  // not offered the type until it subscribes again
    MessageJingleThread::broadcastMessage(testMessage(30001, 5));
    drain(*thread_);
    r->subscribe(30001);
    MessageJingleThread::broadcastMessage(testMessage(30001, 6));
    drain(*thread_);
    drain(*thread_);
    EXPECT_THAT(inbox_.entries(), ElementsAre("r:6"));
}

TEST_F(JingleReceiverTest, DestroyedReceiverGetsNoneOfItsPendingItems) {
    Inbox gone;
    auto r = std::make_shared<RecordingJingleReceiver>(thread_, "gone", gone);
    r->PostMsg(testMessage(30001, 1));
    r->PostDelayedMsg(5, testMessage(30001, 2), false);
    receiver("kept")->PostMsg(testMessage(30001, 3));
    r.reset();
    ASSERT_TRUE(thread_->startThread());
    advance(5);
    EXPECT_THAT(gone.entries(), IsEmpty());
    EXPECT_THAT(inbox_.entries(), ElementsAre("kept:3"));
}

// Subscribes in its start hook, as the registration handler does.
class HookReceiver : public RecordingJingleReceiver {
  public:
    using RecordingJingleReceiver::RecordingJingleReceiver;
    void start() override {
        subscribe(30021);
        subscribe(30043);
    }
};

TEST_F(JingleReceiverTest, ReceiverSubscribedInItsStartHookGetsOnlyItsTypes) {
    auto hook = std::make_shared<HookReceiver>(thread_, "hook", inbox_);
    receiver("plain");  // attached to nothing: never offered anything
    hook->start();
    ASSERT_TRUE(thread_->startThread());
    const int32_t types[] = {30021, 30001, 30043, 30044, 30021};
    int payload = 0;
    for (int32_t type : types) MessageJingleThread::broadcastMessage(testMessage(type, ++payload));
    drain(*thread_);
    drain(*thread_);  // the receiver's own copies were queued by the offers
    EXPECT_THAT(inbox_.entries(), ElementsAre("hook:1", "hook:3", "hook:5"));
    thread_->stopThread();
    thread_->removeReceiver(hook);
}

TEST_F(JingleReceiverTest, PostsCopyTheMessageAndLogTheirLines) {
    ASSERT_TRUE(thread_->startThread());
    auto r = receiver("r");
    auto message = std::make_shared<TestMessage>(30001, 41, 1);
    r->PostMsg(message);
    message->payload = 2;  // after the post: not what is delivered
    drain(*thread_);
    r->PostDelayedMsg(-7, message, false);
    drain(*thread_);
    EXPECT_THAT(inbox_.entries(), ElementsAre("r:1", "r:2"));
    const std::string text = message->toString();
    EXPECT_THAT(log_.lines(),
                ElementsAre("DEBUG|messaging|Post message \"" + text +
                                "\" to jingle thread \"MediaEngineThread\", receiver \"r\"",
                            "DEBUG|messaging|receive message \"" + text +
                                "\" in jingle thread \"MediaEngineThread\", receiver \"r\"",
                            "DEBUG|messaging|Post delayed message \"" + text +
                                "\" to jingle thread \"MediaEngineThread\", receiver \"r\", "
                                "delay -7",
                            "DEBUG|messaging|receive message \"" + text +
                                "\" in jingle thread \"MediaEngineThread\", receiver \"r\""));
}

}  // namespace
}  // namespace zindrok::messaging
