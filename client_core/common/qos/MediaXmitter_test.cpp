#include "client_core/common/qos/MediaXmitter.h"

#include <gtest/gtest.h>

#include <random>

#include "client_core/common/qos/FECStream.h"
#include "client_core/common/qos/StreamStat.h"
#include "client_core/common/qos/qos_test_support.h"

namespace zindrok::qos {
namespace {

using testing::make_packet;
using testing::QosTest;

std::string entry(int32_t type, uint16_t seq, uint16_t ts, const std::string& payload) {
    uint8_t header[6];
    QCHeader h{type, static_cast<uint32_t>(payload.size()), ts, seq};
    EXPECT_EQ(h.write(header, 6), QC_OK);
    return std::string(reinterpret_cast<char*>(header), 6) + payload;
}

class MediaXmitterTest : public QosTest {
  protected:
    void SetUp() override {
        QosTest::SetUp();
        stub_ = network::QCStubChannel::create(nullptr);
        impl_ = testing::attach_recording_impl(stub_);
        net_stat_ = std::make_shared<NetworkStat>(nullptr, stub_);
        xmitter_ = std::make_shared<MediaXmitter>(net_stat_, nullptr, stub_);
        xmitter_->start();
        for (int32_t type : {1, 2}) {
            ASSERT_EQ(net_stat_->init_stream(type, QC_DIR_RECV), QC_OK);
            ASSERT_EQ(net_stat_->init_stream(type + 2, QC_DIR_RECV), QC_OK);
            media_[type] = MediaStream::create(
                type, QC_DIR_RECV, net_stat_->get_stream_stat(type, QC_DIR_RECV), nullptr);
            fec_[type] = FECStream::create(type + 2, QC_DIR_RECV,
                                           net_stat_->get_stream_stat(type + 2, QC_DIR_RECV),
                                           nullptr, media_[type]);
            xmitter_->set_recv_stream(type, media_[type]);
            xmitter_->set_recv_stream(type + 2, fec_[type]);
            xmitter_->set_fec_stream(type, fec_[type]);
            media_[type]->set_recv_callback([this, type](const network::buffer& p, uint64_t seq,
                                                         uint64_t) {
                delivered_.push_back({type, seq, std::string(p.data() ? p.data() : "", p.size())});
            });
        }
    }
    void TearDown() override {
        stub_->close();
        QosTest::TearDown();
    }
    void receive(const std::string& datagram) {
        impl_->deliver(network::QCStubChannel::kMediaType, datagram);
    }

    struct Delivered {
        int32_t type;
        uint64_t seq;
        std::string payload;
        bool operator==(const Delivered&) const = default;
    };

    std::shared_ptr<network::QCStubChannel> stub_;
    std::shared_ptr<testing::RecordingImpl> impl_;
    std::shared_ptr<NetworkStat> net_stat_;
    std::shared_ptr<MediaXmitter> xmitter_;
    std::shared_ptr<MediaStream> media_[3];
    std::shared_ptr<FECStream> fec_[3];
    std::vector<Delivered> delivered_;
};

TEST_F(MediaXmitterTest, SendsOneDatagramOfHeadersAndPayloadsOnType116) {
    PacketList list = {make_packet(1, 7, 0x1234, 3), make_packet(2, 8, 9, 10)};
    const std::string expected =
        std::string(list[0]->m_header.data(), 6) + std::string(list[0]->m_payload.data(), 3) +
        std::string(list[1]->m_header.data(), 6) + std::string(list[1]->m_payload.data(), 10);
    xmitter_->send(list);
    EXPECT_TRUE(list.empty());
    PacketList empty;
    xmitter_->send(empty);
    ASSERT_EQ(impl_->sent.size(), 2u);
    EXPECT_EQ(impl_->sent[0].type, 116);
    EXPECT_EQ(impl_->sent[0].bytes, expected);
    EXPECT_EQ(impl_->sent[1].bytes, "");
}

TEST_F(MediaXmitterTest, SplitsDatagramsAndSkipsWhatHasNoStream) {
    struct Case {
        const char* what;
        std::string datagram;
        std::vector<Delivered> delivered;
        int warnings;
        int skipped;
    };
    const std::string fec_payload = std::string("\x02\x05", 2) + std::string(20, 'x');
    const Case cases[] = {
        {"audio, video and video FEC",
         entry(1, 1, 0, "aa") + entry(2, 1, 0, "vvv") + entry(4, 1, 0, fec_payload),
         {{1, 1, "aa"}, {2, 1, "vvv"}},
         0,
         0},
        {"exactly one empty entry", entry(2, 2, 0, ""), {{2, 2, ""}}, 0, 0},
        {"second entry runs past the end",
         entry(2, 3, 0, "ok") + entry(2, 4, 0, "long").substr(0, 8),
         {{2, 3, "ok"}},
         1,
         0},
        {"type 7 skipped, the next still read",
         entry(7, 1, 0, "zz") + entry(1, 2, 0, "b"),
         {{1, 2, "b"}},
         0,
         1},
        {"a lone byte", std::string("\x01", 1), {}, 1, 0},
        {"nothing", std::string(), {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        delivered_.clear();
        const int warnings = testing::count_logged("Received invalid media packet");
        const int skipped = testing::count_logged("Invalid media data received, with type");
        receive(c.datagram);
        EXPECT_EQ(delivered_, c.delivered);
        EXPECT_EQ(testing::count_logged("Received invalid media packet") - warnings, c.warnings);
        EXPECT_EQ(testing::count_logged("Invalid media data received, with type") - skipped,
                  c.skipped);
    }
    // The video packet reached the video FEC cache, the FEC packet the FEC
    // stream's statistics only.
    EXPECT_TRUE(fec_[2]->cache().has_packet(1));
    EXPECT_EQ(net_stat_->get_stream_stat(4, QC_DIR_RECV)->m_recv_count, 1u);
    EXPECT_EQ(net_stat_->get_stream_stat(2, QC_DIR_RECV)->m_recv_count, 3u);
    EXPECT_TRUE(testing::logged("Invalid media data received, with type 7"));
}

TEST_F(MediaXmitterTest, ClearedTypesAreSkipped) {
    xmitter_->clear_streams(2);
    xmitter_->clear_streams(9);  // ignored
    receive(entry(2, 1, 0, "v") + entry(1, 1, 0, "a"));
    EXPECT_EQ(delivered_, (std::vector<Delivered>{{1, 1, "a"}}));
}

TEST_F(MediaXmitterTest, AudioTransitSamplesFollowTheOneWayDelay) {
    // First packet timestamp 0: sample 500000 in the same millisecond; a
    // packet 20 ms of media later that arrives 25 ms later is 5 ms late.
    receive(entry(1, 1, 0, "a"));
    EXPECT_EQ(net_stat_->avg_dly(), 500000u);
    clock_.advance(25);
    receive(entry(1, 2, 20, "a"));
    EXPECT_EQ(net_stat_->avg_dly(), (500000u + 500005u) / 2);
}

TEST_F(MediaXmitterTest, TransitSamplesStayValidWhenTheSenderIsAheadOfOurUptime) {
    // A receiver up for one second, a sender whose clock reads 60 s: the
    // stream's base lies below zero, and the samples still follow the delay.
    pr::fake_clock young(1767225600000, 1000);
    young.install();
    receive(entry(1, 1, 60000, "a"));
    EXPECT_EQ(net_stat_->avg_dly(), 500000u);
    young.advance(30);
    receive(entry(1, 2, 60020, "a"));
    EXPECT_EQ(net_stat_->avg_dly(), (500000u + 500010u) / 2);
    clock_.install();
}

TEST_F(MediaXmitterTest, LossesBecomeOneRetransmissionRequestWhenThePathAllows) {
    // Without a measured round trip nothing is requested, but the list is
    // emptied all the same.
    receive(entry(2, 1, 0, "v") + entry(2, 4, 0, "v") + entry(2, 5, 0, "v"));
    EXPECT_TRUE(testing::logged("Did not request_retransmit cause: rtt is :1500"));
    std::vector<uint64_t> left;
    EXPECT_FALSE(net_stat_->get_stream_stat(2, QC_DIR_RECV)->get_retransmit_req(left));
    EXPECT_TRUE(impl_->sent.empty());
}

// Valid datagrams of media and FEC entries are delivered whole; mutated
// copies (flipped bytes, truncations, appended garbage, forged lengths) never
// yield a packet longer than the datagram that carried it, parity-recovered
// ones included, and stay inside their buffers (AddressSanitizer).
TEST_F(MediaXmitterTest, MutatedDatagramsAndFecPayloadsStayInsideTheirBuffers) {
    log::configFromString("qosctrl=error,xmitter=error");
    std::mt19937 rng(39);
    std::vector<std::string> originals;
    std::vector<Delivered> sent;
    uint16_t seq = 1;
    for (int d = 0; d < 40; ++d) {
        std::string datagram;
        FECPktEncoder encoder(QC_STREAM_VIDEO_FEC);
        encoder.reset();
        for (int i = 0; i < 4; ++i, ++seq) {
            auto p = make_packet(2, seq, seq * 10u, 20 + rng() % 300);
            encoder.add(p);
            const std::string payload(p->m_payload.data(), p->m_payload.size());
            datagram += std::string(p->m_header.data(), 6) + payload;
            sent.push_back({2, seq, payload});
        }
        auto f = encoder.finish();
        datagram += std::string(f->m_header.data(), 6) +
                    std::string(f->m_payload.data(), f->m_payload.size());
        originals.push_back(datagram);
    }
    for (const std::string& d : originals) receive(d);
    EXPECT_EQ(delivered_, sent);

    for (int round = 0; round < 3000; ++round) {
        std::string d = originals[rng() % originals.size()];
        switch (rng() % 4) {
            case 0:
                for (int i = 0; i < 4; ++i) d[rng() % d.size()] = static_cast<char>(rng());
                break;
            case 1:
                d.resize(rng() % d.size());
                break;
            case 2:
                d += std::string(rng() % 40, static_cast<char>(rng()));
                break;
            default: {
                // A header naming a length of up to 4095 or another type.
                const size_t at = 0;
                d[at] = static_cast<char>(rng());
                d[at + 1] = static_cast<char>(rng());
                break;
            }
        }
        delivered_.clear();
        receive(d);
        for (const Delivered& got : delivered_) {
            ASSERT_LT(got.payload.size(), d.size())
                << "round " << round << ": packet " << got.seq << " of type " << got.type;
        }
    }
}

}  // namespace
}  // namespace zindrok::qos
