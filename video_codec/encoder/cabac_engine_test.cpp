// The arithmetic coder against the decoder's engine: random bins of every
// kind come back as written, long runs of outstanding bits and the first-bit
// suppression included, and the bytes carry emulation prevention.
#include "video_codec/encoder/cabac_engine.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "video_codec/decoder/cabac.h"

using namespace vcodec;

namespace {

struct bin_record {
    int kind;  // 0 decision, 1 bypass, 2 terminate 0
    int ctx;
    int bin;
};

// Writes `header_bits` bits of a header, aligns, codes the bins, ends the
// slice; returns the payload.
std::vector<uint8_t> code(const std::vector<bin_record>& bins, int header_bits, int qp,
                          int* data_start) {
    std::vector<uint8_t> buf(1 << 16);
    enc_bit_writer bw;
    bw_init(&bw, buf.data(), static_cast<int32_t>(buf.size()));
    bw_put(&bw, header_bits, 0x5A5A5A & ((1u << header_bits) - 1));
    bw_align_ones(&bw);
    *data_start = bw_bytes(&bw);
    enc_cabac c;
    cabac_encode_init(&c, &bw);
    cabac_context ctx[CABAC_CONTEXT_COUNT];
    cabac_init_contexts(ctx, 0, qp, 0);
    for (const bin_record& b : bins) {
        if (b.kind == 0)
            cabac_encode_decision(&c, &ctx[b.ctx], b.bin);
        else if (b.kind == 1)
            cabac_encode_bypass(&c, b.bin);
        else
            cabac_encode_terminate(&c, 0);
    }
    cabac_encode_terminate(&c, 1);
    cabac_encode_flush(&c);
    bw_trailing(&bw);
    EXPECT_EQ(bw.overflow, 0);
    buf.resize(static_cast<size_t>(bw_bytes(&bw)));
    return buf;
}

void expect_round_trip(const std::vector<bin_record>& bins, int header_bits, int qp) {
    int start = 0;
    const std::vector<uint8_t> payload = code(bins, header_bits, qp, &start);
    for (size_t i = 2; i < payload.size(); ++i) {
        const bool after_zeros = payload[i - 2] == 0 && payload[i - 1] == 0;
        ASSERT_FALSE(after_zeros && payload[i] <= 2) << "at " << i;
    }
    cabac_engine e;
    cabac_decode_init(&e, payload.data(), payload.data() + start, payload.data() + payload.size());
    cabac_context ctx[CABAC_CONTEXT_COUNT];
    cabac_init_contexts(ctx, 0, qp, 0);
    for (size_t i = 0; i < bins.size(); ++i) {
        const bin_record& b = bins[i];
        int got;
        if (b.kind == 0)
            got = cabac_decode_decision(&e, &ctx[b.ctx]);
        else if (b.kind == 1)
            got = cabac_decode_bypass(&e);
        else
            got = cabac_decode_terminate(&e);
        ASSERT_EQ(got, b.bin) << "bin " << i;
    }
    EXPECT_EQ(cabac_decode_terminate(&e), 1);
    EXPECT_FALSE(cabac_past_end(&e));
}

TEST(CabacEngine, RandomBinsRoundTrip) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<bin_record> bins(rng() % 3000);
        const int skew = 1 + static_cast<int>(rng() % 20);
        for (bin_record& b : bins) {
            const int k = static_cast<int>(rng() % 10);
            b.kind = k < 7 ? 0 : k < 9 ? 1 : 2;
            b.ctx = static_cast<int>(rng() % 8);
            b.bin = b.kind == 2 ? 0 : static_cast<int>(rng() % skew) == 0 ? 1 : 0;
        }
        expect_round_trip(bins, 1 + static_cast<int>(rng() % 24), static_cast<int>(rng() % 52));
    }
}

TEST(CabacEngine, LongOutstandingRunsAndLeadingLeastProbableSymbols) {
    // Bypass bins alternating around the middle keep bits outstanding; a
    // slice opening with least probable symbols defers its first bit.
    std::vector<bin_record> bins;
    for (int i = 0; i < 40; ++i) bins.push_back({0, 0, 1});
    for (int i = 0; i < 200; ++i) bins.push_back({1, 0, i & 1});
    for (int i = 0; i < 100; ++i) bins.push_back({0, 1, 0});
    expect_round_trip(bins, 8, 26);
    expect_round_trip(bins, 3, 0);
}

TEST(CabacEngine, BitRunsMatchSingleBits) {
    std::vector<uint8_t> a(64), b(64);
    enc_bit_writer wa, wb;
    bw_init(&wa, a.data(), 64);
    bw_init(&wb, b.data(), 64);
    bw_put(&wa, 5, 3);
    bw_put(&wb, 5, 3);
    bw_put_run(&wa, 60, 1);
    for (int i = 0; i < 60; ++i) bw_put(&wb, 1, 1);
    bw_put_run(&wa, 30, 0);
    for (int i = 0; i < 30; ++i) bw_put(&wb, 1, 0);
    bw_trailing(&wa);
    bw_trailing(&wb);
    ASSERT_EQ(bw_bytes(&wa), bw_bytes(&wb));
    EXPECT_EQ(a, b);
}

TEST(CabacEngine, AlignmentAndEmulationPrevention) {
    std::vector<uint8_t> buf(16);
    enc_bit_writer bw;
    bw_init(&bw, buf.data(), 16);
    bw_put(&bw, 16, 0);
    bw_put(&bw, 6, 0);
    bw_align_ones(&bw);  // 00 00 03: two one-bits, after an inserted 03
    bw_align_ones(&bw);  // aligned: nothing
    EXPECT_EQ(bw_bytes(&bw), 4);
    EXPECT_EQ(buf[2], 3);
    EXPECT_EQ(buf[3], 3);
    EXPECT_EQ(bw.free_bits, 32);
}

}  // namespace
