#include "client_core/common/qos/FECStream.h"

#include <gtest/gtest.h>

#include "client_core/common/qos/StreamStat.h"
#include "client_core/common/qos/qos_test_support.h"

namespace zindrok::qos {
namespace {

using testing::make_packet;
using testing::QosTest;

class FECStreamTest : public QosTest {
  protected:
    std::shared_ptr<FECStream> sending_video_fec() {
        return FECStream::create(QC_STREAM_VIDEO_FEC, QC_DIR_SEND, nullptr, nullptr, nullptr);
    }
    // n video packets, the i-th with timestamp i * 10 and length `length`
    // (the last one `longest` when given).
    PacketList batch(uint64_t n, size_t length, size_t longest = 0) {
        PacketList list;
        for (uint64_t i = 0; i < n; ++i)
            list.push_back(make_packet(2, i + 1, i * 10, i + 1 == n && longest ? longest : length));
        return list;
    }
    std::vector<uint64_t> listed(const MediaPacket::ptr& fec) {
        FECSeqList list;
        EXPECT_TRUE(list.read(reinterpret_cast<const uint8_t*>(fec->m_payload.data()),
                              fec->m_payload.size()));
        return list.seqs();
    }
};

TEST_F(FECStreamTest, GroupRulesAndTheBudget) {
    struct Case {
        const char* what;
        uint64_t pending;
        size_t length;
        size_t longest;
        int64_t oldest_age;  // ms of media time
        int32_t budget;
        size_t made;  // FEC packets queued
        size_t sent;  // of them taken in the round
        size_t protected_by_first;
    };
    const Case cases[] = {
        {"9 pending, 120 ms, 3000 for 1200: max 2, count 1", 9, 800, 1200, 120, 3000, 1, 1, 9},
        {"4 pending, 50 ms: wait", 4, 800, 0, 50, 3000, 0, 0, 0},
        {"4 pending, 100 ms: one for all", 4, 800, 0, 100, 3000, 1, 1, 4},
        {"1 pending: too few", 1, 800, 0, 200, 3000, 0, 0, 0},
        {"12 pending, 1500 for 1400: k = 1", 12, 1000, 1400, 150, 1500, 1, 1, 12},
        {"10 pending, budget for 2: two groups of 5", 10, 500, 0, 150, 1100, 2, 2, 5},
        {"budget below the longest payload: nothing", 6, 1200, 0, 150, 1199, 0, 0, 0},
        {"-800: made by the group rule, none sent", 6, 1200, 0, 150, -800, 1, 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto stream = sending_video_fec();
        // The stream's clock starts at the first packet's timestamp.
        PacketList pending = batch(c.pending, c.length, c.longest);
        stream->add_pending(pending);
        EXPECT_EQ(pending.size(), c.pending);  // the caller's list stays
        clock_.advance(c.oldest_age);
        PacketList out;
        int32_t taken = 0;
        stream->get_packets_to_send(out, now(), c.budget, taken);
        EXPECT_EQ(stream->send_queue().size() + out.size(), c.made);
        EXPECT_EQ(out.size(), c.sent);
        EXPECT_EQ(stream->pending().empty(), c.made > 0);
        if (c.made > 0) {
            const MediaPacket::ptr first = out.empty() ? stream->send_queue().front() : out.front();
            EXPECT_EQ(first->m_type, QC_STREAM_VIDEO_FEC);
            EXPECT_EQ(listed(first).size(), c.protected_by_first);
            // Every FEC packet is as long as the longest protected payload
            // plus its list and the header parity.
            const auto list_length = static_cast<uint8_t>(first->m_payload.data()[0]);
            EXPECT_EQ(first->m_payload.size(), std::max(c.length, c.longest) + list_length + 6);
        }
    }
}

TEST_F(FECStreamTest, AWaitingPacketExpiresUnprotectedAfter400Ms) {
    auto stream = sending_video_fec();
    stream->add_pending(batch(1, 500));
    PacketList out;
    int32_t taken = 0;
    clock_.advance(400);
    stream->get_packets_to_send(out, now(), 100000, taken);
    EXPECT_EQ(stream->pending().size(), 1u);
    clock_.advance(1);
    stream->get_packets_to_send(out, now(), 100000, taken);
    EXPECT_TRUE(stream->pending().empty());
    EXPECT_TRUE(out.empty());
}

TEST_F(FECStreamTest, CoveredByFecReadsTheList) {
    auto stream = sending_video_fec();
    FECPktEncoder encoder(QC_STREAM_VIDEO_FEC);
    encoder.reset();
    for (uint64_t s : {40, 41, 42}) encoder.add(make_packet(2, s, 0));
    const MediaPacket::ptr fec = encoder.finish();
    EXPECT_TRUE(stream->covered_by_fec(make_packet(2, 41, 0), fec));
    EXPECT_FALSE(stream->covered_by_fec(make_packet(2, 43, 0), fec));
    EXPECT_FALSE(stream->covered_by_fec(nullptr, fec));
    EXPECT_FALSE(stream->covered_by_fec(make_packet(2, 41, 0), make_packet(4, 1, 0, 0)));
    auto media = MediaStream::create(2, QC_DIR_SEND, nullptr, nullptr);
    EXPECT_FALSE(media->covered_by_fec(make_packet(2, 41, 0), fec));
}

TEST_F(FECStreamTest, ReceivingSideRecoversIntoTheMediaStreamAndCountsOnlyFecPackets) {
    auto media_stat = StreamStat::create(2, QC_DIR_RECV, nullptr, nullptr);
    auto fec_stat = StreamStat::create(4, QC_DIR_RECV, nullptr, nullptr);
    auto media = MediaStream::create(2, QC_DIR_RECV, media_stat, nullptr);
    auto fec_stream = FECStream::create(4, QC_DIR_RECV, fec_stat, nullptr, media);
    std::vector<uint64_t> delivered;
    media->set_recv_callback([&](const network::buffer& payload, uint64_t seq, uint64_t) {
        delivered.push_back(seq);
        EXPECT_EQ(std::string(payload.data(), payload.size()),
                  std::string(make_packet(2, seq, 0)->m_payload.data(), 100));
    });
    FECPktEncoder encoder(QC_STREAM_VIDEO_FEC);
    encoder.reset();
    for (uint64_t s : {1, 2, 3}) encoder.add(make_packet(2, s, 0));
    const MediaPacket::ptr fec = encoder.finish();
    for (uint64_t s : {1, 3}) {
        auto p = make_packet(2, s, 0);
        media->on_recv_pkt(p, true);
        fec_stream->on_recv_pkt(p, true);
    }
    fec_stream->on_recv_pkt(fec, true);
    EXPECT_EQ(delivered, (std::vector<uint64_t>{1, 3, 2}));
    EXPECT_EQ(media_stat->m_recv_count, 2u);
    EXPECT_EQ(media_stat->m_recovered_count, 1u);
    EXPECT_EQ(fec_stat->m_recv_count, 1u);
    EXPECT_TRUE(testing::logged("recoverd 1 packet from FEC: 2"));
}

TEST_F(FECStreamTest, CreationOnlyForTheFecTypes) {
    for (int32_t type : {0, 1, 2, 5, 6})
        EXPECT_FALSE(FECStream::create(type, 0, nullptr, nullptr, nullptr)) << type;
    for (int32_t type : {3, 4}) EXPECT_TRUE(FECStream::create(type, 0, nullptr, nullptr, nullptr));
}

}  // namespace
}  // namespace zindrok::qos
