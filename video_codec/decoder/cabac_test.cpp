// The CABAC engine and readers against an arithmetic encoder written here
// after the standard's encoding process (clause 9.3.4.2), which shares no
// code with the decoder: random bins round-trip, I_PCM restarts the engine at
// the right byte, truncated data never reads outside the payload, and the
// mb_type/sub_mb_type binarisations decode from bins coded with the
// standard's context indices.
#include "video_codec/decoder/cabac.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "video_codec/common/cabac_init_tables.h"
#include "video_codec/decoder/cabac_readers.h"
#include "video_codec/decoder/mb.h"
#include "video_codec/decoder/test_bitwriter.h"

using namespace vcodec;

namespace {

// Contexts by the standard's ctxIdx, as the encoder keeps them.
struct EncoderContext {
    int state = 0, mps = 0;
};

class ReferenceEncoder {
  public:
    void decision(EncoderContext& c, int bin) {
        const uint32_t lps = cabac_range_lps[c.state][(range_ >> 6) & 3];
        range_ -= lps;
        if (bin != c.mps) {
            low_ += range_;
            range_ = lps;
            if (c.state == 0) c.mps = 1 - c.mps;
            c.state = cabac_next_state_lps[c.state];
        } else {
            c.state = cabac_next_state_mps[c.state];
        }
        renorm();
    }
    void bypass(int bin) {
        low_ <<= 1;
        if (bin) low_ += range_;
        if (low_ >= 1024) {
            put_bit(1);
            low_ -= 1024;
        } else if (low_ < 512) {
            put_bit(0);
        } else {
            low_ -= 512;
            ++outstanding_;
        }
    }
    // A terminating bin; 1 flushes the encoder (end of slice or I_PCM).
    void terminate(int bin) {
        range_ -= 2;
        if (!bin) {
            renorm();
            return;
        }
        low_ += range_;
        range_ = 2;
        renorm();
        put_bit((low_ >> 9) & 1);
        out_.u(2, ((low_ >> 7) & 3) | 1);
    }
    // Raw bytes after a flush (I_PCM samples), then a fresh start.
    void pcm(const std::vector<uint8_t>& samples) {
        out_.align_zero();
        for (uint8_t b : samples) out_.u(8, b);
        low_ = 0;
        range_ = 510;
        outstanding_ = 0;
        first_ = true;
    }
    // The escaped payload: the slice data as the NAL unit carries it.
    std::vector<uint8_t> payload() {
        out_.align_zero();
        std::vector<uint8_t> nal = out_.nal(0, 1);
        return std::vector<uint8_t>(nal.begin() + 1, nal.end());
    }

  private:
    void renorm() {
        while (range_ < 256) {
            if (low_ < 256) {
                put_bit(0);
            } else if (low_ >= 512) {
                low_ -= 512;
                put_bit(1);
            } else {
                low_ -= 256;
                ++outstanding_;
            }
            range_ <<= 1;
            low_ <<= 1;
        }
    }
    void put_bit(int b) {
        if (first_)
            first_ = false;
        else
            out_.u(1, static_cast<uint32_t>(b));
        for (; outstanding_ > 0; --outstanding_) out_.u(1, static_cast<uint32_t>(1 - b));
    }
    uint32_t low_ = 0, range_ = 510;
    int outstanding_ = 0;
    bool first_ = true;
    TestBitWriter out_;
};

struct Bin {
    int kind;  // 0 decision, 1 bypass, 2 terminate
    int ctx;
    int value;
};

std::vector<Bin> random_bins(std::mt19937& rng, int count, int contexts) {
    std::vector<Bin> bins;
    std::uniform_int_distribution<int> kind(0, 9), ctx(0, contexts - 1), skew(0, 99);
    for (int i = 0; i < count; ++i) {
        Bin b{};
        const int k = kind(rng);
        b.kind = k < 7 ? 0 : (k < 9 ? 1 : 2);
        b.ctx = ctx(rng);
        // Skewed bins drive contexts to the extreme states; runs of bypass
        // zeros make zero bytes and so emulation-prevention bytes.
        b.value = b.kind == 2 ? 0 : (skew(rng) < (b.ctx % 2 ? 90 : 30) ? 1 : 0);
        if (b.kind == 1 && i % 97 < 40) b.value = 0;
        bins.push_back(b);
    }
    return bins;
}

TEST(CabacEngine, RandomBinsRoundTripThroughTheReferenceEncoder) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 20; ++round) {
        const int contexts = 1 + round * 3;
        const std::vector<Bin> bins = random_bins(rng, 4000, contexts);
        std::vector<EncoderContext> enc_ctx(static_cast<size_t>(contexts));
        std::vector<cabac_context> dec_ctx(static_cast<size_t>(contexts));
        const int8_t pairs[3][2] = {{0, 64}, {-28, 127}, {20, -15}};
        for (int i = 0; i < contexts; ++i) {
            cabac_init_context(26, &dec_ctx[i], pairs[i % 3]);
            enc_ctx[i].state = dec_ctx[i].state;
            enc_ctx[i].mps = dec_ctx[i].mps;
        }
        ReferenceEncoder enc;
        for (const Bin& b : bins) {
            if (b.kind == 0) enc.decision(enc_ctx[b.ctx], b.value);
            if (b.kind == 1) enc.bypass(b.value);
            if (b.kind == 2) enc.terminate(0);
        }
        enc.terminate(1);
        const std::vector<uint8_t> data = enc.payload();
        cabac_engine e{};
        cabac_decode_init(&e, data.data(), data.data(), data.data() + data.size());
        for (size_t i = 0; i < bins.size(); ++i) {
            const Bin& b = bins[i];
            int got = 0;
            if (b.kind == 0) got = cabac_decoder_ops.decision(&e, &dec_ctx[b.ctx]);
            if (b.kind == 1) got = cabac_decoder_ops.bypass(&e);
            if (b.kind == 2) got = cabac_decoder_ops.terminate(&e);
            ASSERT_EQ(got, b.value) << "round " << round << ", bin " << i;
        }
        const uint32_t range = e.range;
        const uint64_t value = e.value;
        EXPECT_EQ(cabac_decode_terminate(&e), 1);
        EXPECT_EQ(e.range, range);  // a terminating 1 leaves the engine as it was
        EXPECT_EQ(e.value, value);
        EXPECT_FALSE(cabac_past_end(&e));
    }
}

// Every context state and symbol with each bin value, after a few bins of
// another context that leave the range in any of its four quarters: the
// decoded bin and the context after it match the reference encoder's.
TEST(CabacEngine, EveryStateDecodesAndMovesAsTheEncoderDoes) {
    std::mt19937 rng(77);
    for (int state = 0; state < 63; ++state) {
        for (int mps = 0; mps < 2; ++mps) {
            for (int bin = 0; bin < 2; ++bin) {
                for (int warm_bins = 0; warm_bins < 8; ++warm_bins) {
                    const EncoderContext warm_start{static_cast<int>(rng() % 63),
                                                    static_cast<int>(rng() % 2)};
                    EncoderContext warm_enc = warm_start, enc_ctx{state, mps};
                    std::vector<int> warm(static_cast<size_t>(warm_bins));
                    ReferenceEncoder enc;
                    for (int& w : warm) {
                        w = static_cast<int>(rng() % 2);
                        enc.decision(warm_enc, w);
                    }
                    enc.decision(enc_ctx, bin);
                    enc.terminate(1);
                    const std::vector<uint8_t> data = enc.payload();

                    cabac_engine e{};
                    cabac_decode_init(&e, data.data(), data.data(), data.data() + data.size());
                    cabac_context warm_dec{static_cast<uint8_t>(warm_start.state),
                                           static_cast<uint8_t>(warm_start.mps)};
                    cabac_context dec_ctx{static_cast<uint8_t>(state), static_cast<uint8_t>(mps)};
                    for (int w : warm) ASSERT_EQ(cabac_decode_decision(&e, &warm_dec), w);
                    ASSERT_EQ(cabac_decode_decision(&e, &dec_ctx), bin)
                        << "state " << state << ", mps " << mps << ", after " << warm_bins;
                    EXPECT_EQ(dec_ctx.state, enc_ctx.state) << "state " << state << ", mps " << mps;
                    EXPECT_EQ(dec_ctx.mps, enc_ctx.mps) << "state " << state << ", mps " << mps;
                    EXPECT_EQ(cabac_decode_terminate(&e), 1);
                }
            }
        }
    }
}

TEST(CabacEngine, RestartsAfterPcmSamplesAtTheNextByte) {
    std::mt19937 rng(99);
    for (int round = 0; round < 30; ++round) {
        const std::vector<Bin> before = random_bins(rng, 5 + round * 7, 4);
        const std::vector<Bin> after = random_bins(rng, 50, 4);
        // Samples with zero runs, so that emulation-prevention bytes occur
        // inside them and around their ends.
        std::vector<uint8_t> samples(384);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = (i + round) % 5 == 0 ? 3 : (i % 7 < 3 ? 0 : static_cast<uint8_t>(i));
        EncoderContext enc_ctx[4];
        cabac_context dec_ctx[4] = {};
        ReferenceEncoder enc;
        for (const Bin& b : before) {
            if (b.kind == 0) enc.decision(enc_ctx[b.ctx], b.value);
            if (b.kind == 1) enc.bypass(b.value);
            if (b.kind == 2) enc.terminate(0);
        }
        enc.terminate(1);
        enc.pcm(samples);
        for (const Bin& b : after) {
            if (b.kind == 0) enc.decision(enc_ctx[b.ctx], b.value);
            if (b.kind == 1) enc.bypass(b.value);
            if (b.kind == 2) enc.terminate(0);
        }
        enc.terminate(1);
        const std::vector<uint8_t> data = enc.payload();

        cabac_engine e{};
        cabac_decode_init(&e, data.data(), data.data(), data.data() + data.size());
        auto decode = [&](const std::vector<Bin>& bins) {
            for (const Bin& b : bins) {
                int got = 0;
                if (b.kind == 0) got = cabac_decode_decision(&e, &dec_ctx[b.ctx]);
                if (b.kind == 1) got = cabac_decode_bypass(&e);
                if (b.kind == 2) got = cabac_decode_terminate(&e);
                ASSERT_EQ(got, b.value);
            }
        };
        decode(before);
        ASSERT_EQ(cabac_decode_terminate(&e), 1);
        int past_end = -1;
        const uint8_t* p = cabac_aligned_position(&e, &past_end);
        EXPECT_EQ(past_end, 0);
        std::vector<uint8_t> got;
        while (got.size() < samples.size()) {
            ASSERT_LT(p, data.data() + data.size());
            if (*p == 3 && p - data.data() >= 2 && p[-1] == 0 && p[-2] == 0) ++p;
            got.push_back(*p++);
        }
        ASSERT_EQ(got, samples) << "round " << round;
        cabac_decode_restart_at(&e, p, 0);
        decode(after);
        EXPECT_EQ(cabac_decode_terminate(&e), 1);
    }
}

TEST(CabacEngine, TruncatedDataGivesFillerAndNeverReadsBeyondThePayload) {
    // Exactly sized heap copies, so that a read past the end is an ASan fault.
    for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{9}}) {
        std::vector<uint8_t> data(size, 0x00);
        if (size >= 3) data[2] = 0x03;  // an emulation-prevention byte near the end
        cabac_engine e{};
        cabac_context ctx{};
        cabac_decode_init(&e, data.data(), data.data(), data.data() + data.size());
        for (int i = 0; i < 5000; ++i) {
            cabac_decode_decision(&e, &ctx);
            cabac_decode_bypass(&e);
            cabac_decode_terminate(&e);
        }
        EXPECT_TRUE(cabac_past_end(&e)) << size;
        EXPECT_EQ(e.cur, data.data() + data.size());
    }
}

TEST(CabacEngine, EmulationPreventionBytesAreRemoved) {
    // 00 00 03 01 carries 00 00 01; 00 00 03 03 carries 00 00 03. The bypass
    // bins of a fresh engine are the bits after the first nine read into
    // the offset only when the offset stays below the range, so compare the
    // escaped stream with its unescaped form instead.
    const std::vector<uint8_t> escaped = {0x12, 0x00, 0x00, 0x03, 0x01,
                                          0x00, 0x00, 0x03, 0x03, 0x80};
    const std::vector<uint8_t> plain = {0x12, 0x00, 0x00, 0x01, 0x00, 0x00, 0x03, 0x80};
    cabac_engine a{}, b{};
    cabac_decode_init(&a, escaped.data(), escaped.data(), escaped.data() + escaped.size());
    // The plain bytes as a payload of their own hold no emulation-prevention
    // pattern (00 00 03 80 would read as one, so the start moves past it).
    cabac_decode_init(&b, plain.data(), plain.data(), plain.data() + plain.size());
    b.start = plain.data() + plain.size();  // no byte of it counts as escaped
    cabac_context ca{}, cb{};
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(cabac_decode_decision(&a, &ca), cabac_decode_decision(&b, &cb)) << i;
        ASSERT_EQ(cabac_decode_bypass(&a), cabac_decode_bypass(&b)) << i;
    }
}

TEST(CabacContexts, InitialisationFollowsTheFormulaAndItsClamps) {
    cabac_context c{};
    const int8_t a[2] = {-28, 127};
    cabac_init_context(51, &c, a);  // (-1428 >> 4) + 127 = 37
    EXPECT_EQ(c.state, 26);
    EXPECT_EQ(c.mps, 0);
    const int8_t low[2] = {-50, 0};
    cabac_init_context(51, &c, low);
    EXPECT_EQ(c.state, 62);
    EXPECT_EQ(c.mps, 0);
    const int8_t high[2] = {50, 100};
    cabac_init_context(51, &c, high);
    EXPECT_EQ(c.state, 62);
    EXPECT_EQ(c.mps, 1);
    const int8_t mid[2] = {0, 64};
    cabac_init_context(0, &c, mid);
    EXPECT_EQ(c.state, 0);
    EXPECT_EQ(c.mps, 1);
}

TEST(CabacContexts, EveryContextOfTheStandardHasOnePlace) {
    std::vector<int> seen(460, 0);
    for (int i = 0; i < CABAC_CONTEXT_COUNT; ++i) {
        const int ctx = cabac_context_ctx_idx[i];
        if (ctx >= 0) ++seen[static_cast<size_t>(ctx)];
    }
    for (int ctx = 0; ctx < 460; ++ctx) {
        // 0..2 live only in the SI layout of the I-slice block; 33..35 are
        // read through 18..20, whose values they share.
        const int expected = ctx <= 2 || (ctx >= 33 && ctx <= 35) || ctx == 276 ? 0 : 1;
        EXPECT_EQ(seen[static_cast<size_t>(ctx)], expected) << "ctxIdx " << ctx;
    }
    for (int idc = 0; idc < 3; ++idc) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(cabac_init_mn[1 + idc][18 + k][0], cabac_init_mn[1 + idc][33 + k][0]);
            EXPECT_EQ(cabac_init_mn[1 + idc][18 + k][1], cabac_init_mn[1 + idc][33 + k][1]);
        }
    }
}

TEST(CabacContexts, ISlicesHoldNoPAndBValues) {
    cabac_context ctx[CABAC_CONTEXT_COUNT];
    cabac_init_contexts(ctx, 2, 30, 0);
    const int positions[] = {CABAC_MB_TYPE_B,
                             CABAC_SUB_MB_TYPE_P + 1,
                             CABAC_SUB_MB_TYPE_B,
                             CABAC_MVD_FIRST,
                             CABAC_MVD_REST + 5,
                             CABAC_REF_IDX,
                             CABAC_REF_IDX + 5,
                             643,
                             715};
    for (int i : positions) {
        EXPECT_EQ(ctx[i].state, 0) << i;
        EXPECT_EQ(ctx[i].mps, 1) << i;
    }
}

// The mb_type and sub_mb_type readers on bins coded with the standard's
// ctxIdx (clause 9.3.3.1.2, Table 9-39), all neighbours unavailable.
class CabacReaders : public ::testing::Test {
  protected:
    void SetUp() override {
        md_ = mb_decoder_create();
        state_.mb = md_;
        slice_.dec = &state_;
        md_->br = &br_;
        unavailable_.slice_num = -1;
        cur_.slice_num = 0;
        cur_.nb_a = cur_.nb_b = &unavailable_;
        slice_.cur_mb = &cur_;
        slice_.cur_nb_ctx = &entropy_;
    }
    void TearDown() override { mb_decoder_destroy(md_); }
    // Codes (ctxIdx, bin) pairs, -1 as ctxIdx for the terminating bin, in a
    // slice of `slice_type` (0 P, 1 B) and starts the decoder on them.
    void code(int slice_type, const std::vector<std::pair<int, int>>& bins) {
        std::vector<EncoderContext> enc(460);
        for (int i = 0; i < 460; ++i) {
            cabac_context c{};
            cabac_init_context(28, &c, cabac_init_mn[1][i]);
            enc[static_cast<size_t>(i)].state = c.state;
            enc[static_cast<size_t>(i)].mps = c.mps;
        }
        ReferenceEncoder e;
        for (auto [ctx, bin] : bins) {
            if (ctx < 0)
                e.terminate(bin);
            else
                e.decision(enc[static_cast<size_t>(ctx)], bin);
        }
        e.terminate(1);
        data_ = e.payload();
        cabac_decode_init(&md_->cabac.engine, data_.data(), data_.data(),
                          data_.data() + data_.size());
        cabac_init_contexts(md_->cabac.ctx, slice_type, 28, 0);
        slice_.slice_type = static_cast<int8_t>(slice_type == 1 ? 2 : 1);
    }
    mb_decoder* md_ = nullptr;
    dec_slice_state state_{};
    slice_context slice_{};
    bit_reader br_{};
    mb_info cur_{}, unavailable_{};
    mb_entropy_info entropy_{};
    std::vector<uint8_t> data_;
};

TEST_F(CabacReaders, BMacroblockTypes) {
    // B prefix: bin 0 ctxIdx 27 (+0 here), bin 1 30, bin 2 31 or 32, later 32.
    struct Case {
        std::vector<std::pair<int, int>> bins;
        int type;
    };
    const Case cases[] = {
        {{{27, 0}}, 0},
        {{{27, 1}, {30, 0}, {32, 1}}, 2},
        {{{27, 1}, {30, 1}, {31, 0}, {32, 1}, {32, 0}, {32, 1}}, 3 + 4 + 1},
        {{{27, 1}, {30, 1}, {31, 1}, {32, 1}, {32, 1}, {32, 0}}, 11},
        {{{27, 1}, {30, 1}, {31, 1}, {32, 1}, {32, 1}, {32, 1}}, 22},
        {{{27, 1}, {30, 1}, {31, 1}, {32, 0}, {32, 1}, {32, 0}, {32, 1}}, 12 + 4 + 1},
        // Intra prefix 111101, suffix bin 0 (ctxIdx 32): I_NxN.
        {{{27, 1}, {30, 1}, {31, 1}, {32, 1}, {32, 0}, {32, 1}, {32, 0}}, 23},
        // ... then the terminating bin 1: I_PCM.
        {{{27, 1}, {30, 1}, {31, 1}, {32, 1}, {32, 0}, {32, 1}, {32, 1}, {-1, 1}}, 48},
        // Intra16x16: luma 1 (ctxIdx 33), chroma 2 (34, 34), mode 3 (35, 35).
        {{{27, 1},
          {30, 1},
          {31, 1},
          {32, 1},
          {32, 0},
          {32, 1},
          {32, 1},
          {-1, 0},
          {33, 1},
          {34, 1},
          {34, 1},
          {35, 1},
          {35, 1}},
         23 + 1 + 12 + 8 + 3},
    };
    for (const Case& c : cases) {
        code(1, c.bins);
        EXPECT_EQ(cabac_decode_mb_type(&slice_), c.type);
        EXPECT_EQ(br_.status, 0);
    }
}

TEST_F(CabacReaders, PMacroblockTypes) {
    const struct {
        std::vector<std::pair<int, int>> bins;
        int type;
    } cases[] = {
        {{{14, 0}, {15, 0}, {16, 0}}, 1},
        {{{14, 0}, {15, 1}, {17, 1}}, 2},
        {{{14, 0}, {15, 1}, {17, 0}}, 3},
        {{{14, 0}, {15, 0}, {16, 1}}, 4},
        {{{14, 1}, {17, 0}}, 6},
        {{{14, 1}, {17, 1}, {-1, 1}}, 31},
        // Intra16x16 luma 0, chroma 1 (19, 19), mode 2 (20, 20).
        {{{14, 1}, {17, 1}, {-1, 0}, {18, 0}, {19, 1}, {19, 0}, {20, 1}, {20, 0}}, 6 + 1 + 4 + 2},
    };
    for (const auto& c : cases) {
        code(0, c.bins);
        EXPECT_EQ(cabac_decode_mb_type(&slice_), c.type);
    }
}

TEST_F(CabacReaders, SubMacroblockTypes) {
    const struct {
        int slice_type;
        std::vector<std::pair<int, int>> bins;
        int type;
    } cases[] = {
        {0, {{21, 1}}, 0},
        {0, {{21, 0}, {22, 0}}, 1},
        {0, {{21, 0}, {22, 1}, {23, 1}}, 2},
        {0, {{21, 0}, {22, 1}, {23, 0}}, 3},
        {1, {{36, 0}}, 0},
        {1, {{36, 1}, {37, 0}, {39, 1}}, 2},
        {1, {{36, 1}, {37, 1}, {38, 0}, {39, 1}, {39, 0}}, 5},
        {1, {{36, 1}, {37, 1}, {38, 1}, {39, 1}, {39, 1}}, 12},
        {1, {{36, 1}, {37, 1}, {38, 1}, {39, 0}, {39, 1}, {39, 1}}, 10},
    };
    for (const auto& c : cases) {
        code(c.slice_type, c.bins);
        EXPECT_EQ(c.slice_type == 0 ? cabac_read_sub_mb_type_p(&slice_)
                                    : cabac_read_sub_mb_type_b(&slice_),
                  c.type);
    }
}

TEST_F(CabacReaders, MbQpDeltaOutOfRangeIsRefused) {
    // mb_qp_delta 26: 51 ones (ctxIdx 60, 62, then 63), then a zero.
    std::vector<std::pair<int, int>> bins = {{60, 1}, {62, 1}};
    for (int i = 2; i < 51; ++i) bins.push_back({63, 1});
    bins.push_back({63, 0});
    code(0, bins);
    EXPECT_EQ(cabac_read_mb_qp_delta(&slice_), 0);
    EXPECT_EQ(br_.status, MB_ERR_QP_DELTA);
    EXPECT_EQ(md_->cabac.last_mb_qp_delta, 0);
    // 25 (49 ones) passes.
    bins.assign({{60, 1}, {62, 1}});
    for (int i = 2; i < 49; ++i) bins.push_back({63, 1});
    bins.push_back({63, 0});
    br_.status = 0;
    code(0, bins);
    EXPECT_EQ(cabac_read_mb_qp_delta(&slice_), 25);
    EXPECT_EQ(br_.status, 0);
}

}  // namespace
