#include "client_core/common/qos/MediaStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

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

}  // namespace
}  // namespace zindrok::qos
