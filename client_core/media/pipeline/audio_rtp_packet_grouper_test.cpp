#include "client_core/media/pipeline/audio_rtp_packet_grouper.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zindrok::packet_grouper {
namespace {

std::vector<uint8_t> rtp(uint16_t seq, uint32_t ts, uint32_t ssrc, size_t payload,
                         uint8_t byte1 = 97, uint8_t fill = 0) {
    std::vector<uint8_t> p(12 + payload);
    p[0] = 0x80;
    p[1] = byte1;
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq);
    for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    for (size_t i = 0; i < payload; ++i) p[12 + i] = static_cast<uint8_t>(fill + i);
    return p;
}

uint32_t ts_of(const std::vector<uint8_t>& p) {
    return (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7];
}

struct Sent {
    std::vector<std::vector<uint8_t>> datagrams;
};

// Feeds the packets; collects every datagram.
Sent feed(PacketGrouper& g, const std::vector<std::vector<uint8_t>>& packets) {
    Sent sent;
    for (const auto& p : packets) {
        GroupedDatagram d = g.group_packets(p.data(), p.size());
        if (d.size) sent.datagrams.emplace_back(d.data, d.data + d.size);
    }
    return sent;
}

struct GroupCase {
    const char* name;
    std::vector<uint32_t> timestamps;       // of one SSRC, consecutive sequence numbers
    std::vector<int> sent_after;            // index of the packet whose call returned a datagram
    std::vector<std::vector<int>> offsets;  // table offsets of each datagram
};

TEST(PacketGrouper, GroupsByTimestampDistance) {
    const uint32_t wrap = 0xFFFFFFFFu - 319;  // 320 ticks before the wrap
    const GroupCase cases[] = {
        {"five at 8 kHz", {1000, 1160, 1320, 1480, 1640}, {4}, {{0, 1, 2, 3, 4}}},
        {"five at 16 kHz", {1000, 1320, 1640, 1960, 2280}, {4}, {{0, 2, 4, 6, 8}}},
        {"gap of 20000 joins and sends", {1000, 21000}, {1}, {{0, 125}}},
        {"gap of 32000 joins, 16001 sends", {1000, 33000}, {1}, {{0, 200}}},
        {"gap of 16000 waits", {1000, 17000}, {}, {}},
        {"40960 holds and sends the old group", {1000, 41960, 42120}, {1}, {{0}}},
        {"40880 would not fit the offset", {1000, 41880}, {1}, {{0}}},
        // Dropped, it leaves a gap in the numbers: the next packet begins a group.
        {"early packet dropped", {1000, 840, 1160, 1320, 1480, 1640}, {2}, {{0}}},
        {"wrap across 2^32",
         {wrap, wrap + 160, wrap + 320, wrap + 480, wrap + 640},
         {4},
         {{0, 1, 2, 3, 4}}},
        {"unaligned offsets round half up", {1000, 1240, 1319, 1480, 1640}, {4}, {{0, 2, 2, 3, 4}}},
        {"large jump back sends and restarts", {100000, 100160, 1000}, {2}, {{0, 1}}},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.name);
        PacketGrouper g;
        std::vector<int> sent_after;
        std::vector<std::vector<int>> offsets;
        for (size_t i = 0; i < c.timestamps.size(); ++i) {
            auto p = rtp(static_cast<uint16_t>(7 + i), c.timestamps[i], 0x1234, 20);
            GroupedDatagram d = g.group_packets(p.data(), p.size());
            if (!d.size) continue;
            sent_after.push_back(static_cast<int>(i));
            std::vector<int> o;
            for (size_t n = 0; n < 5 && d.data[12 + 3 * n]; ++n) o.push_back(d.data[13 + 3 * n]);
            offsets.push_back(o);
            EXPECT_EQ(d.size, 27 + 20 * o.size());
        }
        EXPECT_EQ(sent_after, c.sent_after);
        EXPECT_EQ(offsets, c.offsets);
    }
}

TEST(PacketGrouper, HeldPacketBeginsTheNextGroup) {
    struct Case {
        const char* name;
        std::vector<uint8_t> second;
    } cases[] = {
        {"new SSRC", rtp(2, 1160, 0x9999, 20)},
        {"40960 later", rtp(2, 1000 + 40960, 0x1234, 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacketGrouper g;
        auto first = rtp(1, 1000, 0x1234, 20);
        EXPECT_EQ(g.group_packets(first.data(), first.size()).size, 0u);
        GroupedDatagram old = g.group_packets(c.second.data(), c.second.size());
        ASSERT_EQ(old.size, 27u + 20);
        EXPECT_EQ(old.data[3], 1);  // sequence of the old group
        EXPECT_EQ(g.count(), 0u);
        // The held packet is grouped ahead of the next one.
        auto third = rtp(3, ts_of(c.second) + 160, ts_of(c.second) == 1160 ? 0x9999 : 0x1234, 20);
        EXPECT_EQ(g.group_packets(third.data(), third.size()).size, 0u);
        EXPECT_EQ(g.count(), 2u);
    }
}

// The receiver numbers a group's packets from its first: a packet after a
// gap (one dropped before the grouper) begins the next group, and every
// packet splits back with its own number.
TEST(PacketGrouper, APacketAfterASequenceGapBeginsTheNextGroup) {
    PacketGrouper g;
    const std::vector<std::vector<uint8_t>> packets = {
        rtp(10, 0, 7, 20),   rtp(11, 160, 7, 20), rtp(13, 480, 7, 20), rtp(14, 640, 7, 20),
        rtp(15, 800, 7, 20), rtp(16, 960, 7, 20), rtp(17, 1120, 7, 20)};
    const Sent sent = feed(g, packets);
    ASSERT_EQ(sent.datagrams.size(), 2u);
    std::vector<std::vector<uint8_t>> back;
    for (const auto& d : sent.datagrams) {
        for (auto& p : split(d.data(), d.size())) back.push_back(p.bytes);
    }
    ASSERT_EQ(back.size(), 7u);
    for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], packets[i]) << i;
}

TEST(PacketGrouper, OversizeInput) {
    PacketGrouper g;
    auto too_big = rtp(1, 1000, 1, 256);
    EXPECT_EQ(g.group_packets(too_big.data(), too_big.size()).size, 0u);
    EXPECT_EQ(g.count(), 0u);
    auto header_only = rtp(1, 1000, 1, 0);
    EXPECT_EQ(g.group_packets(header_only.data(), header_only.size()).size, 0u);
    EXPECT_EQ(g.group_packets(nullptr, 40).size, 0u);

    // 27 + 255 fits, a second 255 does not: the first is sent alone, the
    // second begins the next group.
    auto a = rtp(1, 1000, 1, 255), b = rtp(2, 1160, 1, 255);
    EXPECT_EQ(g.group_packets(a.data(), a.size()).size, 0u);
    GroupedDatagram d = g.group_packets(b.data(), b.size());
    EXPECT_EQ(d.size, 27u + 255);
    auto c = rtp(3, 1320, 1, 10);
    EXPECT_EQ(g.group_packets(c.data(), c.size()).size, 0u);
    EXPECT_EQ(g.count(), 2u);
}

TEST(PacketGrouper, ResetForgetsGroupAndHeldPacket) {
    PacketGrouper g;
    auto a = rtp(1, 1000, 1, 20), b = rtp(2, 1160, 2, 20);
    g.group_packets(a.data(), a.size());
    EXPECT_GT(g.group_packets(b.data(), b.size()).size, 0u);
    g.reset();
    auto c = rtp(3, 5000, 3, 20);
    g.group_packets(c.data(), c.size());
    EXPECT_EQ(g.count(), 1u);
}

TEST(PacketGrouperSplit, GivesThePacketsBackForRandomStreams) {
    std::mt19937 random(42);
    for (int stream = 0; stream < 50; ++stream) {
        PacketGrouper g;
        const uint32_t ssrc = random();
        const uint32_t step = (stream % 2) ? 320 : 160;
        uint32_t ts = random();
        uint16_t seq = static_cast<uint16_t>(random());
        std::vector<std::vector<uint8_t>> packets;
        for (int i = 0; i < 52; ++i) {
            packets.push_back(rtp(seq++, ts, ssrc, 1 + random() % 100,
                                  (i % 7 == 0) ? 0x80 | 97 : 97, static_cast<uint8_t>(random())));
            ts += step;
        }
        Sent sent = feed(g, packets);
        std::vector<std::vector<uint8_t>> back;
        for (const auto& d : sent.datagrams) {
            for (auto& p : split(d.data(), d.size())) back.push_back(p.bytes);
        }
        packets.resize(50);  // the last two wait in the open group
        EXPECT_EQ(back, packets);
    }
}

TEST(PacketGrouperSplit, RestoresLongOffsets) {
    PacketGrouper g;
    auto a = rtp(1, 1000, 1, 30), b = rtp(2, 33000, 1, 40);
    g.group_packets(a.data(), a.size());
    GroupedDatagram d = g.group_packets(b.data(), b.size());
    auto packets = split(d.data, d.size);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1].bytes, b);
    EXPECT_EQ(ts_of(packets[1].bytes), 33000u);
}

TEST(PacketGrouperSplit, BoundsEveryLength) {
    // Two entries of 10 and 20 bytes.
    std::vector<uint8_t> d(27 + 30);
    auto head = rtp(100, 5000, 7, 0);
    std::copy(head.begin(), head.end(), d.begin());
    d[12] = 10;
    d[13] = 0;
    d[14] = 97;
    d[15] = 20;
    d[16] = 3;
    d[17] = 97;
    auto packets = split(d.data(), d.size());
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1].bytes[3], 101);
    EXPECT_EQ(ts_of(packets[1].bytes), 5000u + 3 * 160);

    struct Case {
        const char* name;
        size_t size;
        uint8_t second_length;
        size_t expected;
    } cases[] = {
        {"second entry past the end", 27 + 29, 20, 1},
        {"first entry past the end", 27 + 5, 20, 0},
        {"above the 244-byte slot", 27 + 10 + 250, 250, 1},
        {"shorter than the table", 20, 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bad = d;
        bad.resize(c.size);
        if (bad.size() > 15) bad[15] = c.second_length;
        EXPECT_EQ(split(bad.data(), bad.size()).size(), c.expected);
    }
    EXPECT_TRUE(split(nullptr, 100).empty());
}

}  // namespace
}  // namespace zindrok::packet_grouper
