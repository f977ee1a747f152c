// The audio pipeline on the desktop's own recorder and player drivers over
// ALSA, with no sound card: the default PCM captures from a file of espeak-ng
// speech and plays into a file, both through alsa-lib's file plugin on its
// null device (which runs as fast as it is asked). The other end is a bare
// audio stream that plays each frame as it arrives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "client_app/desktop/drivers/audio/win_player.h"
#include "client_app/desktop/drivers/audio/win_recorder.h"
#include "client_base/sys/clock.h"
#include "client_core/common/driver/dev_info.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/qos/QCTypes.h"
#include "client_core/common/storage/local_storage_test_support.h"
#include "client_core/media/dynamic_cfg/DynamicCfg.h"
#include "client_core/media/pipeline/audio_media_pipeline.h"
#include "client_core/media/pipeline/media_pipeline_factory.h"
#include "client_core/media/voip/trans_zindrok.h"
#include "client_core/media/voip/voip_test_doubles.h"
#include "stack/media/audio_stream.h"
#include "stack/media/status.h"
#include "tests/media/speech.h"

namespace {
namespace sm = stack::media;
using namespace zindrok;

class DesktopInfo : public init::DevInfo {
  public:
    std::string get_device_id() const override { return "id"; }
    int32_t get_device_class() const override { return 1; }
};

class AlsaCall : public storage_test::UserFoldersTest {};

TEST_F(AlsaCall, SpeechFromTheAlsaRecorderReachesTheOtherEnd) {
    init::DynamicCfg::init();
    struct StoreGone {
        ~StoreGone() { init::DynamicCfg::shutdown(); }
    } store_gone;
    std::vector<int16_t> speech = media_test::speech(8000, 0);
    ASSERT_GT(speech.size(), 8000u) << "espeak-ng and sox must be installed";
    const std::string home = root_ + "/home";
    std::filesystem::create_directories(home);
    const std::string in = home + "/speech.raw", out = home + "/played.raw";
    // The capture reads a pipe that gets the speech once the call runs: the
    // null device captures as fast as it is read, and the capture starts
    // before the call's stream is up. The test holds the pipe open for
    // writing, so opening it for reading does not wait.
    std::vector<int16_t> captured(1600, 0);
    captured.insert(captured.end(), speech.begin(), speech.end());
    captured.resize(captured.size() + 16000, 0);
    ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
    const int pipe_fd = open(in.c_str(), O_RDWR);
    ASSERT_GE(pipe_fd, 0);
    std::ofstream(home + "/.asoundrc")
        << "pcm.!default {\n  type asym\n"
        << "  playback.pcm { type file slave.pcm \"null\" file \"" << out << "\" format \"raw\" }\n"
        << "  capture.pcm { type file slave.pcm \"null\" file \"/dev/null\" infile \"" << in
        << "\" format \"raw\" }\n}\n";

    audio::WinRecorder recorder;
    audio::WinPlayer player;
    voip::testing::AudioModeDouble modes;
    DesktopInfo dev_info;
    for (driver::GenericDriver* d :
         std::initializer_list<driver::GenericDriver*>{&recorder, &player, &modes, &dev_info}) {
        ASSERT_EQ(driver::registerDriver(d), driver::kRegistered);
    }
    voip::testing::LinkedFrontEnds links;
    links.disable_fec();
    const auto& front_a = links.near_end();
    const auto& front_b = links.far_end();
    front_b->init_stream(qos::QC_STREAM_AUDIO, qos::QC_DIR_SEND);
    front_b->init_stream(qos::QC_STREAM_AUDIO, qos::QC_DIR_RECV);
    ASSERT_EQ(sm::speex_codecs_init(0, 8, -1), sm::kOk);
    sm::MediaTransport* transport_b = nullptr;
    ASSERT_EQ(voip::pjmedia_transport_zindrok_create(front_b, &transport_b), sm::kOk);
    sm::StreamInfo info;
    ASSERT_EQ(sm::find_codec_by_id("speex/8000", &info.codec), sm::kOk);
    info.tx_payload_type = info.codec.payload_type;
    info.ssrc = 0xB0B00001;
    std::unique_ptr<sm::AudioStream> end_b;
    ASSERT_EQ(sm::AudioStream::create(info, transport_b, &end_b), sm::kOk);
    end_b->start();
    voip::pjmedia_transport_zindrok_start(transport_b);

    // End B plays one frame for every packet that reaches it.
    std::mutex lock;
    std::condition_variable heard_more;
    std::vector<int16_t> heard;
    // A grouped datagram (the quality-control header, the group header and
    // five packets) has been handed to end B's stream.
    links.set_delivery_tap([&](bool to_far, size_t bytes) {
        if (!to_far) return;
        std::lock_guard<std::mutex> hold(lock);
        for (size_t k = 0; k < (bytes > 6 + 27 ? 5u : 0u) && heard.size() < captured.size() + 8000;
             ++k) {
            std::vector<int16_t> frame(160);
            sm::AudioFrame f{sm::FrameType::kNone, frame.data(), 320, 0};
            end_b->port()->get_frame(&f);
            heard.insert(heard.end(), frame.begin(), frame.end());
        }
        heard_more.notify_all();
    });

    std::shared_ptr<pipeline::AudioMediaPipelineImpl> end_a(
        static_cast<pipeline::AudioMediaPipelineImpl*>(
            pipeline::MediaPipelineFactory::getInstance()->createAudioPipeline("call")));
    end_a->start(front_a);
    ASSERT_EQ(end_a->engine_status(), 0);
    const char* bytes = reinterpret_cast<const char*>(captured.data());
    for (size_t done = 0, size = captured.size() * 2; done < size;) {
        const ssize_t n = write(pipe_fd, bytes + done, size - done);
        ASSERT_GT(n, 0);
        done += static_cast<size_t>(n);
    }
    {
        std::unique_lock<std::mutex> hold(lock);
        zindrok::pr::wait_until(hold, heard_more, zindrok::pr::deadline_after(60000),
                                // The last packets wait in the open group.
                                [&] { return heard.size() + 16 * 160 >= captured.size(); });
    }
    close(pipe_fd);  // the capture reads the end of the pipe, then the null device's silence
    {
        // The silence pushes the last groups out.
        std::unique_lock<std::mutex> hold(lock);
        zindrok::pr::wait_until(hold, heard_more, zindrok::pr::deadline_after(20000),
                                [&] { return heard.size() >= captured.size(); });
    }
    end_a->stop();
    // End A sends no more; what is on its way reaches end B now.
    links.run_on_poll([] {});
    links.run_on_poll([] {});
    std::vector<int16_t> got;
    {
        std::lock_guard<std::mutex> hold(lock);
        got = heard;
    }
    ASSERT_GE(got.size(), captured.size());
    // Search around where the speech begins in what was heard.
    const size_t onset = media_test::first_loud(got, 1000) - media_test::first_loud(speech, 1000);
    const auto alignment =
        media_test::align(speech, got, onset + 800, onset > 800 ? onset - 800 : 0);
    EXPECT_GE(alignment.correlation, 0.8);
    const double level_db =
        20 * std::log10(media_test::rms(got.data() + alignment.lag, speech.size()) /
                        media_test::rms(speech));
    EXPECT_NEAR(level_db, 0.0, 3.0);
    // The player ran: the file holds what end A played.
    EXPECT_GT(std::filesystem::file_size(out), 0u);

    end_a.reset();
    end_b.reset();
    transport_b->op->destroy(transport_b);
    sm::speex_codecs_deinit();
    for (driver::GenericDriver* d :
         std::initializer_list<driver::GenericDriver*>{&recorder, &player, &modes, &dev_info}) {
        driver::unregisterDriver(d);
    }
}

}  // namespace
