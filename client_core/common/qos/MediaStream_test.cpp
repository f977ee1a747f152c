#include "client_core/common/qos/MediaStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "client_core/common/qos/StreamStat.h"
#include "client_core/common/qos/qos_test_support.h"
#include "client_core/media/dynamic_cfg/DynamicCfg.h"

namespace zindrok::qos {
namespace {

std::vector<uint8_t> bytes_of(const network::buffer& b) {
    auto* p = reinterpret_cast<const uint8_t*>(b.data());
    return std::vector<uint8_t>(p, p + b.size());
}

TEST(QCHeaderTest, WritesLittleEndianWordsByHand) {
    // type 2, length 5, timestamp 0x1234, sequence 2
    uint8_t out[6] = {};
    QCHeader header{2, 5, 0x1234, 2};
    ASSERT_EQ(header.write(out, sizeof out), QC_OK);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6),
              (std::vector<uint8_t>{0x05, 0x20, 0x34, 0x12, 0x02, 0x00}));

    QCHeader back;
    ASSERT_EQ(back.read(out, sizeof out), QC_OK);
    EXPECT_EQ(back.type, 2);
    EXPECT_EQ(back.length, 5u);
    EXPECT_EQ(back.timestamp, 0x1234);
    EXPECT_EQ(back.sequence, 2);
}

TEST(QCHeaderTest, RefusesShortBuffersAndValuesThatDoNotFit) {
    uint8_t out[6] = {1, 2, 3, 4, 5, 6};
    const std::vector<uint8_t> untouched(out, out + 6);
    struct Case {
        const char* what;
        QCHeader header;
        size_t room;
    };
    const Case cases[] = {
        {"short output", {1, 10, 0, 0}, 5},
        {"length 4096", {1, 4096, 0, 0}, 6},
        {"type 16", {16, 10, 0, 0}, 6},
        {"negative type", {-1, 10, 0, 0}, 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.header.write(out, c.room), QC_ERROR) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(out, out + 6), untouched) << c.what;
    }
    QCHeader edge{15, 4095, 0xFFFF, 0xFFFF};
    ASSERT_EQ(edge.write(out, 6), QC_OK);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), std::vector<uint8_t>(6, 0xFF));

    QCHeader in;
    EXPECT_EQ(in.read(out, 5), QC_ERROR);
    EXPECT_EQ(in.read(nullptr, 0), QC_ERROR);
    int32_t type;
    uint32_t length;
    uint64_t seq, ts;
    EXPECT_EQ(parse_qc_header(out, 5, type, length, seq, ts), QC_ERROR);
    ASSERT_EQ(parse_qc_header(out, 6, type, length, seq, ts), QC_OK);
    EXPECT_EQ(type, 15);
    EXPECT_EQ(length, 4095u);
    EXPECT_EQ(seq, 0xFFFFu);
    EXPECT_EQ(ts, 0xFFFFu);
}

TEST(MediaPacketTest, CreateWritesTheLowBitsAndParseRebuildsThem) {
    const uint8_t rtp[12] = {0x80, 96, 0, 1, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 9};
    auto sent = MediaPacket::create(QC_STREAM_VIDEO, rtp, sizeof rtp, 0x10002, 0x51234,
                                    MediaPacket::kKeyFrameFlag);
    ASSERT_TRUE(sent);
    EXPECT_EQ(bytes_of(sent->m_header), (std::vector<uint8_t>{0x0C, 0x20, 0x34, 0x12, 0x02, 0x00}));
    EXPECT_EQ(sent->rtp_timestamp(), 0x12345678u);
    EXPECT_EQ(bytes_of(sent->m_payload), std::vector<uint8_t>(rtp, rtp + sizeof rtp));

    // The receiver gets back only the low 16 bits unless it extends them.
    auto plain = MediaPacket::parse(sent->m_payload, sent->m_header, {}, {}, 0);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->m_type, QC_STREAM_VIDEO);
    EXPECT_EQ(plain->m_seq, 2u);
    EXPECT_EQ(plain->m_timestamp, 0x1234u);
    EXPECT_EQ(plain->m_flags, 0);
    EXPECT_EQ(plain->m_payload.data(), sent->m_payload.data());  // shared, not copied

    auto extended = MediaPacket::parse(
        sent->m_payload, sent->m_header, [](uint64_t v) { return v + 0x10000; },
        [](uint64_t v) { return v + 0x50000; }, 0);
    ASSERT_TRUE(extended);
    EXPECT_EQ(extended->m_seq, 0x10002u);
    EXPECT_EQ(extended->m_timestamp, 0x51234u);
}

TEST(MediaPacketTest, RefusesWhatTheHeaderCannotCarry) {
    std::vector<uint8_t> big(4096, 7);
    EXPECT_FALSE(MediaPacket::create(QC_STREAM_VIDEO, big.data(), big.size(), 1, 1, 0));
    EXPECT_TRUE(MediaPacket::create(QC_STREAM_VIDEO, big.data(), 4095, 1, 1, 0));
    EXPECT_FALSE(MediaPacket::create(16, big.data(), 10, 1, 1, 0));

    network::buffer payload("abc", 3);
    network::buffer short_header("\x03\x10\x00\x00\x01", 5);
    EXPECT_FALSE(MediaPacket::parse(payload, short_header, {}, {}, 0));
    EXPECT_FALSE(MediaPacket::parse(payload, network::buffer(), {}, {}, 0));

    auto tiny = MediaPacket::create(QC_STREAM_AUDIO, "1234567", 7, 1, 1, 0);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->rtp_timestamp(), 0u);
}

TEST(MediaPacketTest, RandomHeadersParseWithoutReadingPastThem) {
    std::mt19937 rng(42);
    for (int i = 0; i < 2000; ++i) {
        size_t n = rng() % 9;
        std::string bytes(n, '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        network::buffer header(bytes.data(), bytes.size());
        auto packet = MediaPacket::parse(network::buffer(), header, {}, {}, 0);
        EXPECT_EQ(static_cast<bool>(packet), n >= 6);
        if (packet) {
            EXPECT_LE(packet->m_type, 15);
            EXPECT_LE(packet->m_seq, 0xFFFFu);
        }
    }
}

TEST(SeqUnwrapperTest, FollowsWrapsAndLateValues) {
    struct Case {
        const char* what;
        std::vector<uint64_t> in;
        std::vector<uint64_t> out;
        uint64_t last;
    };
    const Case cases[] = {
        {"wrap then a late value",
         {0, 20000, 40000, 60000, 5000, 65000},
         {0, 20000, 40000, 60000, 70536, 65000},
         5000},
        {"a jump back below the first epoch", {0, 1, 65535}, {0, 1, 65535}, 1},
        {"a jump forward of more than half", {100, 40000}, {100, 40000}, 100},
        {"two wraps",
         {0, 30000, 60000, 1000, 30000, 60000, 100},
         {0, 30000, 60000, 66536, 95536, 125536, 131172},
         100},
    };
    for (const Case& c : cases) {
        SeqUnwrapper unwrapper;
        std::vector<uint64_t> got;
        for (uint64_t v : c.in) got.push_back(unwrapper.unwrap(v));
        EXPECT_EQ(got, c.out) << c.what;
        EXPECT_EQ(unwrapper.last(), c.last) << c.what;
    }
}

// ---- the media stream ----

using testing::make_packet;
using testing::QosTest;

class MediaStreamTest : public QosTest {
  protected:
    std::shared_ptr<MediaStream> sending(int32_t type) {
        stat_ = StreamStat::create(type, QC_DIR_SEND, nullptr, nullptr);
        return MediaStream::create(type, QC_DIR_SEND, stat_, nullptr);
    }
    std::vector<uint64_t> take(MediaStream& stream, int32_t budget, int32_t* taken = nullptr) {
        PacketList out;
        int32_t bytes = 0;
        stream.get_packets_to_send(out, now(), budget, bytes);
        if (taken != nullptr) *taken = bytes;
        std::vector<uint64_t> seqs;
        for (const auto& p : out) seqs.push_back(p->m_seq);
        return seqs;
    }
    std::shared_ptr<StreamStat> stat_;
};

TEST_F(MediaStreamTest, CreationRefusesTheFecTypesAndTypesWithoutLimits) {
    for (int32_t type : {1, 2, 5})
        EXPECT_TRUE(MediaStream::create(type, 0, nullptr, nullptr)) << type;
    for (int32_t type : {-1, 0, 3, 4, 6, 15})
        EXPECT_FALSE(MediaStream::create(type, 1, nullptr, nullptr)) << type;
}

TEST_F(MediaStreamTest, AudioDropsOnlyOnceTheOldestHasWaited800Ms) {
    struct Case {
        int64_t age;  // of the oldest packet when the round runs
        std::vector<uint64_t> sent;
    };
    // Packets every 20 ms of media time from timestamp 0: 1 at 0 ... 41 at 800.
    const Case cases[] = {
        {799, {}},  // nothing dropped; the budget of 1 takes nothing either
        {800, {}},
    };
    for (const Case& c : cases) {
        auto stream = sending(QC_STREAM_AUDIO);
        const uint64_t start = now();
        for (uint64_t i = 0; i <= 40; ++i) stream->enqueue(make_packet(1, i + 1, i * 20, 50));
        clock_.advance(c.age);
        take(*stream, 1);
        // At 800 every packet older than 150 ms goes: timestamps below 650.
        const size_t kept = c.age < 800 ? 41 : 41 - 33;
        EXPECT_EQ(stream->send_queue().size(), kept) << c.age;
        EXPECT_EQ(stat_->m_drop_count, 41 - kept) << c.age;
        EXPECT_EQ(now() - start, static_cast<uint64_t>(c.age));
    }
}

TEST_F(MediaStreamTest, AudioFromASlowerClockIsSentOnAndTheEchoBaseFollowsIt) {
    // The source stamps a packet every 20 ms of its clock, which runs slower
    // than ours: one every 21 ms here. Each 20 ms round runs right after.
    // Once the lag passed 800 ms every packet used to be expired on arrival.
    auto stream = sending(QC_STREAM_AUDIO);
    const uint64_t packets = 3000;  // 63 s
    size_t sent = 0;
    for (uint64_t i = 0; i < packets; ++i) {
        stream->enqueue(make_packet(1, i + 1, i * 20, 60));
        sent += take(*stream, 10000).size();
        clock_.advance(21);
    }
    EXPECT_EQ(sent, packets);
    EXPECT_EQ(stat_->m_drop_count, 0u);
    // A round trip measured on the newest stamp counts from its sending, not
    // from where the source's clock has fallen behind to: the clock follows
    // once a window of the source's time, to the lag of that window's first
    // packet, so it is at most two windows' lag behind (a window of 20 ms
    // packets holds 50, each one more ms behind).
    const uint64_t window_lag = MediaStream::kAudioClockWindowMs / 20;
    EXPECT_LE(stat_->m_time_base + (packets - 1) * 20, now() - 21);
    EXPECT_GE(stat_->m_time_base + (packets - 1) * 20 + 2 * window_lag, now() - 21);
}

TEST_F(MediaStreamTest, AudioHandedOverLateForAWhileLeavesTheEchoBaseWhereItWas) {
    // 20 ms packets on time, except that from packet 10 on a busy thread
    // holds them for `late` ms and then hands over all that were due at once:
    // the base the round trips count from stays where the on-time packets
    // put it, so the round trips do not read short for the rest of the call.
    for (const uint64_t late : {1u, 60u, 400u, 900u}) {
        auto stream = sending(QC_STREAM_AUDIO);
        const uint64_t start = now();
        for (uint64_t i = 0; i < 150; ++i) {
            const uint64_t due = i * 20;
            const uint64_t handed = i < 10 ? due : std::max(due, 200 + late);
            clock_.advance(start + handed - now());
            stream->enqueue(make_packet(1, i + 1, due, 60));
            take(*stream, 10000);
        }
        EXPECT_EQ(stat_->m_time_base, start) << late;
    }
}

TEST_F(MediaStreamTest, BudgetTakesPacketsStrictlyBelowIt) {
    auto stream = sending(QC_STREAM_VIDEO);
    for (uint64_t i = 1; i <= 3; ++i) stream->enqueue(make_packet(2, i, 0, 1500));
    int32_t taken = -1;
    EXPECT_TRUE(take(*stream, 1500, &taken).empty());
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(take(*stream, 3001, &taken), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(taken, 3000);
    EXPECT_EQ(stat_->m_sent_count, 2u);
    // A negative budget takes nothing.
    EXPECT_TRUE(take(*stream, -800).empty());
}

TEST_F(MediaStreamTest, SendAudioAnywaySendsEveryQueuedAudioPacket) {
    init::DynamicCfg::init();
    init::DynamicCfg::getInstance()->set_cfg_attr("send_audio_anyway", "1",
                                                  init::DynamicCfg::kDynamic);
    auto audio = sending(QC_STREAM_AUDIO);
    auto video = sending(QC_STREAM_VIDEO);
    for (uint64_t i = 1; i <= 20; ++i) {
        audio->enqueue(make_packet(1, i, i, 1000));
        video->enqueue(make_packet(2, i, i, 1000));
    }
    EXPECT_EQ(take(*audio, 0).size(), 20u);
    EXPECT_EQ(take(*video, 0).size(), 0u);
    init::DynamicCfg::shutdown();
}

// The flag is read from its leading number; a text that does not begin with
// one, or a number past 32 bits, is refused.
TEST_F(MediaStreamTest, ASendAudioAnywayIsReadFromItsLeadingNumber) {
    init::DynamicCfg::init();
    struct Case {
        const char* text;
        bool anyway, refused;
    };
    const Case cases[] = {{"99999999999", false, true},
                          {"yes", false, true},
                          {"1 ", true, false},
                          {" +1", true, false},
                          {"0x1", false, false}};
    for (const auto& [text, anyway, refused] : cases) {
        SCOPED_TRACE(text);
        init::DynamicCfg::getInstance()->set_cfg_attr("send_audio_anyway", text,
                                                      init::DynamicCfg::kDynamic);
        auto audio = sending(QC_STREAM_AUDIO);
        for (uint64_t i = 1; i <= 5; ++i) audio->enqueue(make_packet(1, i, i, 1000));
        EXPECT_EQ(take(*audio, 0).size(), anyway ? 5u : 0u);
        EXPECT_EQ(testing::logged(std::string("setting send_audio_anyway: \"") + text + "\""),
                  refused);
    }
    init::DynamicCfg::shutdown();
}

TEST_F(MediaStreamTest, VideoDropsToTheNextKeyFrameWithOneNotification) {
    auto stream = sending(QC_STREAM_VIDEO);
    std::vector<uint64_t> notified;
    stream->set_frame_drop_callback([&](uint64_t pts) { notified.push_back(pts); });
    // Frames of three packets every 100 ms of media time; frame 5 is a key
    // frame. Packet seq s belongs to frame (s - 1) / 3.
    for (uint64_t s = 1; s <= 24; ++s) {
        const uint64_t frame = (s - 1) / 3;
        stream->enqueue(make_packet(2, s, frame * 100, 200,
                                    frame == 5 ? MediaPacket::kKeyFrameFlag : 0,
                                    static_cast<uint32_t>(9000 * frame + 7)));
    }
    // The oldest (timestamp 0) is 400 ms old: drop mode starts and runs
    // through frames 0 to 4 up to the key frame.
    clock_.advance(400);
    EXPECT_EQ(take(*stream, 100000).front(), 16u);
    EXPECT_EQ(stat_->m_drop_count, 15u);
    EXPECT_EQ(notified, (std::vector<uint64_t>{7}));
    // Drop mode ended: the next rounds send normally.
    stream->enqueue(make_packet(2, 25, 800, 200, 0, 1));
    EXPECT_EQ(take(*stream, 100000), (std::vector<uint64_t>{25}));
    EXPECT_EQ(notified.size(), 1u);
}

TEST_F(MediaStreamTest, DroppedKeyFramesEachNotifyOnce) {
    auto stream = sending(QC_STREAM_VIDEO);
    std::vector<uint64_t> notified;
    stream->set_frame_drop_callback([&](uint64_t pts) { notified.push_back(pts); });
    // Two key frames (two packets each) old enough to be dropped by age.
    stream->enqueue(make_packet(2, 1, 0, 100, MediaPacket::kKeyFrameFlag, 100));
    stream->enqueue(make_packet(2, 2, 0, 100, MediaPacket::kKeyFrameFlag, 100));
    stream->enqueue(make_packet(2, 3, 10, 100, MediaPacket::kKeyFrameFlag, 200));
    stream->enqueue(make_packet(2, 4, 10, 100, MediaPacket::kKeyFrameFlag, 200));
    stream->enqueue(make_packet(2, 5, 600, 100, 0, 300));
    clock_.advance(1000);
    take(*stream, 0);
    EXPECT_EQ(notified, (std::vector<uint64_t>{100, 200}));
}

TEST_F(MediaStreamTest, SentHistoryKeeps128AndAKeyFrameEmptiesIt) {
    auto stream = sending(QC_STREAM_VIDEO);
    for (uint64_t s = 1; s <= 129; ++s) stream->enqueue(make_packet(2, s, 0, 10));
    take(*stream, 1000000);
    EXPECT_EQ(stream->sent_history_size(), 128u);
    EXPECT_FALSE(stream->get_sent_packet(1));
    EXPECT_TRUE(stream->get_sent_packet(2));
    EXPECT_TRUE(stream->get_sent_packet(129));
    stream->enqueue(make_packet(2, 130, 0, 10, MediaPacket::kKeyFrameFlag));
    EXPECT_EQ(stream->sent_history_size(), 0u);
    EXPECT_FALSE(stream->get_sent_packet(129));
}

TEST_F(MediaStreamTest, PausedReceivingStreamCountsButDoesNotDeliver) {
    auto stat = StreamStat::create(2, QC_DIR_RECV, nullptr, nullptr);
    auto stream = MediaStream::create(2, QC_DIR_RECV, stat, nullptr);
    std::vector<uint64_t> delivered;
    stream->set_recv_callback(
        [&](const network::buffer&, uint64_t seq, uint64_t) { delivered.push_back(seq); });
    stream->on_recv_pkt(make_packet(2, 1, 0), true);
    stream->pause();
    stream->on_recv_pkt(make_packet(2, 2, 0), true);
    stream->on_recv_pkt(make_packet(2, 3, 0), false);  // recovered
    stream->resume();
    stream->on_recv_pkt(make_packet(2, 4, 0), true);
    EXPECT_EQ(delivered, (std::vector<uint64_t>{1, 4}));
    EXPECT_EQ(stat->m_recv_count, 3u);
    EXPECT_EQ(stat->m_recovered_count, 1u);
    EXPECT_TRUE(testing::logged("recoverd 1 packet from FEC: 3"));
}

TEST_F(MediaStreamTest, ReceivingClockFollowsTheSenderWhateverTheLocalUptime) {
    // The sender's timestamps are far above this machine's uptime: the base
    // goes below zero instead of wrapping, and the clock keeps running.
    for (uint64_t first_ts : {uint64_t{0}, uint64_t{5000}, uint64_t{40000000}}) {
        auto stream = MediaStream::create(1, QC_DIR_RECV, nullptr, nullptr);
        stream->on_recv_pkt(make_packet(1, 1, first_ts), true);
        EXPECT_EQ(stream->elapsed(now()), static_cast<int64_t>(first_ts) + 500000) << first_ts;
        clock_.advance(20);
        EXPECT_EQ(stream->elapsed(now()), static_cast<int64_t>(first_ts) + 500020) << first_ts;
    }
}

TEST_F(MediaStreamTest, StopReleasesQueueAndCallbacks) {
    auto stream = sending(QC_STREAM_VIDEO);
    int calls = 0;
    stream->set_frame_drop_callback([&](uint64_t) { ++calls; });
    stream->enqueue(make_packet(2, 1, 0));
    stream->stop();
    EXPECT_FALSE(stream->active());
    EXPECT_TRUE(stream->send_queue().empty());
    EXPECT_FALSE(stream->stream_stat());
    stream->enqueue(make_packet(2, 2, 0));
    clock_.advance(1000);
    take(*stream, 0);
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace zindrok::qos
