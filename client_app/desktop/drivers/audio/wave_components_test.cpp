// The wave-in and wave-out components over a scripted device.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "client_app/desktop/drivers/audio/audio_test_support.h"
#include "client_app/desktop/drivers/audio/wave_in.h"
#include "client_app/desktop/drivers/audio/wave_out.h"
#include "client_app/desktop/drivers/audio/win_buffer_delay.h"
#include "platform/audio/wave_test_support.h"

namespace zindrok::audio {
namespace {

using audio_test::CallbackRecord;
using audio_test::logCount;
using audio_test::voipFormat;
using wave::Direction;
using Lines = std::vector<std::string>;

class WaveComponentsTest : public audio_test::LoggingTest {
  protected:
    void SetUp() override {
        LoggingTest::SetUp();
        backend_.setDevices(Direction::capture, {"Mic A", "Mic B"});
        backend_.setDevices(Direction::playback, {"Speaker A", "Speaker B"});
    }
    // The log lines from `from` on.
    Lines logFrom(size_t from) {
        Lines all = backend_.log();
        return Lines(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
    }

    wave_test::ScriptedBackend backend_;
    CallbackRecord record_;
    const PcmFormat format_ = voipFormat(8000);
};

TEST_F(WaveComponentsTest, WaveInOpensTheCommunicationDeviceQueuesTenBuffersAndStarts) {
    WaveIn in;
    ASSERT_TRUE(in.Start(&format_, &CallbackRecord::call, &record_));
    EXPECT_EQ(backend_.log(), (Lines{"open in -1 11", "open in -1 30010", "start"}));
    const wave::PcmWaveFormat wf = backend_.lastFormat();
    EXPECT_EQ(wf.samplesPerSec, 8000u);
    EXPECT_EQ(wf.blockAlign, 2);
    EXPECT_EQ(wf.avgBytesPerSec, 16000u);
    EXPECT_EQ(wf.extraSize, 18);
    wave_test::ScriptedDevice* device = backend_.lastDevice();
    EXPECT_EQ(device->addedOrder(), (std::vector<uintptr_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    // A second start only logs; its callback is never used.
    CallbackRecord other;
    EXPECT_TRUE(in.Start(&format_, &CallbackRecord::call, &other));
    EXPECT_EQ(logCount("zindrok::audio::WaveIn::Start already started"), 1);

    // A partly recorded buffer reaches the callback whole, its tail silent.
    ASSERT_TRUE(device->completeNext(100, 0x11));
    ASSERT_TRUE(record_.waitCalls(1));
    ASSERT_TRUE(device->waitQueued(10));  // queued again after the callback
    {
        std::lock_guard<std::mutex> l(record_.m);
        ASSERT_EQ(record_.lengths[0], 320u);
        const std::vector<char>& got = record_.buffers[0];
        EXPECT_TRUE(std::all_of(got.begin(), got.begin() + 100, [](char c) { return c == 0x11; }));
        EXPECT_TRUE(std::all_of(got.begin() + 100, got.end(), [](char c) { return c == 0; }));
    }
    EXPECT_EQ(device->addedOrder().back(), 0u);
    EXPECT_EQ(other.calls(), 0u);

    size_t mark = backend_.log().size();
    in.Stop();
    EXPECT_EQ(logFrom(mark), (Lines{"stop", "reset", "close"}));
    EXPECT_FALSE(backend_.lastDeviceOpen());
    in.Stop();
    EXPECT_EQ(logCount("zindrok::audio::WaveIn::Stop already stopped"), 1);
    EXPECT_EQ(logFrom(mark).size(), 3u);
}

TEST_F(WaveComponentsTest, WaveInFallsBackToThePlainMapperAndRefusesWhatCannotOpen) {
    backend_.openResult = [](Direction, uint32_t number, uint32_t flags) {
        if (number == wave::kMapper && flags == (wave::kFormatQuery | wave::kPreferCommunication))
            return wave::kBadFormat;
        if (number == 1 && flags == wave::kFormatQuery) return wave::kBadFormat;
        return wave::kOk;
    };
    WaveIn in;
    ASSERT_TRUE(in.Start(&format_, &CallbackRecord::call, &record_));
    EXPECT_EQ(backend_.log(),
              (Lines{"open in -1 11", "open in -1 1", "open in -1 30000", "start"}));
    in.Stop();

    // A selected device whose format query fails opens nothing.
    EXPECT_EQ(in.SelectDevice(2), -1);
    EXPECT_EQ(in.SelectDevice(-1), -1);
    ASSERT_EQ(in.SelectDevice(1), 0);
    size_t mark = backend_.log().size();
    EXPECT_FALSE(in.Start(&format_, &CallbackRecord::call, &record_));
    EXPECT_EQ(logFrom(mark), (Lines{"open in 1 1"}));
    EXPECT_EQ(logCount("waveInOpen failed, error = 32"), 1);
    EXPECT_FALSE(in.isOpen());

    // Without a callback nothing is touched.
    mark = backend_.log().size();
    EXPECT_FALSE(in.Start(&format_, nullptr, &record_));
    EXPECT_EQ(logCount("zindrok::audio::WaveIn::Start No audio data source"), 1);
    EXPECT_TRUE(logFrom(mark).empty());
}

TEST_F(WaveComponentsTest, SetUpFailuresCloseTheDeviceAgain) {
    struct Case {
        const char* what;
        int failingPrepare;  // -1: none
        int failingQueue;    // -1: none
        bool failingStart;
        const char* logged;
    };
    const Case cases[] = {
        {"first prepare", 0, -1, false, "waveInPrepareHeader failed, error = 1"},
        {"prepare of slot 6", 6, -1, false, "waveInPrepareHeader failed, error = 1"},
        {"queue of slot 4", -1, 4, false, "QueueBuffer failed, error = 1"},
        {"device start", -1, -1, true, "waveInStart failed, error = 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        backend_.prepareResult = [&](int i) {
            return i == c.failingPrepare ? wave::kError : wave::kOk;
        };
        backend_.addResult = [&](uintptr_t user) {
            return static_cast<int>(user) == c.failingQueue ? wave::kError : wave::kOk;
        };
        backend_.startResult = [&] { return c.failingStart ? wave::kError : wave::kOk; };
        const int before = logCount(c.logged);
        WaveIn in;
        EXPECT_FALSE(in.Start(&format_, &CallbackRecord::call, &record_));
        EXPECT_EQ(logCount(c.logged), before + 1);
        EXPECT_FALSE(backend_.lastDeviceOpen());
        EXPECT_FALSE(in.isOpen());
        EXPECT_EQ(backend_.log().back(), "close");
    }
}

TEST_F(WaveComponentsTest, BuffersHandedBackByTheStopResetAreNotQueuedTwice) {
    WaveIn in;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(in.Start(&format_, &CallbackRecord::call, &record_));
        wave_test::ScriptedDevice* device = backend_.lastDevice();
        ASSERT_TRUE(device->completeNext());
        ASSERT_TRUE(record_.waitCalls(static_cast<size_t>(round) + 1));
        ASSERT_TRUE(device->waitQueued(10));
        // Every earlier value in the monitor's queue was taken before this one.
        std::vector<uintptr_t> order = device->addedOrder();
        EXPECT_EQ(order.size(), 11u);
        EXPECT_EQ(std::set<uintptr_t>(order.begin(), order.end()).size(), 10u);
        in.Stop();
    }
    EXPECT_EQ(logCount("waveInWrite failed"), 0);
}

TEST_F(WaveComponentsTest, WaveOutStartsWithTenSilentBuffersThenPlaysWhatTheCallbackGives) {
    WaveOut out;
    ASSERT_TRUE(out.Start(&format_, 0, &CallbackRecord::call, &record_));
    EXPECT_EQ(logCount("zindrok::audio::WaveOut::InitializeAudioPlayback invalid audio route 0, "
                       "changed path to WAVEOUT_EPIDX_SPEAKERPHONE(2)"),
              1);
    EXPECT_EQ(backend_.log(), (Lines{"open out -1 11", "open out -1 30010"}));
    wave_test::ScriptedDevice* device = backend_.lastDevice();
    ASSERT_EQ(device->written().size(), 10u);
    for (const std::vector<char>& b : device->written()) {
        ASSERT_EQ(b.size(), 320u);
        EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](char c) { return c == 0; }));
    }
    EXPECT_TRUE(out.Start(&format_, 0, &CallbackRecord::call, &record_));
    EXPECT_EQ(logCount("zindrok::audio::WaveOut::Start already started"), 1);

    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(device->completeNext());
        ASSERT_TRUE(device->waitQueued(10));
    }
    // One callback call per buffer, for the whole buffer, written in order.
    EXPECT_EQ(record_.calls(), 3u);
    std::vector<std::vector<char>> written = device->written();
    ASSERT_EQ(written.size(), 13u);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(record_.lengths[static_cast<size_t>(i - 1)], 320u);
        EXPECT_EQ(written[static_cast<size_t>(9 + i)],
                  std::vector<char>(320, static_cast<char>(1 + i)));
    }
    EXPECT_EQ(device->addedOrder().back(), 2u);
    out.Stop();
    EXPECT_EQ(backend_.log().back(), "close");
    out.Stop();
    EXPECT_EQ(logCount("zindrok::audio::WaveOut::Stop already stopped"), 1);
}

TEST_F(WaveComponentsTest, AFailingSourceIsPlayedAsSilenceAndStopStillEnds) {
    record_.result = 1;
    WaveOut out;
    ASSERT_TRUE(out.Start(&format_, 2, &CallbackRecord::call, &record_));
    EXPECT_EQ(logCount("invalid audio route"), 0);
    wave_test::ScriptedDevice* device = backend_.lastDevice();
    ASSERT_TRUE(device->completeNext());
    ASSERT_TRUE(device->waitQueued(10));
    EXPECT_EQ(record_.calls(), 1u);
    EXPECT_EQ(device->written().back(), std::vector<char>(320, 0));
    EXPECT_EQ(logCount("zindrok::audio::WaveOut::monitor_queue source data is not available."), 1);
    out.Stop();
    EXPECT_FALSE(backend_.lastDeviceOpen());

    EXPECT_FALSE(out.Start(&format_, 0, nullptr, nullptr));
    EXPECT_EQ(logCount("zindrok::audio::WaveOut::Start No audio callback"), 1);
}

TEST_F(WaveComponentsTest, WaveOutFeedsTheBufferDelayDriver) {
    WinBufferDelay delay;
    ASSERT_EQ(driver::registerDriver(&delay), driver::kRegistered);
    WaveOut out;
    ASSERT_TRUE(out.Start(&format_, 1, &CallbackRecord::call, &record_));
    // Ten frames of 160 samples written and none played: 200 ms, all queued.
    uint32_t position = 0;
    EXPECT_EQ(delay.updatePlayback(&position), 0);
    int ms = 0, skew = 0;
    delay.getDelay(&ms, &skew);
    EXPECT_EQ(ms, 200 - 20);
    out.Stop();
    EXPECT_EQ(delay.updatePlayback(&position), -1);  // detached
    driver::unregisterDriver(&delay);
}

TEST_F(WaveComponentsTest, DeviceListsCarryNamesAndNumbers) {
    WaveIn in;
    WaveOut out;
    std::vector<WaveDeviceEntry> list{{"stale", 7}};
    in.GetDeviceList(&list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].name, "Mic B");
    EXPECT_EQ(list[1].deviceNumber, 1);
    out.GetDeviceList(&list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Speaker A");
    int number = -1;
    char name[32] = "untouched";
    in.GetFirstDevice(&number, name);
    EXPECT_EQ(number, 0);
    EXPECT_STREQ(name, "Mic A");
    backend_.setDevices(Direction::capture, {});
    number = -1;
    in.GetFirstDevice(&number, name);
    EXPECT_EQ(number, 0);
    EXPECT_STREQ(name, "Mic A");  // left as it was
    in.GetDeviceList(&list);
    EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace zindrok::audio
