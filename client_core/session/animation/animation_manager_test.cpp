// The animation manager in fake time: requests on a "WorkingThread", end
// timers on the media engine's thread, the messages it posts to "jingle".
#include "client_core/session/animation/animation_manager.h"

#include <gtest/gtest.h>

#include "client_base/sys/clock.h"
#include "client_core/media/dynamic_cfg/DynamicCfg.h"
#include "client_core/session/media_engine/media_engine_test_support.h"
#include "tests/standins/config_standins.h"

namespace zindrok::animation {
namespace {

using account_test::StandIns;
using Config = config_handlers_test::StandIns;

class AnimationManagerTest : public media_engine_test::MediaEngineTest {
  protected:
    void SetUp() override {
        clock_.install();
        media_engine_test::MediaEngineTest::SetUp();
        Config::reset();
        StandIns::mediaEngine = engine_;
        Singleton<AnimationManager>::createLock();
        worker_ = messaging::MessageJingleThread::create<messaging::testing::RecordingJingleThread>(
            "WorkingThread", inbox_);
        worker_->startThread();
    }
    void TearDown() override {
        worker_->stopThread();
        worker_.reset();
        Singleton<AnimationManager>::destroyInstanceAndLock();
        if (madeStore_) init::DynamicCfg::shutdown();
        StandIns::mediaEngine.reset();
        media_engine_test::MediaEngineTest::TearDown();
        pr::set_clock_source(nullptr);
    }

    void setKiss(const std::string& value) {
        if (init::DynamicCfg::getInstance() == nullptr) {
            init::DynamicCfg::init();
            madeStore_ = true;
        }
        init::DynamicCfg::getInstance()->set_cfg_attr("kiss", value, init::DynamicCfg::kDynamic);
    }
    bool madeStore_ = false;
    // As the processor asks, on its own thread.
    void request() {
        messaging::testing::onThread(*worker_,
                                     [] { AnimationManager::getInstance()->handleRequest(); });
        settle();
    }
    // A timer is scheduled by a closure that its starter queues on the
    // engine, and a timer that fell due runs after what was queued before
    // it: the engine is drained before and after the clock moves.
    void advance(int64_t ms) {
        messaging::testing::drain(*engine_);
        clock_.advance(ms);
        messaging::testing::drain(*engine_);
        settle();
    }
    // The messages posted to "jingle", as "10113 on", "10104 hide 0 ..." lines.
    std::vector<std::string> posted() {
        std::vector<std::string> lines;
        for (const auto& m : jingle_->messages()) {
            if (m->type() == 10113) {
                const auto* p = xmpp::payloadFor<10113>(*m);
                lines.push_back(std::string("10113 ") + (p->animation_flag() ? "on" : "off"));
            } else if (m->type() == 10104) {
                const auto* p = xmpp::payloadFor<10104>(*m);
                lines.push_back("10104 hide=" + std::to_string(p->hide()) +
                                " text=" + (p->has_text() ? p->text() : "-") +
                                " level=" + (p->has_level() ? p->level() : "-") +
                                " type=" + std::to_string(p->type()));
            } else {
                lines.push_back(std::to_string(m->type()));
            }
        }
        return lines;
    }

    pr::fake_clock clock_;
    messaging::testing::Inbox inbox_;
    std::shared_ptr<messaging::testing::RecordingJingleThread> worker_;
};

TEST_F(AnimationManagerTest, AvailableAnimatesForNineSeconds) {
    setKiss("available");
    request();
    EXPECT_EQ(posted(), std::vector<std::string>{"10113 on"});
    EXPECT_TRUE(AnimationManager::getInstance()->isActive());
    // A second request, for either effect, inside the animation posts nothing.
    request();
    setKiss("callee_upgrade");
    request();
    advance(8999);
    EXPECT_EQ(posted(), std::vector<std::string>{"10113 on"});
    advance(1);
    EXPECT_EQ(posted(), (std::vector<std::string>{"10113 on", "10113 off"}));
    EXPECT_FALSE(AnimationManager::getInstance()->isActive());
    EXPECT_TRUE(logged("Start animation"));
    EXPECT_TRUE(logged("stop animation"));
}

TEST_F(AnimationManagerTest, CalleeUpgradeShowsTheWarningForFiveSeconds) {
    setKiss("callee_upgrade");
    request();
    advance(4999);
    EXPECT_EQ(posted(),
              std::vector<std::string>{"10104 hide=0 text=Callee needs to upgrade level=- type=3"});
    advance(1);
    EXPECT_EQ(posted(),
              (std::vector<std::string>{"10104 hide=0 text=Callee needs to upgrade level=- type=3",
                                        "10104 hide=1 text=- level=- type=3"}));
    // Idle again: a new request starts the effect again.
    jingle_->clear();
    request();
    EXPECT_EQ(posted().size(), 1u);
}

TEST_F(AnimationManagerTest, MissingOrUnknownFeatureOnlyLogs) {
    request();
    EXPECT_TRUE(logged("WARN|jingle|AnimationManager feature not enabled"));
    setKiss("unavailable");
    request();
    EXPECT_TRUE(logged("WARN|jingle|AnimationManager kiss:unavailable"));
    advance(10000);
    EXPECT_TRUE(posted().empty());
    EXPECT_FALSE(AnimationManager::getInstance()->isActive());
}

TEST_F(AnimationManagerTest, StopAllEndsTheEffectAtOnceAndTheTimerStaysQuiet) {
    AnimationManager* manager = AnimationManager::getInstance();
    onEngine([manager] { manager->stopAll(); });
    EXPECT_TRUE(posted().empty());
    setKiss("available");
    request();
    advance(3000);
    onEngine([manager] { manager->stopAll(); });
    settle();
    EXPECT_EQ(posted(), (std::vector<std::string>{"10113 on", "10113 off"}));
    // A new animation is not ended by the first one's timer.
    request();
    advance(6000);
    EXPECT_EQ(posted().size(), 3u);
    advance(3000);
    EXPECT_EQ(posted(),
              (std::vector<std::string>{"10113 on", "10113 off", "10113 on", "10113 off"}));
}

TEST_F(AnimationManagerTest, FeatureAvailableOnlyForTheValueAvailable) {
    EXPECT_FALSE(AnimationManager::isFeatureAvailable("kiss"));
    setKiss("callee_upgrade");
    EXPECT_FALSE(AnimationManager::isFeatureAvailable("kiss"));
    setKiss("available");
    EXPECT_TRUE(AnimationManager::isFeatureAvailable("kiss"));
    EXPECT_FALSE(AnimationManager::isFeatureAvailable(""));
}

}  // namespace
}  // namespace zindrok::animation
