// x264 Baseline clips cut into RTP by our packetiser and sent over UDP to
// GStreamer's H.264 depayloader and libav decoder decode to the same I420
// pictures as ffmpeg decoding the clip itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client_core/media/mformat/nal_unit.h"
#include "client_core/media/mformat/rtp_packetizer.h"
#include "tests/codec_oracle/oracle_util.h"

namespace {

using codec_oracle::Bytes;

bool portListening(uint16_t port) {
    std::ifstream udp("/proc/net/udp");
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", port);
    std::string line;
    while (std::getline(udp, line)) {
        if (line.find(std::string("0100007F") + hex) != std::string::npos) return true;
    }
    return false;
}

// A loopback UDP socket; port() is its bound port.
class UdpSocket {
  public:
    UdpSocket() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~UdpSocket() { close(fd_); }
    uint16_t port() const { return port_; }
    bool sendTo(uint16_t port, const std::vector<uint8_t>& bytes) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                      sizeof to) == static_cast<ssize_t>(bytes.size());
    }

  private:
    int fd_;
    uint16_t port_ = 0;
};

pid_t spawnGst(const std::string& pipeline) {
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", ("exec gst-launch-1.0 -q -e " + pipeline).c_str(), nullptr);
        _exit(127);
    }
    return pid;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class RtpInteropTest : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(RtpInteropTest, GstreamerDecodesOurPacketsAsFfmpegDecodesTheClip) {
    const int width = GetParam().first;
    const int height = GetParam().second;
    constexpr int kPictures = 30;
    codec_oracle::TempDir dir;
    const std::string source = dir.file("source.y4m"), clip = dir.file("clip.264");
    ASSERT_TRUE(codec_oracle::make_source(source, width, height, kPictures))
        << "ffmpeg must be installed";
    ASSERT_TRUE(
        codec_oracle::x264_encode(source, clip, "--profile baseline --keyint 15 --bitrate 450"))
        << "x264 must be installed";
    const std::string reference = dir.file("reference.yuv");
    ASSERT_TRUE(codec_oracle::run("ffmpeg -nostdin -loglevel error -i '" + clip +
                                  "' -f rawvideo -pix_fmt yuv420p -y '" + reference + "'"));
    const std::vector<Bytes> units =
        codec_oracle::split_annexb_reference(codec_oracle::read_file(clip));
    ASSERT_FALSE(units.empty());

    UdpSocket socket;
    const uint16_t port = [] {
        UdpSocket probe;
        return probe.port();
    }();
    const std::string decoded = dir.file("decoded.yuv");
    const pid_t gst = spawnGst(
        "udpsrc address=127.0.0.1 port=" + std::to_string(port) +
        " buffer-size=8000000 caps='application/x-rtp,media=(string)video,clock-rate=(int)90000,"
        "encoding-name=(string)H264,payload=(int)96' ! rtph264depay ! "
        // The parser splits the units into pictures again for the decoder.
        "video/x-h264,stream-format=byte-stream,alignment=nal ! h264parse ! avdec_h264 "
        "max-threads=1 ! "
        "video/x-raw,format=I420 ! filesink buffer-mode=unbuffered location=" +
        decoded);
    ASSERT_GT(gst, 0);
    ASSERT_TRUE(waitUntil([&] { return portListening(port); }, std::chrono::seconds(20)))
        << "gst-launch-1.0 did not start (gstreamer1.0-libav must be installed)";

    // One picture every 66 ms; parameter sets go with the picture after them.
    zindrok::mformat::RTPPacketizer packetizer;
    packetizer.setSsrc(41);
    uint32_t ms = 1000;
    size_t packets = 0;
    for (const Bytes& unit : units) {
        const zindrok::mformat::RTPPacketizer::Packet* out = nullptr;
        const uint8_t type = zindrok::mformat::nalType(unit[0]);
        const bool slice = type == 1 || type == 5;
        const int count = packetizer.convert(unit.data(), unit.size(), ms, slice, &out);
        ASSERT_GT(count, 0);
        for (int i = 0; i < count; ++i) {
            std::vector<uint8_t> datagram(out[i].rtpHeader,
                                          out[i].rtpHeader + out[i].rtpHeaderLength);
            datagram.insert(datagram.end(), out[i].payloadHeader,
                            out[i].payloadHeader + out[i].payloadHeaderLength);
            datagram.insert(datagram.end(), out[i].payload, out[i].payload + out[i].payloadLength);
            ASSERT_TRUE(socket.sendTo(port, datagram));
            // Spare the receiver a burst.
            if (++packets % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (slice) ms += 66;
    }
    // The last picture ends with the stream, when the pipeline is ended.
    const uintmax_t allButLast =
        std::filesystem::file_size(reference) - static_cast<uintmax_t>(width * height * 3 / 2);
    waitUntil(
        [&] {
            return std::filesystem::exists(decoded) &&
                   std::filesystem::file_size(decoded) >= allButLast;
        },
        std::chrono::seconds(20));
    kill(gst, SIGINT);
    int status = 0;
    waitpid(gst, &status, 0);
    const Bytes want = codec_oracle::read_file(reference);
    const Bytes got = codec_oracle::read_file(decoded);
    ASSERT_EQ(want.size(), static_cast<size_t>(width * height * 3 / 2 * kPictures));
    const size_t common = std::min(got.size(), want.size());
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + common, want.begin()))
        << "decoded pictures differ";
    ASSERT_EQ(got.size(), want.size());
}

INSTANTIATE_TEST_SUITE_P(Sizes, RtpInteropTest,
                         ::testing::Values(std::make_pair(320, 240), std::make_pair(640, 480)));

}  // namespace
