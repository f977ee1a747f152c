// The desktop audio-mode driver and its listeners.
#include <gtest/gtest.h>

#include <vector>

#include "client_app/desktop/drivers/audio/audio_mode_manager_win32.h"

namespace zindrok::audio {
namespace {

struct Call {
    int listener;
    int32_t mode;
    bool speaker, muted, external;
    int32_t reason;
    void* user;
};

std::vector<Call> calls;

template <int N>
void listener(int32_t mode, bool speaker, bool muted, bool external, int32_t reason, void* user) {
    calls.push_back({N, mode, speaker, muted, external, reason, user});
}

class AudioModeTest : public ::testing::Test {
  protected:
    void SetUp() override { calls.clear(); }
    AudioModeManagerWin32 manager_;
    int a_ = 0, b_ = 0;
};

TEST_F(AudioModeTest, LoudspeakerIsAlwaysOn) {
    manager_.addListener(&listener<1>, &a_);
    manager_.setSpeakerOn(false);
    EXPECT_TRUE(manager_.isSpeakerOn());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].speaker);
    EXPECT_FALSE(calls[0].external);
    EXPECT_EQ(manager_.getDriverType(), driver::kAudioModeManager);
}

TEST_F(AudioModeTest, ListenersAreCalledInAddressOrder) {
    AudioModeListener first = &listener<1>, second = &listener<2>;
    if (reinterpret_cast<uintptr_t>(second) < reinterpret_cast<uintptr_t>(first))
        std::swap(first, second);
    manager_.addListener(second, &b_);
    manager_.addListener(first, &a_);
    manager_.setMode(AudioModeManager::kRinging);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].user, &a_);
    EXPECT_EQ(calls[1].user, &b_);
    for (const Call& c : calls) {
        EXPECT_EQ(c.mode, 2);
        EXPECT_EQ(c.reason, 0);
    }
}

TEST_F(AudioModeTest, AddingAgainReplacesTheUserData) {
    manager_.addListener(&listener<1>, &a_);
    manager_.addListener(&listener<1>, &b_);
    manager_.removeListener(&listener<2>);  // never added: nothing changes
    manager_.setMuted(true);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].user, &b_);
    EXPECT_TRUE(calls[0].muted);
    EXPECT_TRUE(manager_.isMuted());
    manager_.removeListener(&listener<1>);
    manager_.setMuted(false);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(AudioModeTest, InitResetsTheModeWithoutNotifying) {
    manager_.setMode(AudioModeManager::kRingback);
    manager_.addListener(&listener<1>, &a_);
    manager_.init();
    EXPECT_EQ(manager_.getMode(), 0);
    EXPECT_TRUE(calls.empty());
}

TEST_F(AudioModeTest, UninitKeepsTheListeners) {
    manager_.addListener(&listener<1>, &a_);
    manager_.uninit();
    manager_.setMuted(true);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].muted);
}

TEST_F(AudioModeTest, DesktopAnswers) {
    EXPECT_TRUE(manager_.isProcessingAllowed());
    EXPECT_FALSE(manager_.isHeadsetRoute());
    EXPECT_FALSE(manager_.isExternalRoute());
    EXPECT_FALSE(manager_.isExternalRouteAvailable());
    manager_.setMode(-7);  // stored unchecked
    EXPECT_EQ(manager_.getMode(), -7);
}

}  // namespace
}  // namespace zindrok::audio
