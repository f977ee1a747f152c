// x264 clips sent by GStreamer (rtph264pay, single NAL unit and FU-A
// packets) over UDP into the render engine; every picture it renders must be
// ffmpeg's decode of the same frame, in order.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "client_core/common/network/test_support.h"
#include "client_core/common/qos/QOSController.h"
#include "client_core/common/qos/qos_test_support.h"
#include "client_core/media/mformat/frame.h"
#include "client_core/media/pipeline/VideoDelayCalc.h"
#include "client_core/media/pipeline/render_test_support.h"
#include "client_core/media/pipeline/video_render_engine.h"

extern char** environ;

namespace zindrok {
namespace {

using network::testing::run_on_poll;
using pipeline::VideoRenderEngine;

constexpr size_t kFrameBytes = 320 * 240 * 3 / 2;
constexpr uint32_t kTicksPerFrame = 3600;  // 25 frames/s at 90 kHz
constexpr int kIdrInterval = 10;

std::string clipsDir() {
    const char* dir = std::getenv("VIDEO_RECEIVE_CLIPS");
    return dir ? dir : "";
}

std::vector<std::vector<uint8_t>> readFrames(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at + kFrameBytes <= all.size(); at += kFrameBytes)
        frames.emplace_back(all.begin() + static_cast<ptrdiff_t>(at),
                            all.begin() + static_cast<ptrdiff_t>(at + kFrameBytes));
    return frames;
}

class GstInteropTest : public network::testing::NetworkTest {
  protected:
    void SetUp() override {
        NetworkTest::SetUp();
        ASSERT_FALSE(clipsDir().empty())
            << "VIDEO_RECEIVE_CLIPS is not set: the clip fixture did not run";
        log::configFromString("force_idr=debug");
        pipeline::VideoDelayCalc::initialize();
        stub_ = network::QCStubChannel::create(service_);
        impl_ = qos::testing::attach_recording_impl(stub_);
        qc_ = qos::QOSController::create(service_, stub_);
    }
    void TearDown() override {
        qc_.reset();
        stub_->close();
        pipeline::VideoDelayCalc::shutdown();
        NetworkTest::TearDown();
    }

    struct Sent {
        std::vector<uint32_t> lost_frames;  // frame numbers of the dropped packets
        size_t packets = 0;
    };

    // Plays the clip through GStreamer into the engine, dropping packets with
    // the given probability (seeded).
    Sent play(const std::string& clip, VideoRenderEngine& engine, double loss) {
        Sent sent;
        const int sock = socket(AF_INET, SOCK_DGRAM, 0);
        EXPECT_GE(sock, 0);
        const int buffer_size = 8 << 20;
        setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof buffer_size);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
        timeval timeout{0, 200000};
        setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

        const std::string location = "location=" + clipsDir() + "/" + clip + ".mkv";
        const std::string port = "port=" + std::to_string(ntohs(addr.sin_port));
        std::vector<std::string> args = {"gst-launch-1.0",
                                         "-q",
                                         "filesrc",
                                         location,
                                         "!",
                                         "matroskademux",
                                         "!",
                                         "h264parse",
                                         "!",
                                         "rtph264pay",
                                         "aggregate-mode=none",
                                         "config-interval=-1",
                                         "pt=96",
                                         "!",
                                         "udpsink",
                                         "host=127.0.0.1",
                                         port,
                                         "sync=true"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t child = 0;
        EXPECT_EQ(posix_spawnp(&child, "gst-launch-1.0", nullptr, nullptr, argv.data(), environ),
                  0);

        std::mt19937 random(2026);
        std::uniform_real_distribution<double> uniform(0, 1);
        bool exited = false;
        int quiet_after_exit = 0;
        bool have_first = false;
        uint32_t first_ts = 0;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (quiet_after_exit < 2 && std::chrono::steady_clock::now() < give_up) {
            char datagram[65536];
            const ssize_t n = recv(sock, datagram, sizeof datagram, 0);
            if (n <= 0) {
                int status = 0;
                if (!exited && waitpid(child, &status, WNOHANG) == child) {
                    exited = true;
                    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                        << "gst-launch-1.0 failed";
                }
                if (exited) ++quiet_after_exit;
                continue;
            }
            ++sent.packets;
            const network::buffer packet(datagram, static_cast<size_t>(n));
            const auto* bytes = reinterpret_cast<const uint8_t*>(datagram);
            const uint32_t ts =
                static_cast<uint32_t>(bytes[4]) << 24 | bytes[5] << 16 | bytes[6] << 8 | bytes[7];
            if (!have_first) {
                have_first = true;
                first_ts = ts;
            }
            if (uniform(random) < loss) {
                sent.lost_frames.push_back((ts - first_ts) / kTicksPerFrame);
                continue;
            }
            engine.addRTPPacket(packet);
        }
        if (!exited) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        close(sock);
        return sent;
    }

    // The frame number of each rendered picture in ffmpeg's decode, in
    // order; a picture found nowhere (a picture hit by loss, shown
    // concealed) is counted in `unmatched`.
    std::vector<size_t> matchInOrder(const std::vector<testing::CollectingRenderer::Picture>& shown,
                                     const std::vector<std::vector<uint8_t>>& reference,
                                     size_t* unmatched) {
        std::vector<size_t> frames;
        size_t next = 0;
        *unmatched = 0;
        for (const auto& picture : shown) {
            size_t at = next;
            while (at < reference.size() && reference[at] != picture.bytes) ++at;
            if (at == reference.size()) {
                ++*unmatched;
                continue;
            }
            frames.push_back(at);
            next = at + 1;
        }
        return frames;
    }
    std::vector<std::string> lossTexts() {
        std::vector<std::string> texts;
        run_on_poll(service_, [&] {
            for (const auto& s : impl_->sent)
                if (s.type == 131) texts.push_back(s.bytes);
        });
        return texts;
    }

    // Without loss, every picture the engine renders is ffmpeg's, in order.
    void expectEveryFrameEqual(const std::string& clip) {
        const auto reference = readFrames(clipsDir() + "/" + clip + ".yuv");
        ASSERT_EQ(reference.size(), 50u);
        testing::CollectingRenderer renderer(kFourccI420);
        VideoRenderEngine engine;
        engine.setNetworkChannel(qc_);
        ASSERT_EQ(engine.start(&renderer), 0);
        const Sent sent = play(clip, engine, 0);
        EXPECT_GT(sent.packets, 50u);
        // A bound, not a pace: under ThreadSanitizer on a loaded machine the
        // last pictures can take well over ten seconds to come out.
        renderer.waitFor(reference.size(), 60);
        engine.stop();
        const auto shown = renderer.pictures();
        size_t unmatched = 0;
        const std::vector<size_t> frames = matchInOrder(shown, reference, &unmatched);
        EXPECT_EQ(unmatched, 0u);
        // Paced at the clip's rate, the presenter keeps up: every frame is shown.
        EXPECT_EQ(frames.size(), reference.size());
        for (const auto& p : shown) {
            EXPECT_EQ(p.width, 320);
            EXPECT_EQ(p.height, 240);
        }
    }

    std::shared_ptr<network::QCStubChannel> stub_;
    std::shared_ptr<qos::testing::RecordingImpl> impl_;
    std::shared_ptr<qos::QOSController> qc_;
};

TEST_F(GstInteropTest, WithoutLossEveryFrameEqualsFfmpegsDecode) { expectEveryFrameEqual("short"); }

// A peer whose encoder writes CABAC (High profile, as x264 does by default).
TEST_F(GstInteropTest, CabacFromAPeerEqualsFfmpegsDecode) { expectEveryFrameEqual("cabac"); }

TEST_F(GstInteropTest, WithLossDecodingResumesAtEachIdrAfterAskingForIt) {
    const auto reference = readFrames(clipsDir() + "/long.yuv");
    ASSERT_EQ(reference.size(), 125u);
    testing::CollectingRenderer renderer(kFourccI420);
    VideoRenderEngine engine;
    engine.setNetworkChannel(qc_);
    ASSERT_EQ(engine.start(&renderer), 0);
    const Sent sent = play("long", engine, 0.02);
    ASSERT_FALSE(sent.lost_frames.empty())
        << "the seeded loss dropped nothing out of " << sent.packets;
    // Let the presenter show what is queued, then stop.
    const size_t before = renderer.count();
    renderer.waitFor(before + 10, 2);
    engine.stop();

    size_t unmatched = 0;
    const std::vector<size_t> frames = matchInOrder(renderer.pictures(), reference, &unmatched);
    const std::set<size_t> shown(frames.begin(), frames.end());
    // Only a picture that lost a slice may differ from ffmpeg's (concealed);
    // the pictures after it are skipped until an IDR picture.
    const std::set<uint32_t> lost(sent.lost_frames.begin(), sent.lost_frames.end());
    EXPECT_LE(unmatched, lost.size());
    // After each loss the next IDR picture is shown (unless the clip ends or a
    // loss hit that IDR too).
    int resumed = 0;
    for (uint32_t f : lost) {
        const size_t idr = (f / kIdrInterval + 1) * kIdrInterval;
        if (idr >= reference.size() || lost.count(static_cast<uint32_t>(idr))) continue;
        EXPECT_TRUE(shown.count(idr))
            << "no IDR picture " << idr << " after the loss in frame " << f;
        ++resumed;
    }
    EXPECT_GT(resumed, 0);
    // The monitor asked the sender for IDRs, three copies a request.
    const std::vector<std::string> texts = lossTexts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts.size() % 3, 0u);
    EXPECT_EQ(texts[0].compare(0, 11, "PacketLoss "), 0);

    // The receive side's delay stages report.
    std::string report;
    pipeline::VideoDelayCalc::getInstance()->report(report);
    std::cout << "delay stages: " << report << " (" << sent.packets << " packets, " << lost.size()
              << " pictures hit, " << frames.size() << " shown equal, " << unmatched
              << " concealed)\n";
    EXPECT_NE(report.find("&dlyjbuf="), std::string::npos);
    EXPECT_NE(report.find("&dlydec="), std::string::npos);
    EXPECT_NE(report.find("&dlypresent="), std::string::npos);
}

}  // namespace
}  // namespace zindrok
