#include "client_core/media/jitterbuf/rtp_depacketizer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client_core/common/network/test_support.h"
#include "client_core/common/qos/QOSController.h"
#include "client_core/common/qos/qos_test_support.h"
#include "client_core/media/jitterbuf/rtp_test_packets.h"
#include "client_core/media/mformat/h264_dump.h"

namespace zindrok {
namespace {

using network::testing::run_on_poll;
using testing::fuA;
using testing::nalUnit;
using testing::rtpPacket;
using Bytes = std::vector<uint8_t>;

// Lines of earlier tests in the same process are not counted.
size_t g_linesBefore = 0;

int countLogged(const std::string& part) {
    int n = 0;
    const std::vector<std::string> lines = network::testing::log_lines();
    for (size_t i = g_linesBefore; i < lines.size(); ++i)
        n += lines[i].find(part) != std::string::npos;
    return n;
}

class DepacketizerTest : public network::testing::FakeClockNetworkTest {
  protected:
    void SetUp() override {
        FakeClockNetworkTest::SetUp();
        g_linesBefore = network::testing::log_lines().size();
        log::configFromString("RTPDepacketizer=trace,force_idr=trace");
        stub_ = network::QCStubChannel::create(service_);
        impl_ = qos::testing::attach_recording_impl(stub_);
        qc_ = qos::QOSController::create(service_, stub_);
        depack_.setOutput([this](uint32_t ts, size_t length, const uint8_t* data) {
            units_.emplace_back(data, data + length);
            timestamps_.push_back(ts);
            return 0;
        });
        depack_.lossMonitor().setFrontEnd(qc_);
        depack_.start();
    }
    void TearDown() override {
        depack_.stop();
        qc_.reset();
        stub_->close();
        FakeClockNetworkTest::TearDown();
    }
    int add(uint16_t seq, uint32_t ts, const Bytes& payload, uint32_t ssrc = 41) {
        return depack_.addRTPPacket(rtpPacket(seq, ts, payload, ssrc));
    }
    // SPS, PPS and IDR as three packets from `seq` on.
    void sendKeyFrame(uint16_t seq, uint32_t ts) {
        add(seq, ts, nalUnit(7, 6));
        add(static_cast<uint16_t>(seq + 1), ts, nalUnit(8, 4));
        add(static_cast<uint16_t>(seq + 2), ts, nalUnit(5, 10));
    }
    std::vector<std::string> lossTexts() {
        std::vector<std::string> texts;
        run_on_poll(service_, [&] {
            for (const auto& s : impl_->sent)
                if (s.type == 131) texts.push_back(s.bytes);
        });
        return texts;
    }

    std::shared_ptr<network::QCStubChannel> stub_;
    std::shared_ptr<qos::testing::RecordingImpl> impl_;
    std::shared_ptr<qos::QOSController> qc_;
    RTPDepacketizer depack_;
    std::vector<Bytes> units_;
    std::vector<uint32_t> timestamps_;
};

Bytes annexB(std::initializer_list<Bytes> units) {
    Bytes out;
    for (const Bytes& u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

TEST_F(DepacketizerTest,
       ParameterSetsTravelWithTheIdrInOneByteStreamBufferOrBareWithoutStartCodes) {
    sendKeyFrame(1, 9000);
    ASSERT_EQ(units_.size(), 1u);
    EXPECT_EQ(units_[0], annexB({nalUnit(7, 6), nalUnit(8, 4), nalUnit(5, 10)}));
    EXPECT_EQ(timestamps_[0], 9000u);

    units_.clear();
    depack_.setAnnexB(false);
    sendKeyFrame(4, 12000);
    ASSERT_EQ(units_.size(), 3u);
    EXPECT_EQ(units_[0], nalUnit(7, 6));
    EXPECT_EQ(units_[1], nalUnit(8, 4));
    EXPECT_EQ(units_[2], nalUnit(5, 10));
}

TEST_F(DepacketizerTest, FragmentsAssembleAndALostMiddleFragmentDiscardsTheWholeUnit) {
    depack_.setAnnexB(false);
    sendKeyFrame(1, 3000);
    units_.clear();
    const Bytes a(5, 0x11), b(5, 0x22), c(5, 0x33);
    // Complete: start, middle, end.
    add(4, 6000, fuA(1, true, false, a));
    add(5, 6000, fuA(1, false, false, b));
    add(6, 6000, fuA(1, false, true, c));
    ASSERT_EQ(units_.size(), 1u);
    Bytes whole{0x61};
    whole.insert(whole.end(), a.begin(), a.end());
    whole.insert(whole.end(), b.begin(), b.end());
    whole.insert(whole.end(), c.begin(), c.end());
    EXPECT_EQ(units_[0], whole);
    // A start and end fragment in one packet is a whole unit and closes it.
    add(7, 9000, fuA(1, true, true, a));
    ASSERT_EQ(units_.size(), 2u);
    add(8, 9000, fuA(1, true, false, b));
    EXPECT_EQ(countLogged("broken sequence: start #8 without prior stop"), 0);
    add(9, 9000, fuA(1, false, true, c));
    ASSERT_EQ(units_.size(), 3u);
}

TEST_F(DepacketizerTest, ALostMiddleFragmentDiscardsItsUnitAndTheNextStartAssembles) {
    depack_.setAnnexB(false);
    sendKeyFrame(1, 3000);
    units_.clear();
    // Fragments of one unit, #5 lost. The monitor sees the gap too, so the
    // next unit is an IDR (delivered in loss mode).
    add(4, 6000, fuA(1, true, false, Bytes(4, 1)));
    add(6, 6000, fuA(1, false, true, Bytes(4, 3)));
    EXPECT_TRUE(units_.empty());
    add(7, 9000, fuA(5, true, false, Bytes(4, 4)));
    add(8, 9000, fuA(5, false, true, Bytes(4, 5)));
    ASSERT_EQ(units_.size(), 1u);
    EXPECT_EQ(units_[0].size(), 9u);
    EXPECT_EQ(units_[0][0], 0x65);
}

TEST_F(DepacketizerTest, NothingBeforeTheFirstSpsAndAgainAfterResume) {
    add(1, 100, nalUnit(1));
    add(2, 100, nalUnit(5));
    EXPECT_TRUE(units_.empty());
    EXPECT_EQ(countLogged("since we haven't got SPS yet"), 2);
    sendKeyFrame(3, 200);
    EXPECT_EQ(units_.size(), 1u);
    depack_.pause();
    add(6, 300, nalUnit(1));
    EXPECT_EQ(countLogged("Pause: skipping"), 1);
    depack_.resume();
    // Paused packets never reach the loss monitor: #7 shows it a gap, so only
    // an IDR passes, and it waits for an SPS.
    add(7, 400, nalUnit(5));
    EXPECT_EQ(units_.size(), 1u);
    EXPECT_EQ(countLogged("since we haven't got SPS yet"), 3);
}

TEST_F(DepacketizerTest, AGapAsksForAnIdrThreeTimesAndAgainAfter400MsWithoutOne) {
    depack_.setAnnexB(false);
    sendKeyFrame(1, 3000);
    const size_t before = lossTexts().size();  // the first-IDR wait may have asked already
    add(4, 6000, nalUnit(1));
    add(6, 9000, nalUnit(1));  // #5 lost
    std::vector<std::string> texts = lossTexts();
    ASSERT_EQ(texts.size(), before + 3);
    const std::string& text = texts.back();
    EXPECT_EQ(text.back(), '\0');
    unsigned seq = 0, pts = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "PacketLoss %u %u", &seq, &pts), 2);
    EXPECT_EQ(pts, 9000u);
    EXPECT_EQ(texts[texts.size() - 2], text);
    // Slices are skipped until an IDR; the request repeats after 400 ms.
    const size_t units = units_.size();
    add(7, 12000, nalUnit(1));
    EXPECT_EQ(units_.size(), units);
    clock_->advance(401);
    add(8, 15000, nalUnit(1));
    texts = lossTexts();
    ASSERT_EQ(texts.size(), before + 6);
    unsigned seq2 = 0;
    ASSERT_EQ(std::sscanf(texts.back().c_str(), "PacketLoss %u %u", &seq2, &pts), 2);
    EXPECT_EQ(seq2, seq + 1);
    EXPECT_EQ(pts, 15000u);
    // An IDR ends the loss mode; slices flow again.
    add(9, 18000, nalUnit(5));
    add(10, 21000, nalUnit(1));
    EXPECT_EQ(units_.size(), units + 2);
    EXPECT_EQ(countLogged("PacketLoss mode is OFF"), 1);
}

TEST_F(DepacketizerTest, TheFirstIdrIsAskedForAfter20MsAndTheWrapIsNoGap) {
    add(65534, 100, nalUnit(7, 6));
    EXPECT_TRUE(lossTexts().empty());
    clock_->advance(21);
    add(65535, 100, nalUnit(8, 4));
    EXPECT_EQ(lossTexts().size(), 3u);
    add(0, 100, nalUnit(5, 10));  // first IDR
    add(1, 200, nalUnit(1));
    EXPECT_EQ(lossTexts().size(), 3u);
    EXPECT_EQ(countLogged("PacketLoss mode is ON"), 0);
}

TEST_F(DepacketizerTest, WithoutAFrontEndTheRequestIsSkippedWithItsErrorLine) {
    depack_.lossMonitor().setFrontEnd(nullptr);
    add(1, 100, nalUnit(7));
    clock_->advance(21);
    add(2, 100, nalUnit(8));
    EXPECT_EQ(countLogged("requestIDR(100): no channel, skipping this request"), 1);
}

TEST_F(DepacketizerTest, AChannelNotifyFiresOnceForItsSsrcOrAtStop) {
    int fired = 0;
    int channels = 0;
    depack_.setNewChannelFunction([&] { return ++channels, 0; });
    depack_.setChannelNotifyCallback([&] { ++fired; }, 77);
    add(1, 100, nalUnit(1), 41);
    EXPECT_EQ(fired, 0);
    add(2, 100, nalUnit(1), 77);
    add(3, 100, nalUnit(1), 77);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(channels, 2);  // 0 → 41 → 77
    depack_.setChannelNotifyCallback([&] { ++fired; }, 99);
    depack_.stop();
    EXPECT_EQ(fired, 2);
    depack_.stop();
    EXPECT_EQ(fired, 2);
}

TEST_F(DepacketizerTest, AnAccessUnitBeyond524288BytesIsRefused) {
    depack_.setAnnexB(false);
    sendKeyFrame(1, 100);
    const Bytes body(1300, 0x5A);
    uint16_t seq = 4;
    int result = add(seq++, 200, fuA(1, true, false, body));
    size_t appended = 1 + body.size();
    while (result == 0 && appended + body.size() <= RTPDepacketizer::kMaxCapacity) {
        result = add(seq++, 200, fuA(1, false, false, body));
        appended += body.size();
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(add(seq++, 200, fuA(1, false, false, body)), 1);
    EXPECT_EQ(countLogged("append: required buffer size"), 1);
    EXPECT_EQ(countLogged("exceeds the limit 524288"), 1);
    // The rest of that unit is discarded; the next unit assembles.
    EXPECT_EQ(add(seq++, 200, fuA(1, false, true, body)), 0);
    const size_t units = units_.size();
    add(seq++, 300, fuA(1, true, false, body));
    add(seq++, 300, fuA(1, false, true, body));
    EXPECT_EQ(units_.size(), units + 1);
}

TEST_F(DepacketizerTest, PacketsWithoutANalUnitAreDroppedBeforeTheirPayloadIsRead) {
    sendKeyFrame(1, 100);
    const size_t units = units_.size();
    // A bare header, a header whose CSRC count reaches past the packet, and an
    // FU-A indicator without its FU header.
    EXPECT_EQ(depack_.addRTPPacket(rtpPacket(4, 200, {})), 0);
    network::buffer csrc = rtpPacket(5, 200, Bytes(4, 0x61));
    csrc.data()[0] = static_cast<char>(0x81);
    EXPECT_EQ(depack_.addRTPPacket(csrc), 0);
    EXPECT_EQ(add(6, 200, Bytes{0x7C}), 0);
    EXPECT_EQ(add(7, 200, Bytes{0x7C, 0x81}), 0);
    EXPECT_EQ(units_.size(), units);
    EXPECT_EQ(countLogged("carries no NAL unit"), 4);
}

}  // namespace
}  // namespace zindrok

namespace zindrok {
namespace {

TEST_F(DepacketizerTest, TheInputDumpIsAByteStreamEvenOfBareUnits) {
    depack_.stop();
    log::configFromString("h264InDump=trace");
    depack_.setAnnexB(false);
    depack_.lossMonitor().setFrontEnd(qc_);
    depack_.start();
    sendKeyFrame(1, 100);
    depack_.stop();
    std::ifstream in(mformat::kDecoderInputDumpPath, std::ios::binary);
    ASSERT_TRUE(in) << "no dump at " << mformat::kDecoderInputDumpPath;
    const Bytes dumped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(dumped, annexB({nalUnit(7, 6), nalUnit(8, 4), nalUnit(5, 10)}));
    depack_.start();  // TearDown stops it again
}

}  // namespace
}  // namespace zindrok
