// The microphone driver over a scripted mixer layout.
#include "client_app/desktop/drivers/audio/win_microphone.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/audio/mixer_test_support.h"

namespace zindrok::audio {
namespace {

using mixer::Control;
using mixer::Line;
using mixer_test::ScriptedDestination;
using mixer_test::ScriptedMixer;
using mixer_test::ScriptedMixerBackend;
using mixer_test::ScriptedSource;
using mixer_test::Write;

constexpr uint32_t kUsable = mixer::kLineActive;
constexpr uint32_t kVolumeId = 10;
constexpr uint32_t kMuteId = 11;
constexpr uint32_t kOnOffId = 12;

Control volume(uint32_t minimum = 0, uint32_t maximum = 65535) {
    return {kVolumeId, mixer::kControlVolume, "Mic Volume", 0, minimum, maximum};
}

// A mixer whose wave-in destination has one source, taken directly; the
// destination itself carries volume, mute and a boolean on/off control.
ScriptedMixer directMixer(uint32_t minimum = 0, uint32_t maximum = 65535) {
    ScriptedMixer m;
    m.caps.productName = "Direct";
    ScriptedDestination d;
    d.line = {1, kUsable, mixer::kDestinationWaveIn, 1, 0};
    d.controls = {volume(minimum, maximum),
                  {kMuteId, mixer::kControlMute, "Mute", 0, 0, 1},
                  {kOnOffId, mixer::kControlBoolean, "Mic Boost", 0, 0, 1}};
    d.sources = {{{2, kUsable, mixer::kSourceMicrophone, 0, 0}, {}, false}};
    m.destinations = {d};
    m.values = {{kVolumeId, {32768}}, {kMuteId, {0}}, {kOnOffId, {1}}};
    return m;
}

// A wave-in destination with a three-way selector choosing source 1, a
// microphone with its own controls.
ScriptedMixer muxMixer() {
    ScriptedMixer m;
    m.caps.productName = "Mux";
    ScriptedDestination d;
    d.line = {1, kUsable, mixer::kDestinationWaveIn, 3, 0};
    d.controls = {{20, mixer::kControlMux, "Capture Source", 3, 0, 0}};
    const Line other{3, kUsable, 0x1002, 0, 0};
    d.sources = {{other, {{30, mixer::kControlVolume, "Line", 0, 0, 65535}}, false},
                 {{2, kUsable, mixer::kSourceMicrophone, 0, 0},
                  {volume(), {kOnOffId, mixer::kControlLoudness, "AGC", 0, 0, 1}},
                  false},
                 {{4, kUsable, 0x1002, 0, 0}, {}, false}};
    m.destinations = {d};
    // Items are listed last source first: item 1 set selects source 3-1-1 = 1.
    m.values = {{20, {0, 1, 0}}, {kVolumeId, {65535}}, {kOnOffId, {1}}, {30, {0}}};
    return m;
}

class MicrophoneTest : public ::testing::Test {
  protected:
    // Runs `f` and returns what it printed.
    template <class F>
    std::string printed(F&& f) {
        testing::internal::CaptureStdout();
        f();
        return testing::internal::GetCapturedStdout();
    }

    ScriptedMixerBackend backend_;
};

TEST_F(MicrophoneTest, MuxCaseTakesTheSelectedSourcesControls) {
    backend_.mixers = {muxMixer()};
    WinMicrophone mic;
    bool ok = false;
    const std::string out = printed([&] { ok = mic.init(nullptr); });
    EXPECT_TRUE(ok);
    EXPECT_NE(out.find("WinMicrophone has found 1 mixers\n"), std::string::npos);
    EXPECT_NE(out.find("WinMicrophone - Device ID: Mux\n"), std::string::npos);
    EXPECT_NE(out.find("WinMicrophone - MUX selection is 1"), std::string::npos);
    EXPECT_NE(out.find("WinMicrophone - found on/off control name: AGCID:12"), std::string::npos);
    const MixerMicrophoneState s = mic.mixerState(0);
    EXPECT_TRUE(s.microphoneValid);
    EXPECT_EQ(s.lineId, 1u);
    EXPECT_TRUE(s.volumeValid);
    EXPECT_EQ(s.volumeControlId, kVolumeId);
    EXPECT_TRUE(s.onOffValid);
    EXPECT_FALSE(s.muteValid);

    ASSERT_TRUE(mic.bindToWaveIn(nullptr));
    EXPECT_EQ(mic.getVolume(), 255);
    EXPECT_EQ(backend_.value(0, kOnOffId), 0u);  // switched off at bind
    EXPECT_EQ(mic.setVolume(0), 1);
    mic.uninit();
    EXPECT_EQ(backend_.value(0, kVolumeId), 65535u);
    EXPECT_EQ(backend_.value(0, kOnOffId), 1u);
    EXPECT_EQ(backend_.openMixers(), 0);
}

TEST_F(MicrophoneTest, DirectCaseUsesTheDestinationsControls) {
    backend_.mixers = {directMixer()};
    WinMicrophone mic;
    bool ok = false;
    const std::string out = printed([&] { ok = mic.init(nullptr); });
    EXPECT_TRUE(ok);
    EXPECT_NE(out.find("WinMicrophone - microphone source has no controls => use master controls "
                       "instead\n"),
              std::string::npos);
    EXPECT_NE(out.find("WinMicrophone - found volume control name: Mic Volume ID: 10\n"),
              std::string::npos);
    EXPECT_NE(out.find("WinMicrophone - found on/off control name: Mic Boost ID: 12\n"),
              std::string::npos);
    const MixerMicrophoneState s = mic.mixerState(0);
    EXPECT_TRUE(s.volumeValid && s.muteValid && s.onOffValid);
    EXPECT_EQ(s.muteControlId, kMuteId);
    EXPECT_TRUE(mic.init(nullptr));  // already scanned
}

TEST_F(MicrophoneTest, TwoConnectionsWithoutSelectorGiveNoVolumeControl) {
    ScriptedMixer m = directMixer();
    m.destinations[0].line.connections = 2;
    backend_.mixers = {m};
    WinMicrophone mic;
    const std::string out = printed([&] { EXPECT_TRUE(mic.init(nullptr)); });
    EXPECT_NE(out.find("WinMicrophone - failed to locate valid microphone controls for this mixer"),
              std::string::npos);
    ASSERT_TRUE(mic.bindToWaveIn(nullptr));
    EXPECT_EQ(mic.setVolume(0), 0);
    EXPECT_EQ(mic.getVolume(), -1);
}

TEST_F(MicrophoneTest, MoreThanFortyMixersAreRefused) {
    backend_.mixers = {directMixer()};
    backend_.reportedCount = 41;
    WinMicrophone mic;
    const std::string out = printed([&] { EXPECT_FALSE(mic.init(nullptr)); });
    EXPECT_EQ(out, "WinMicrophone has found 41 mixers\n");
    EXPECT_FALSE(mic.mixerState(0).microphoneValid);
}

TEST_F(MicrophoneTest, FailingSelectedSourceReadEndsTheScan) {
    ScriptedMixer bad = muxMixer();
    bad.destinations[0].sources[1].fails = true;
    backend_.mixers = {bad, directMixer()};
    WinMicrophone mic;
    const std::string out = printed([&] { EXPECT_FALSE(mic.init(nullptr)); });
    EXPECT_NE(out.find("mixerGetLineInfo(MIXER_GETLINEINFOF_SOURCE) failed err=1024"),
              std::string::npos);
    EXPECT_EQ(out.find("Device ID: Direct"), std::string::npos);  // never reached
    backend_.mixers[0] = muxMixer();
    EXPECT_TRUE(mic.init(nullptr));  // not enumerated: scans again
}

TEST_F(MicrophoneTest, UnusableLinesAreSkipped) {
    struct Case {
        const char* what;
        ScriptedMixer mixer;
    };
    std::vector<Case> cases;
    ScriptedMixer m = directMixer();
    m.capsFails = true;
    cases.push_back({"capabilities unreadable", m});
    m = directMixer();
    m.destinations[0].fails = true;
    cases.push_back({"destination unreadable", m});
    m = directMixer();
    m.destinations[0].line.flags = mixer::kLineActive | mixer::kLineDisconnected;
    cases.push_back({"disconnected", m});
    m = directMixer();
    m.destinations[0].line.flags = 0;
    cases.push_back({"inactive", m});
    m = directMixer();
    m.destinations[0].line.componentType = 8;
    cases.push_back({"not wave-in", m});
    m = directMixer();
    m.destinations[0].line.connections = 0;
    cases.push_back({"no connections", m});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        backend_.mixers = {c.mixer};
        WinMicrophone mic;
        const std::string out = printed([&] { EXPECT_FALSE(mic.init(nullptr)); });
        EXPECT_NE(out.find("WinMicrophone - failed to locate any valid microphone line\n"),
                  std::string::npos);
    }
}

TEST_F(MicrophoneTest, LevelScaling) {
    struct Case {
        uint32_t minimum, maximum;
        int level;
        uint32_t raw;
    };
    const Case cases[] = {{0, 65535, 255, 65535},
                          {0, 65535, 128, 32896},
                          {0, 65535, 0, 0},
                          {1000, 65535, 0, 1000},
                          {0, 65535, 300, 65535},
                          {0, 65535, -5, 0},
                          {0, 0xFFFFFFFFu, 255, 0xFFFFFFFFu},
                          {5, 0, 100, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        backend_.mixers = {directMixer(c.minimum, c.maximum)};
        WinMicrophone mic;
        printed([&] { ASSERT_TRUE(mic.bindToWaveIn(nullptr)); });
        EXPECT_EQ(mic.setVolume(c.level), 1);
        EXPECT_EQ(backend_.value(0, kVolumeId), c.raw);
    }
    backend_.mixers = {directMixer()};
    WinMicrophone mic;
    printed([&] { ASSERT_TRUE(mic.bindToWaveIn(nullptr)); });
    for (auto [raw, level] : {std::pair{32768u, 127}, {65535u, 255}, {0u, 0}, {70000u, 255}}) {
        backend_.setValue(0, kVolumeId, {raw});
        EXPECT_EQ(mic.getVolume(), level) << raw;
    }
}

TEST_F(MicrophoneTest, ZeroMaximumReadsAsLevelZero) {
    backend_.mixers = {directMixer(0, 0)};
    WinMicrophone mic;
    printed([&] { ASSERT_TRUE(mic.bindToWaveIn(nullptr)); });
    EXPECT_EQ(mic.getVolume(), 0);
}

TEST_F(MicrophoneTest, ReleaseRestoresLevelAndSwitch) {
    backend_.mixers = {directMixer()};
    WinMicrophone mic;
    printed([&] {
        ASSERT_TRUE(mic.bindToWaveIn(nullptr));
        EXPECT_EQ(backend_.value(0, kOnOffId), 0u);
        EXPECT_EQ(mic.setVolume(10), 1);
        mic.uninit();
    });
    // The saved level 127 (of 32768) goes back as 127 x 65535 / 255.
    EXPECT_EQ(backend_.value(0, kVolumeId), 32639u);
    EXPECT_EQ(backend_.value(0, kOnOffId), 1u);
    EXPECT_EQ(backend_.value(0, kMuteId), 0u);  // never written
    for (const Write& w : backend_.writes()) EXPECT_NE(w.controlId, kMuteId);
    EXPECT_EQ(mic.getVolume(), -1);  // unbound
    EXPECT_EQ(mic.setVolume(10), 0);
}

TEST_F(MicrophoneTest, ReleaseRestoresOnlyWhatTheBindRead) {
    ScriptedMixer m = directMixer();
    m.failingReads = {kVolumeId, kOnOffId};
    backend_.mixers = {m};
    {
        WinMicrophone mic;
        const std::string out = printed([&] { ASSERT_TRUE(mic.bindToWaveIn(nullptr)); });
        EXPECT_NE(out.find("mixerGetLineControls(MIXER_GETLINECONTROLSF_ONEBYID) failed err=1"),
                  std::string::npos);
        EXPECT_EQ(mic.mixerState(0).savedLevel, -1);
    }  // destruction releases
    // Only the bind's switching off was written; nothing was put back.
    EXPECT_EQ(backend_.writes(), (std::vector<Write>{{0, kOnOffId, 0}}));
}

TEST_F(MicrophoneTest, NewBindRestoresThePreviousMixer) {
    backend_.mixers = {directMixer(), directMixer()};
    WinMicrophone mic;
    printed([&] {
        ASSERT_TRUE(mic.bindToWaveIn(nullptr));
        EXPECT_EQ(mic.setVolume(0), 1);
        backend_.waveInMixer = 1;
        ASSERT_TRUE(mic.bindToWaveIn(nullptr));
    });
    EXPECT_EQ(backend_.value(0, kVolumeId), 32639u);
    EXPECT_EQ(backend_.value(0, kOnOffId), 1u);
    EXPECT_EQ(backend_.value(1, kOnOffId), 0u);
    EXPECT_EQ(backend_.openMixers(), 1);
}

TEST_F(MicrophoneTest, BindFailures) {
    backend_.mixers = {directMixer(), directMixer()};
    backend_.mixers[1].destinations.clear();
    backend_.waveInMixer = 1;
    WinMicrophone mic;
    std::string out = printed([&] { EXPECT_FALSE(mic.bindToWaveIn(nullptr)); });
    EXPECT_NE(out.find("WinMicrophone - it is not possible to control the microphone volume for "
                       "this mixer device\n"),
              std::string::npos);
    // A failing mixer query falls back to mixer 0.
    backend_.waveInResult = mixer::kError;
    backend_.mixers[0].openFails = true;
    out = printed([&] { EXPECT_FALSE(mic.bindToWaveIn(nullptr)); });
    EXPECT_NE(out.find("WinMicrophone - mixerGetID(MIXER_OBJECTF_HWAVEIN) failed err=1\n"),
              std::string::npos);
    EXPECT_NE(out.find("WinMicrophone - mixerOpen() failed err=1"), std::string::npos);
    EXPECT_EQ(mic.getVolume(), -1);
    backend_.mixers[0].openFails = false;
    printed([&] { EXPECT_TRUE(mic.bindToWaveIn(nullptr)); });  // tries again
}

TEST_F(MicrophoneTest, FailingWriteAndReadReportMinusOne) {
    ScriptedMixer m = directMixer();
    backend_.mixers = {m};
    WinMicrophone mic;
    printed([&] { ASSERT_TRUE(mic.bindToWaveIn(nullptr)); });
    backend_.mixers[0].failingWrites = {kVolumeId};
    backend_.mixers[0].failingReads = {kVolumeId};
    std::string out = printed([&] {
        EXPECT_EQ(mic.setVolume(100), -1);
        EXPECT_EQ(mic.getVolume(), -1);
    });
    EXPECT_NE(out.find("mixerSetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE) failed err=1\n"),
              std::string::npos);
    EXPECT_NE(out.find("mixerGetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE) failed err=1\n"),
              std::string::npos);
}

TEST_F(MicrophoneTest, ControlsBeyondTheTwentiethAreIgnored) {
    ScriptedMixer m = directMixer();
    std::vector<Control> many(20, Control{50, 0x40020001, "Other", 0, 0, 1});
    many.push_back(volume());
    m.destinations[0].controls = many;
    backend_.mixers = {m};
    WinMicrophone mic;
    printed([&] { EXPECT_TRUE(mic.init(nullptr)); });
    EXPECT_FALSE(mic.mixerState(0).volumeValid);
}

// The wave-in thread binds while the gain control reads and writes the level.
TEST_F(MicrophoneTest, BindAndLevelCallsFromTwoThreads) {
    backend_.mixers = {directMixer(), directMixer()};
    WinMicrophone mic;
    printed([&] {
        ASSERT_TRUE(mic.init(nullptr));
        std::thread binder([&] {
            for (int i = 0; i < 200; ++i) mic.bindToWaveIn(nullptr);
        });
        for (int i = 0; i < 200; ++i) {
            const int level = mic.getVolume();
            EXPECT_GE(level, -1);
            EXPECT_LE(level, 255);
            EXPECT_GE(mic.setVolume(i), 0);
        }
        binder.join();
        EXPECT_EQ(backend_.openMixers(), 1);
        mic.uninit();
    });
    EXPECT_EQ(backend_.openMixers(), 0);
    EXPECT_EQ(backend_.value(0, kOnOffId), 1u);
}

}  // namespace
}  // namespace zindrok::audio
