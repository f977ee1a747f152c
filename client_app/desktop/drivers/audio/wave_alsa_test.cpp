// The wave components on real ALSA devices: alsa-lib's null device, which
// takes and gives samples as fast as they are asked for, so the callbacks
// run all the time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "client_app/desktop/drivers/audio/audio_test_support.h"
#include "client_app/desktop/drivers/audio/wave_in.h"
#include "client_app/desktop/drivers/audio/wave_out.h"
#include "client_app/desktop/drivers/audio/win_buffer_delay.h"
#include "client_core/common/driver/driver_registry.h"

namespace zindrok::audio {
namespace {

using audio_test::CallbackRecord;

class WaveAlsaTest : public audio_test::LoggingTest {
  protected:
    void SetUp() override {
        LoggingTest::SetUp();
        char pattern[] = "/tmp/vemba_alsa_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        std::ofstream(home_ + "/.asoundrc") << "pcm.!default { type null }\n";
        setenv("HOME", home_.c_str(), 1);
        ASSERT_EQ(driver::registerDriver(&delay_), driver::kRegistered);
    }
    void TearDown() override {
        driver::unregisterDriver(&delay_);
        std::filesystem::remove_all(home_);
        LoggingTest::TearDown();
    }

    std::string home_;
    WinBufferDelay delay_;
};

TEST_F(WaveAlsaTest, AThousandStartsAndStopsUnderRunningCallbacksEnd) {
    const PcmFormat format = audio_test::voipFormat(16000);
    WaveIn in;
    WaveOut out;
    CallbackRecord captured, played;
    for (int cycle = 1; cycle <= 1000; ++cycle) {
        ASSERT_TRUE(in.Start(&format, &CallbackRecord::call, &captured)) << cycle;
        ASSERT_TRUE(out.Start(&format, 1, &CallbackRecord::call, &played)) << cycle;
        // Both monitors are inside their rounds when the stops come.
        ASSERT_TRUE(captured.waitCalls(static_cast<size_t>(cycle)));
        ASSERT_TRUE(played.waitCalls(static_cast<size_t>(cycle)));
        if (cycle % 2) {
            out.Stop();
            in.Stop();
        } else {
            in.Stop();
            out.Stop();
        }
        ASSERT_FALSE(in.isOpen());
        ASSERT_FALSE(out.isOpen());
        std::lock_guard<std::mutex> l(captured.m);
        ASSERT_EQ(captured.lengths.back(), 640u);
    }
    EXPECT_EQ(audio_test::logCount("failed"), 0);
}

}  // namespace
}  // namespace zindrok::audio
