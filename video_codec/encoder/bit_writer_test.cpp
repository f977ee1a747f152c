#include "video_codec/encoder/bit_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "video_codec/decoder/bitstream.h"

using namespace vcodec;

namespace {

std::vector<uint8_t> written(const enc_bit_writer& bw) { return {bw.start, bw.cur}; }

TEST(EncBitWriterTest, EmulationPreventionWhileWriting) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"00 00 00 escaped", {0, 0, 0}, {0, 0, 3, 0}},
        {"00 00 01 escaped", {0, 0, 1}, {0, 0, 3, 1}},
        {"00 00 02 escaped", {0, 0, 2}, {0, 0, 3, 2}},
        {"00 00 03 escaped", {0, 0, 3}, {0, 0, 3, 3}},
        {"00 00 04 kept", {0, 0, 4}, {0, 0, 4}},
        {"count restarts after the escape", {0, 0, 0, 0, 0}, {0, 0, 3, 0, 0, 3, 0}},
        {"a nonzero byte resets the count", {0, 5, 0, 1}, {0, 5, 0, 1}},
        {"header byte then zeros", {0x27, 0, 0, 1, 0, 0}, {0x27, 0, 0, 3, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t buffer[32];
        enc_bit_writer bw;
        bw_init(&bw, buffer, sizeof buffer);
        for (uint8_t b : c.bytes) bw_put(&bw, 8, b);
        EXPECT_EQ(written(bw), c.expected);
        EXPECT_EQ(bw.overflow, 0);
    }
    // Bits that straddle bytes are escaped as bytes: 24 zero bits, then 0x01.
    uint8_t buffer[8];
    enc_bit_writer bw;
    bw_init(&bw, buffer, sizeof buffer);
    bw_put(&bw, 4, 0);
    bw_put(&bw, 20, 0);
    bw_put(&bw, 8, 1);
    EXPECT_EQ(written(bw), (std::vector<uint8_t>{0, 0, 3, 0, 1}));
}

TEST(EncBitWriterTest, ExpGolombCodes) {
    struct Case {
        uint32_t v;
        int length;
        uint32_t code;  // the code's bits, right-aligned (lengths up to 24)
    };
    const Case cases[] = {{0, 1, 1}, {1, 3, 2}, {2, 3, 3}, {3, 5, 4}, {6, 5, 7}, {7, 7, 8}};
    for (const Case& c : cases) {
        EXPECT_EQ(bw_ue_length(c.v), c.length) << c.v;
        uint8_t buffer[8] = {};
        enc_bit_writer bw;
        bw_init(&bw, buffer, sizeof buffer);
        bw_ue(&bw, c.v);
        EXPECT_EQ(bw_bits_written(&bw), c.length);
        bw_trailing(&bw);
        EXPECT_EQ(buffer[0] >> (8 - c.length), static_cast<int>(c.code)) << c.v;
    }
    EXPECT_EQ(bw_se_length(1), 3);  // 010
    EXPECT_EQ(bw_se_length(-1), 3);
    EXPECT_EQ(bw_se_length(26), 11);  // mb_qp_delta +26: ue(51)
    EXPECT_EQ(bw_ue_length(0xFFFFFFFEu), 63);
}

// Random mixes of fixed-length fields, long fields and Exp-Golomb codes read
// back unchanged through the decoder's bit reader, whatever emulation
// prevention inserted.
TEST(EncBitWriterTest, RandomElementsReadBack) {
    std::mt19937 rng(50);
    for (int round = 0; round < 200; ++round) {
        struct Element {
            int kind, n;
            uint32_t v;
        };
        std::vector<Element> elements;
        std::vector<uint8_t> buffer(4096);
        enc_bit_writer bw;
        bw_init(&bw, buffer.data(), static_cast<int32_t>(buffer.size()));
        for (int i = 0; i < 150; ++i) {
            Element e{static_cast<int>(rng() % 4), 1 + static_cast<int>(rng() % 24), 0};
            // Many zeros, to provoke escapes.
            e.v = rng() % 3 == 0 ? 0 : rng();
            if (e.kind == 0) {
                e.v &= (1u << e.n) - 1;
                bw_put(&bw, e.n, e.v);
            } else if (e.kind == 1) {
                bw_put32(&bw, e.v);
            } else if (e.kind == 2) {
                e.v = rng() % 2 ? e.v % 300 : (e.v == 0xFFFFFFFFu ? 0xFFFFFFFEu : e.v);
                bw_ue(&bw, e.v);
            } else {
                e.v = static_cast<uint32_t>(static_cast<int32_t>(rng() % 2001) - 1000);
                bw_se(&bw, static_cast<int32_t>(e.v));
            }
            elements.push_back(e);
        }
        bw_trailing(&bw);
        ASSERT_EQ(bw.overflow, 0);
        for (int i = 2; i < bw_bytes(&bw); ++i)
            ASSERT_FALSE(buffer[i - 2] == 0 && buffer[i - 1] == 0 && buffer[i] <= 2)
                << "start-code prefix at " << i;
        bit_reader br;
        bitreader_init(&br, buffer.data(), bw_bytes(&bw));
        for (const Element& e : elements) {
            if (e.kind == 0) {
                ASSERT_EQ(read_bits(e.n, &br), e.v);
            } else if (e.kind == 1) {
                ASSERT_EQ(read_bits32(&br), e.v);
            } else if (e.kind == 2) {
                if (e.v >= 0xFFFF) {  // beyond the reader's 32-bit code: check the length only
                    const int zeros = (bw_ue_length(e.v) - 1) / 2;
                    for (int z = 0; z < zeros; ++z) ASSERT_EQ(read_u1(&br), 0u);
                    ASSERT_EQ(read_u1(&br), 1u);
                    uint64_t rest = 0;
                    for (int z = 0; z < zeros; ++z) rest = rest << 1 | read_u1(&br);
                    ASSERT_EQ(((uint64_t{1} << zeros) | rest) - 1, e.v);
                } else {
                    ASSERT_EQ(read_ue(&br), e.v);
                }
            } else {
                ASSERT_EQ(read_se(&br), static_cast<int32_t>(e.v));
            }
        }
        EXPECT_EQ(br.status, 0);
        EXPECT_EQ(read_u1(&br), 1u);  // the stop bit
    }
}

TEST(EncBitWriterTest, NeverWritesPastItsEnd) {
    uint8_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    enc_bit_writer bw;
    bw_init(&bw, buffer, 4);
    for (int i = 0; i < 3; ++i) bw_put(&bw, 8, 0xAB);
    EXPECT_EQ(bw.overflow, 0);
    bw_put(&bw, 16, 0xCDEF);
    EXPECT_EQ(bw.overflow, 1);
    bw_put(&bw, 24, 0x123456);
    bw_trailing(&bw);
    EXPECT_EQ(bw_bytes(&bw), 4);
    EXPECT_EQ(buffer[3], 0xCD);
    for (int i = 4; i < 8; ++i) EXPECT_EQ(buffer[i], 0xEE);
    // An escape byte that does not fit latches the overflow as well.
    bw_init(&bw, buffer, 2);
    bw_put(&bw, 16, 0);
    EXPECT_EQ(bw.overflow, 0);
    bw_put(&bw, 8, 1);
    EXPECT_EQ(bw.overflow, 1);
    EXPECT_EQ(bw_bytes(&bw), 2);
}

}  // namespace
