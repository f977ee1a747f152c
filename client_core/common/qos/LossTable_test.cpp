// A video stream in fake time through the FEC stream, the transmitter and a
// dropper between two stubs: every group that lost exactly one media packet
// and kept its FEC packet is recovered, and no other. The expectation is
// worked out from what the dropper took, independently of the decoder.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>

#include "client_core/common/qos/FECStream.h"
#include "client_core/common/qos/MediaXmitter.h"
#include "client_core/common/qos/StreamStat.h"
#include "client_core/common/qos/qos_test_support.h"

namespace zindrok::qos {
namespace {

using testing::make_packet;

// Delivers what its peer's stub sends, unless the dropper takes it.
class LinkImpl : public network::QCChannelImplBase {
  public:
    using Dropper = std::function<bool(int32_t type, uint64_t seq)>;
    using QCChannelImplBase::QCChannelImplBase;

    void send_now(const network::buffers& packet, const send_completion&, uint8_t type) override {
        const std::string bytes = testing::flatten(packet);
        int32_t qc_type = 0;
        uint32_t length = 0;
        uint64_t seq = 0, ts = 0;
        if (parse_qc_header(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), qc_type,
                            length, seq, ts) == QC_OK &&
            dropper && dropper(qc_type, seq))
            return;
        if (auto p = peer.lock()) {
            auto it = p->handlers.find(type);
            if (it != p->handlers.end()) it->second(network::buffer(bytes.data(), bytes.size()));
        }
    }
    void register_receive(const receive_handler& handler, uint8_t type) override {
        handlers[type] = handler;
    }
    bool is_lower_end() override { return false; }

    std::weak_ptr<LinkImpl> peer;
    Dropper dropper;
    std::map<uint8_t, receive_handler> handlers;
};

struct Outcome {
    std::set<uint64_t> recovered;
    std::set<uint64_t> lost;  // media packets the dropper took
    std::set<uint64_t> expected;
};

// 10 batches of 12 packets (two per 20 ms cycle); every 100 ms of media time
// the FEC stream protects a batch with two interleaved FEC packets.
Outcome run(const LinkImpl::Dropper& drop) {
    auto sender_stub = network::QCStubChannel::create(nullptr);
    auto receiver_stub = network::QCStubChannel::create(nullptr);
    auto sender_link = std::make_shared<LinkImpl>(sender_stub, nullptr);
    auto receiver_link = std::make_shared<LinkImpl>(receiver_stub, nullptr);
    sender_stub->set_impl(sender_link);
    receiver_stub->set_impl(receiver_link);
    sender_link->peer = receiver_link;
    receiver_link->peer = sender_link;

    Outcome outcome;
    std::map<uint64_t, std::vector<uint64_t>> fec_lists;  // FEC seq -> protected
    std::set<uint64_t> fec_lost;
    sender_link->dropper = [&](int32_t type, uint64_t seq) {
        const bool dropped = drop(type, seq);
        if (dropped) (type == QC_STREAM_VIDEO ? outcome.lost : fec_lost).insert(seq);
        return dropped;
    };

    // Sending side.
    auto send_stat = StreamStat::create(2, QC_DIR_SEND, nullptr, nullptr);
    auto video = MediaStream::create(2, QC_DIR_SEND, send_stat, nullptr);
    auto fec = FECStream::create(4, QC_DIR_SEND, nullptr, nullptr, video);
    auto sender = std::make_shared<MediaXmitter>(nullptr, nullptr, sender_stub);

    // Receiving side.
    auto recv_stat = StreamStat::create(2, QC_DIR_RECV, nullptr, nullptr);
    auto recv_video = MediaStream::create(2, QC_DIR_RECV, recv_stat, nullptr);
    auto recv_fec = FECStream::create(4, QC_DIR_RECV, nullptr, nullptr, recv_video);
    auto receiver = std::make_shared<MediaXmitter>(nullptr, nullptr, receiver_stub);
    receiver->set_recv_stream(2, recv_video);
    receiver->set_recv_stream(4, recv_fec);
    receiver->set_fec_stream(2, recv_fec);
    receiver->start();
    std::set<uint64_t> delivered;
    recv_video->set_recv_callback([&](const network::buffer& payload, uint64_t seq, uint64_t) {
        const auto original = make_packet(2, seq, 0, 900 + seq % 50);
        EXPECT_EQ(std::string(payload.data(), payload.size()),
                  std::string(original->m_payload.data(), original->m_payload.size()))
            << seq;
        if (delivered.count(seq) != 0) return;
        delivered.insert(seq);
        if (outcome.lost.count(seq) != 0) outcome.recovered.insert(seq);
    });

    pr::fake_clock clock;
    clock.install();
    uint64_t seq = 0;
    for (int64_t t = 0; t <= 1180; t += 20) {
        for (int i = 0; i < 2; ++i) {
            ++seq;
            // Timestamps are media time in ms.
            const auto content = make_packet(2, seq, 0, 900 + seq % 50);
            video->enqueue(MediaPacket::create_from_buffer(2, content->m_payload, seq,
                                                           static_cast<uint64_t>(t), 0));
        }
        const uint64_t now = static_cast<uint64_t>(pr::steady_ms());
        PacketList media;
        int32_t taken = 0;
        video->get_packets_to_send(media, now, 100000, taken);
        fec->add_pending(media);
        PacketList parity;
        fec->get_packets_to_send(parity, now, 100000, taken);
        for (const auto& p : parity) {
            FECSeqList list;
            EXPECT_TRUE(list.read(reinterpret_cast<const uint8_t*>(p->m_payload.data()),
                                  p->m_payload.size()));
            fec_lists[p->m_seq] = list.seqs();
        }
        for (PacketList* list : {&media, &parity}) {
            for (const auto& p : *list) {
                PacketList one = {p};
                sender->send(one);
            }
        }
        clock.advance(20);
    }
    EXPECT_EQ(seq, 120u);
    EXPECT_EQ(fec_lists.size(), 20u);
    for (const auto& [fec_seq, protected_seqs] : fec_lists) {
        EXPECT_EQ(protected_seqs.size(), 6u);
        if (fec_lost.count(fec_seq) != 0) continue;
        std::vector<uint64_t> missing;
        for (uint64_t s : protected_seqs)
            if (outcome.lost.count(s) != 0) missing.push_back(s);
        if (missing.size() == 1) outcome.expected.insert(missing.front());
    }
    sender_stub->close();
    receiver_stub->close();
    return outcome;
}

TEST(LossTableTest, GroupsWithOneLossAndTheirParityAreRecoveredAndNoOthers) {
    struct Row {
        const char* what;
        std::function<bool(int32_t type, uint64_t seq)> drop;
        int recovered;    // -1: as the rule gives
        int unrecovered;  // -1: as the rule gives
    };
    auto media = [](std::set<uint64_t> seqs) {
        return [seqs](int32_t type, uint64_t seq) { return type == 2 && seqs.count(seq) != 0; };
    };
    std::mt19937 rng5(5), rng10(10);
    std::bernoulli_distribution five(0.05), ten(0.10);
    const std::vector<Row> rows = {
        {"no loss", media({}), 0, 0},
        {"isolated losses", media({5, 30, 61, 118}), 4, 0},
        {"burst of 2 = k: one per group", media({13, 14}), 2, 0},
        {"burst of 3: one group loses two", media({25, 26, 27}), 1, 2},
        {"burst of 6", media({49, 50, 51, 52, 53, 54}), 0, 6},
        {"lost FEC packet",
         [](int32_t type, uint64_t seq) {
             return (type == 2 && (seq == 40 || seq == 41)) || (type == 4 && seq == 8);
         },
         1, 1},
        {"5 % random loss", [&](int32_t, uint64_t) { return five(rng5); }, -1, -1},
        {"10 % random loss", [&](int32_t, uint64_t) { return ten(rng10); }, -1, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Outcome outcome = run(row.drop);
        EXPECT_EQ(outcome.recovered, outcome.expected);
        const int unrecovered = static_cast<int>(outcome.lost.size() - outcome.recovered.size());
        if (row.recovered >= 0) {
            EXPECT_EQ(static_cast<int>(outcome.recovered.size()), row.recovered);
        }
        if (row.unrecovered >= 0) {
            EXPECT_EQ(unrecovered, row.unrecovered);
        }
        if (row.recovered < 0) {
            EXPECT_GT(outcome.lost.size(), 0u);
            EXPECT_GT(outcome.recovered.size(), 0u);
        }
    }
}

}  // namespace
}  // namespace zindrok::qos
