#include "video_codec/decoder/bitstream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "video_codec/decoder/status.h"
#include "video_codec/decoder/test_bitwriter.h"

using namespace vcodec;

namespace {

std::vector<uint8_t> read_bytes(const std::vector<uint8_t>& payload, int count, int32_t* status) {
    bit_reader br;
    bitreader_init(&br, payload.data(), static_cast<int32_t>(payload.size()));
    std::vector<uint8_t> out;
    for (int i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(read_bits(8, &br)));
    *status = br.status;
    return out;
}

// Packs a string of '0'/'1' into bytes, padded with zero bits and four zero
// bytes so the reader never runs out while the test reads.
std::vector<uint8_t> pack_bits(const std::string& bits) {
    std::vector<uint8_t> out((bits.size() + 7) / 8 + 4, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return out;
}

TEST(BitReaderTest, RemovesEmulationPreventionBytes) {
    struct Case {
        std::vector<uint8_t> payload;
        std::vector<uint8_t> delivered;
    };
    const Case cases[] = {
        {{0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
        {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x05}, {0x00, 0x00, 0x00, 0x00, 0x05}},
        {{0x11, 0x00, 0x00, 0x03, 0x03}, {0x11, 0x00, 0x00, 0x03}},
        // Not preceded by two stored zeros: kept.
        {{0x00, 0x01, 0x03, 0x00, 0x03, 0x07}, {0x00, 0x01, 0x03, 0x00, 0x03, 0x07}},
        // An escape at the start of the cache fill and right after the first two bytes.
        {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x02}, {0, 0, 0, 0, 0, 0, 2}},
    };
    for (const Case& c : cases) {
        int32_t status = 0;
        auto got = read_bytes(c.payload, static_cast<int>(c.delivered.size()), &status);
        EXPECT_EQ(got, c.delivered);
    }
}

// Payloads with zeros, 0x03 and emulation-prevention bytes, thick and
// sparse, read in random widths: every bit equals the bit of the unescaped
// payload (the refill takes several bytes at once where no 0x03 is among
// them, and one at a time elsewhere).
TEST(BitReaderTest, RandomWidthsOverDenseEscapesMatchTheUnescapedBits) {
    // Shares out of 64 of the bytes 00, 03 and 01; the rest are random.
    struct Mix {
        uint32_t zero, three, one;
    };
    const Mix mixes[] = {{24, 16, 8}, {4, 2, 2}};
    std::mt19937 rng(76);
    for (int round = 0; round < 4000; ++round) {
        const Mix& mix = mixes[round % 2];
        std::vector<uint8_t> payload, unescaped;
        const int length = 16 + static_cast<int>(rng() % 60);
        int zeros = 0;
        while (static_cast<int>(payload.size()) < length) {
            const uint32_t pick = rng() % 64;
            uint8_t b = pick < mix.zero                         ? 0x00
                        : pick < mix.zero + mix.three           ? 0x03
                        : pick < mix.zero + mix.three + mix.one ? 0x01
                                                                : uint8_t(rng());
            if (zeros >= 2 && b <= 3) {
                payload.push_back(0x03);  // emulation prevention, dropped by the reader
                zeros = 0;
            }
            payload.push_back(b);
            unescaped.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        bit_reader br;
        bitreader_init(&br, payload.data(), static_cast<int32_t>(payload.size()));
        size_t bit = 0;
        // The cache runs four bytes ahead: stay clear of the end.
        while (bit + 25 + 32 <= 8 * unescaped.size()) {
            const int n = 1 + static_cast<int>(rng() % 25);
            uint32_t want = 0;
            for (int i = 0; i < n; ++i, ++bit)
                want = (want << 1) | ((unescaped[bit / 8] >> (7 - bit % 8)) & 1u);
            ASSERT_EQ(read_bits(n, &br), want) << "round " << round << " bit " << bit;
        }
        EXPECT_EQ(br.status, 0);
    }
}

TEST(BitReaderTest, EscapeAsLastByteNeverReadsOutsideThePayload) {
    // The replacement byte would lie outside: the reader delivers a zero byte
    // from the end instead (ASan checks the read; the vector is exact-size).
    std::vector<uint8_t> payload = {0x55, 0x00, 0x00, 0x03};
    int32_t status = 0;
    auto got = read_bytes(payload, 4, &status);
    EXPECT_EQ(got, (std::vector<uint8_t>{0x55, 0x00, 0x00, 0x00}));
}

TEST(BitReaderTest, ReadingPastTheEndDeliversZerosAndSetsStatus) {
    std::vector<uint8_t> payload = {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA};
    bit_reader br;
    bitreader_init(&br, payload.data(), 6);
    for (int i = 0; i < 5; ++i) read_bits(8, &br);
    EXPECT_EQ(br.status, 0);
    read_bits(7, &br);
    EXPECT_EQ(br.status, 0) << "the last bit is still unread";
    read_bits(1, &br);
    EXPECT_EQ(br.status, DEC_ERR_PAYLOAD_EXHAUSTED)
        << "reading up to the last bit enters the byte after it";
    EXPECT_EQ(read_bits(8, &br), 0u);
    EXPECT_GE(read_ue(&br), 262143u) << "all-zero code: callers range-check it";
    EXPECT_EQ(br.status, DEC_ERR_PAYLOAD_EXHAUSTED);
}

TEST(BitReaderTest, ShortPayloadsReportExhaustionLate) {
    // Bits that may be consumed before -12, by payload length.
    struct Case {
        int length;
        int bits_before_error;
    };
    const Case cases[] = {{1, 24}, {2, 32}, {3, 32}, {4, 32}, {0, 16}};
    for (const Case& c : cases) {
        std::vector<uint8_t> payload(static_cast<size_t>(c.length), 0xA5);
        bit_reader br;
        bitreader_init(&br, payload.data(), c.length);
        if (c.length > 0) {
            EXPECT_EQ(read_bits(8, &br), 0xA5u);
        } else {
            read_bits(8, &br);
        }
        for (int consumed = 8; consumed < c.bits_before_error - 1; consumed += 1) read_u1(&br);
        EXPECT_EQ(br.status, 0) << "length " << c.length;
        read_u1(&br);
        EXPECT_EQ(br.status, DEC_ERR_PAYLOAD_EXHAUSTED) << "length " << c.length;
    }
}

TEST(BitReaderTest, ExpGolombCodes) {
    struct Case {
        std::string bits;
        uint32_t ue;
    };
    std::string longest = std::string(23, '0') + "1" + std::string(23, '1');
    const Case cases[] = {{"1", 0},
                          {"010", 1},
                          {"011", 2},
                          {"00100", 3},
                          {"00111", 6},
                          {"0001000", 7},
                          {longest, 16777214u},
                          {std::string(15, '0') + "1" + std::string(15, '0'), 32767}};
    for (const Case& c : cases) {
        // Behind each code a marker byte shows the code's bits were all consumed.
        auto data = pack_bits(c.bits + "10110011");
        bit_reader br;
        bitreader_init(&br, data.data(), static_cast<int32_t>(data.size()));
        EXPECT_EQ(read_ue(&br), c.ue) << c.bits;
        EXPECT_EQ(read_bits(8, &br), 0xB3u) << c.bits;
        EXPECT_EQ(br.status, 0);
    }
    const std::pair<std::string, int32_t> se_cases[] = {
        {"1", 0}, {"010", 1}, {"011", -1}, {"00100", 2}, {"00101", -2}};
    for (const auto& [bits, value] : se_cases) {
        auto data = pack_bits(bits);
        bit_reader br;
        bitreader_init(&br, data.data(), static_cast<int32_t>(data.size()));
        EXPECT_EQ(read_se(&br), value) << bits;
    }
}

// Codes of every length around the reader's short-code path (up to 12
// leading zeros read from the cache at once), from every bit position.
TEST(BitReaderTest, ExpGolombCodesOfEveryLengthFromEveryBitPosition) {
    std::vector<uint32_t> values;
    for (int lz = 0; lz <= 23; ++lz) {
        values.push_back((1u << lz) - 1);  // shortest code with lz leading zeros
        values.push_back((2u << lz) - 2);  // longest
        values.push_back((1u << lz) - 1 + (0x5a5a5a5au & ((1u << lz) - 1)));
    }
    for (int offset = 0; offset < 8; ++offset) {
        TestBitWriter w;
        w.u(offset, 0x55);
        for (uint32_t v : values) w.ue(v).u(3, 5);
        for (uint32_t v : values) {
            const int32_t se_value = static_cast<int32_t>(v & 0xffffff) / 2 * ((v & 1) ? 1 : -1);
            w.se(se_value).u(1, 1);
        }
        w.u(8, 0xB3).u(32, 0xffffffffu);
        // As stored: the long runs of zeros need emulation-prevention bytes.
        const std::vector<uint8_t> unit = w.nal(0, 1);
        bit_reader br;
        bitreader_init(&br, unit.data() + 1, static_cast<int32_t>(unit.size() - 1));
        read_bits(offset, &br);
        for (uint32_t v : values) {
            EXPECT_EQ(read_ue(&br), v) << "offset " << offset;
            EXPECT_EQ(read_bits(3, &br), 5u) << "offset " << offset << " after " << v;
        }
        for (uint32_t v : values) {
            const int32_t se_value = static_cast<int32_t>(v & 0xffffff) / 2 * ((v & 1) ? 1 : -1);
            EXPECT_EQ(read_se(&br), se_value) << "offset " << offset;
            EXPECT_EQ(read_u1(&br), 1u);
        }
        EXPECT_EQ(read_bits(8, &br), 0xB3u) << "offset " << offset;
        EXPECT_EQ(br.status, 0);
    }
}

TEST(BitReaderTest, ReadsAcrossUnalignedPositionsAndZeroWidth) {
    auto data = pack_bits(
        "101"
        "1111000011110000111100001"
        "0000000000000001"
        "1");
    bit_reader br;
    bitreader_init(&br, data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(read_bits(0, &br), 0u);
    EXPECT_EQ(read_bits(-3, &br), 0u);
    EXPECT_EQ(read_bits(3, &br), 5u);
    EXPECT_EQ(read_bits(25, &br), 0x1E1E1E1u);
    EXPECT_EQ(read_bits32(&br), 0x00018000u);
    EXPECT_EQ(br.status, 0);
}

TEST(BitReaderTest, MoreRbspData) {
    // 0x80 alone is the stop bit: no more data once the reader stands on it.
    std::vector<uint8_t> stop_only = {0xC0};  // one data bit, then the stop bit
    bit_reader br;
    bitreader_init(&br, stop_only.data(), 1);
    EXPECT_TRUE(bitreader_more_rbsp_data(&br));
    read_u1(&br);
    EXPECT_FALSE(bitreader_more_rbsp_data(&br));
    std::vector<uint8_t> more = {0xA0};  // data bit, zero, then a set bit
    bitreader_init(&br, more.data(), 1);
    read_u1(&br);
    EXPECT_TRUE(bitreader_more_rbsp_data(&br));
}

}  // namespace
