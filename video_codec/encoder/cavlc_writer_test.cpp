#include "video_codec/encoder/cavlc_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "video_codec/decoder/bitstream.h"
#include "video_codec/decoder/mb.h"
#include "video_codec/decoder/tables.h"
#include "video_codec/encoder/cavlc_bits.h"
#include "video_codec/encoder/mb_coder.h"

using namespace vcodec;

namespace {

// A writer over its own buffer, and a reader of what it wrote.
struct Harness {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 16);
    enc_cavlc_writer w{};
    enc_mb_totals cur{}, left{}, above{};
    bit_reader br{};

    explicit Harness(int slice_type = 1) {
        bw_init(&w.bw, buffer.data(), static_cast<int32_t>(buffer.size()));
        cavlc_writer_start(&w, slice_type);
        w.nb_cur = &cur;
    }
    int64_t bits() const { return bw_bits_written(&w.bw); }
    // Without the emulation-prevention bytes: the syntax's own bits.
    int64_t syntax_bits() const {
        int64_t prevention = 0;
        int zeros = 0;
        for (const uint8_t* p = w.bw.start; p < w.bw.cur; ++p) {
            if (zeros >= 2 && *p == 3) {
                ++prevention;
                zeros = 0;
                continue;
            }
            zeros = *p == 0 ? zeros + 1 : 0;
        }
        return bits() - 8 * prevention;
    }
    bit_reader* read() {
        bw_trailing(&w.bw);
        EXPECT_EQ(w.bw.overflow, 0);
        bitreader_init(&br, buffer.data(), bw_bytes(&w.bw));
        return &br;
    }
};

struct Block {
    std::vector<int32_t> levels, runs;
    int total_coeff() const { return static_cast<int>(levels.size()); }
};

// A random run-level list of `tc` levels within `max_coeff` positions; the
// level magnitudes mix trailing ones, small values and escapes up to `max_level`.
Block random_block(std::mt19937& rng, int tc, int max_coeff, int max_level) {
    Block b;
    int zeros = tc == 0 ? 0 : static_cast<int>(rng() % static_cast<unsigned>(max_coeff - tc + 1));
    for (int i = 0; i < tc; ++i) {
        int32_t m;
        switch (rng() % 4) {
            case 0:
                m = 1;
                break;
            case 1:
                m = 1 + static_cast<int32_t>(rng() % 4);
                break;
            case 2:
                m = 1 + static_cast<int32_t>(rng() % 40);
                break;
            default:
                m = 1 + static_cast<int32_t>(rng() % static_cast<unsigned>(max_level));
                break;
        }
        b.levels.push_back(rng() % 2 ? m : -m);
        b.runs.push_back(0);
    }
    while (zeros > 0 && tc > 0) {
        b.runs[rng() % static_cast<unsigned>(tc)]++;
        --zeros;
    }
    return b;
}

void expect_read_back(bit_reader* br, int nc, int max_coeff, const Block& b) {
    int8_t total = -1;
    int32_t levels[16] = {}, runs[16] = {};
    cavlc_read_block(br, nc, max_coeff, &total, levels, runs);
    ASSERT_EQ(br->status, 0);
    ASSERT_EQ(total, b.total_coeff());
    for (int i = 0; i < total; ++i) {
        ASSERT_EQ(levels[i], b.levels[i]) << "level " << i;
        ASSERT_EQ(runs[i], b.runs[i]) << "run " << i;
    }
}

// Every nC class (and chroma DC), every TotalCoeff with random trailing ones,
// suffixLength walks and escapes, reads back through the decoder's reader.
TEST(EncCavlcWriterTest, RandomBlocksReadBack) {
    std::mt19937 rng(22109);
    const int ncs[] = {-1, 0, 1, 2, 3, 4, 7, 8, 16};
    for (int round = 0; round < 40; ++round) {
        for (int nc : ncs) {
            for (int max_coeff : {16, 15, 4}) {
                if ((nc < 0) != (max_coeff == 4)) continue;
                SCOPED_TRACE("nC " + std::to_string(nc) + " max " + std::to_string(max_coeff));
                Harness h;
                std::vector<Block> blocks;
                for (int tc = 0; tc <= max_coeff; ++tc) {
                    blocks.push_back(random_block(rng, tc, max_coeff, CAVLC_MAX_ESCAPE_LEVEL));
                    const Block& b = blocks.back();
                    cavlc_write_residual(&h.w.bw, nc, max_coeff, b.levels.data(), b.runs.data(),
                                         b.total_coeff(), false);
                }
                bit_reader* br = h.read();
                for (const Block& b : blocks) expect_read_back(br, nc, max_coeff, b);
            }
        }
    }
}

// Levels beyond the escape (High profile) use level_prefix above 15.
TEST(EncCavlcWriterTest, ExtendedLevelPrefixReadsBack) {
    std::mt19937 rng(16);
    Harness h;
    std::vector<Block> blocks;
    for (int i = 0; i < 300; ++i) {
        Block b = random_block(rng, 1 + static_cast<int>(rng() % 16), 16, 200000);
        cavlc_write_residual(&h.w.bw, 0, 16, b.levels.data(), b.runs.data(), b.total_coeff(), true);
        blocks.push_back(b);
    }
    bit_reader* br = h.read();
    for (const Block& b : blocks) expect_read_back(br, 0, 16, b);
}

TEST(EncCavlcWriterTest, KnownLengths) {
    struct Case {
        const char* what;
        int nc, max_coeff;
        Block block;
        int bits;
    };
    const Case cases[] = {
        {"TotalCoeff 0, nC 0", 0, 16, {}, 1},
        {"TotalCoeff 0, nC 2", 2, 16, {}, 2},
        {"TotalCoeff 0, nC 4", 4, 16, {}, 4},
        {"TotalCoeff 0, nC 8", 8, 16, {}, 6},
        {"TotalCoeff 0, chroma DC", -1, 4, {}, 2},
        // coeff_token 01 (T1 1, TC 1), sign 1 bit, total_zeros 0 for TC 1: 1 bit.
        {"one trailing one", 0, 16, {{-1}, {0}}, 4},
        // Chroma DC with TC 4: coeff_token 0000000 (T1 3), three signs, then the
        // fourth level 2 coded unchanged at suffixLength 0 (levelCode 2: 3 bits); no total_zeros.
        {"chroma DC TC 4", -1, 4, {{2, 1, 1, 1}, {0, 0, 0, 0}}, 7 + 3 + 3},
        // Chroma DC TC 3, T1 3: coeff_token 000101, 3 signs, total_zeros for TC 3 (1 bit),
        // no run_before when total_zeros is 0.
        {"chroma DC TC 3", -1, 4, {{1, 1, 1}, {0, 0, 0}}, 6 + 3 + 1},
        // A level of 7 after no trailing ones is coded as 6 (levelCode 10): 11 bits;
        // coeff_token (0, 1) 000101, total_zeros 0: 1.
        {"first level moved towards zero", 0, 16, {{7}, {0}}, 6 + 11 + 1},
        // A level 8 coded as 7 at suffixLength 0: levelCode 12, 13 bits.
        {"magnitude 7 coded: 13 bits", 0, 16, {{8}, {0}}, 6 + 13 + 1},
        {"magnitude 8 coded: 19 bits", 0, 16, {{9}, {0}}, 6 + 19 + 1},
        {"magnitude 16 coded: escape of 28 bits", 0, 16, {{17}, {0}}, 6 + 28 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        cavlc_write_residual(&h.w.bw, c.nc, c.max_coeff, c.block.levels.data(), c.block.runs.data(),
                             c.block.total_coeff(), false);
        EXPECT_EQ(h.bits(), c.bits);
        expect_read_back(h.read(), c.nc, c.max_coeff, c.block);
    }
}

TEST(EncCavlcWriterTest, NeighbourTotalsGiveNc) {
    Harness h;
    h.left.total_coeff[3] = 3;    // left neighbour of block (0, 0)
    h.above.total_coeff[12] = 4;  // above neighbour of block (0, 0)
    h.w.nb_left = &h.left;
    h.w.nb_above = &h.above;
    EXPECT_EQ(cavlc_luma_nc(&h.w, 0, 0), 4);  // (3 + 4 + 1) >> 1
    h.above.total_coeff[12] = 0;
    EXPECT_EQ(cavlc_luma_nc(&h.w, 0, 0), 2);
    h.w.nb_above = nullptr;  // another slice
    EXPECT_EQ(cavlc_luma_nc(&h.w, 0, 0), 3);
    h.w.nb_left = nullptr;
    EXPECT_EQ(cavlc_luma_nc(&h.w, 0, 0), 0);
    // Inside the macroblock the written blocks count.
    const int32_t levels[5] = {3, 1, 1, -1, 1}, runs[5] = {0, 0, 0, 0, 0};
    cavlc_write_block_4x4(&h.w, 0, 0, 0, levels, runs, 5);
    EXPECT_EQ(h.cur.total_coeff[0], 5);
    EXPECT_EQ(cavlc_luma_nc(&h.w, 1, 0), 5);  // above unavailable: the left one
    EXPECT_EQ(cavlc_luma_nc(&h.w, 0, 1), 5);
    cavlc_write_chroma_ac(&h.w, 1, 0, levels, runs, 2);
    EXPECT_EQ(h.cur.total_coeff[20], 2);
    EXPECT_EQ(cavlc_chroma_nc(&h.w, 1, 1, 0), 2);
    EXPECT_EQ(cavlc_chroma_nc(&h.w, 1, 0, 1), 2);
    EXPECT_EQ(cavlc_chroma_nc(&h.w, 0, 1, 0), 0);
}

TEST(EncCavlcWriterTest, SyntaxElementsKnownAnswers) {
    {
        Harness h;
        cavlc_write_skip_run(&h.w.bw, 4094);
        EXPECT_EQ(h.bits(), 23);
        cavlc_write_skip_run(&h.w.bw, 4095);
        EXPECT_EQ(h.bits(), 23 + 25);
        bit_reader* br = h.read();
        EXPECT_EQ(read_ue(br), 4094u);
        EXPECT_EQ(read_ue(br), 4095u);
    }
    {
        Harness h;
        cavlc_write_mb_qp_delta(&h.w, 26);
        EXPECT_EQ(h.bits(), 11);  // se(-26): codeNum 52
        cavlc_write_mb_qp_delta(&h.w, -27);
        bit_reader* br = h.read();
        EXPECT_EQ(read_se(br), -26);
        EXPECT_EQ(read_se(br), 25);
    }
    {
        Harness h;
        cavlc_write_intra_pred_mode(&h.w, -1);
        cavlc_write_intra_pred_mode(&h.w, 5);
        EXPECT_EQ(h.bits(), 5);
        EXPECT_EQ(read_bits(5, h.read()), 0x15u);  // 1, then 0101
    }
    {
        Harness h;
        h.w.ref_count_l0 = 2;
        h.w.ref_count_l1 = 3;
        cavlc_write_ref_idx(&h.w, 0, 0);
        cavlc_write_ref_idx(&h.w, 1, 1);
        cavlc_write_ref_idx(&h.w, 4, 2);
        EXPECT_EQ(h.bits(), 1 + 1 + 3);
        bit_reader* br = h.read();
        EXPECT_EQ(read_bits(2, br), 2u);  // index 0 -> 1, index 1 -> 0
        EXPECT_EQ(read_ue(br), 2u);
    }
    // coded_block_pattern: the telling rows of Table 9-4.
    const int rows[][3] = {{0, 3, 0},   {1, 29, 2},  {15, 2, 11}, {16, 16, 1},
                           {31, 1, 19}, {32, 41, 6}, {47, 0, 12}};
    for (const auto& r : rows) {
        for (int intra = 0; intra < 2; ++intra) {
            Harness h;
            h.w.intra = intra;
            cavlc_write_cbp(&h.w, r[0]);
            const uint32_t code = read_ue(h.read());
            EXPECT_EQ(code, static_cast<uint32_t>(intra ? r[1] : r[2])) << r[0];
            EXPECT_EQ(cbp_map_chroma[code][intra ? 0 : 1], r[0]);
        }
    }
    // Every cbp reads back through the decoder's map in both columns.
    for (int cbp = 0; cbp < 48; ++cbp)
        for (int intra = 0; intra < 2; ++intra) {
            Harness h;
            h.w.intra = intra;
            cavlc_write_cbp(&h.w, cbp);
            EXPECT_EQ(cbp_map_chroma[read_ue(h.read())][intra ? 0 : 1], cbp);
        }
}

TEST(EncCavlcWriterTest, MacroblockTypesAndSkipRuns) {
    // P slice: a coded macroblock without skipped ones before it starts with 1;
    // P_L0_16x16 (value 1) then writes 1.
    Harness p(1);
    cavlc_write_mb_type(&p.w, 1);
    EXPECT_EQ(p.bits(), 2);
    for (int i = 0; i < 7; ++i) cavlc_write_mb_type(&p.w, 0);
    EXPECT_EQ(p.bits(), 2);            // skipped macroblocks write nothing yet
    cavlc_write_mb_type(&p.w, 6 + 1);  // I_16x16_0_0_0 in a P slice
    cavlc_write_mb_type(&p.w, 0);
    cavlc_write_mb_type(&p.w, 0);
    cavlc_write_end_of_slice(&p.w);
    const int64_t before = p.bits();
    cavlc_write_end_of_slice(&p.w);  // writes the pending run again: it is not reset
    EXPECT_GT(p.bits(), before);
    bit_reader* br = p.read();
    EXPECT_EQ(read_ue(br), 0u);  // mb_skip_run
    EXPECT_EQ(read_ue(br), 0u);  // mb_type P_L0_16x16
    EXPECT_EQ(read_ue(br), 7u);
    EXPECT_EQ(read_ue(br), 6u);
    EXPECT_EQ(read_ue(br), 2u);  // the run at the slice end

    Harness none(1);
    cavlc_write_end_of_slice(&none.w);
    EXPECT_EQ(none.bits(), 0);

    Harness b(2);
    cavlc_write_mb_type(&b.w, ENC_B_SKIP);
    cavlc_write_mb_type(&b.w, 0);   // B_Direct_16x16
    cavlc_write_mb_type(&b.w, 23);  // I_NxN
    br = b.read();
    EXPECT_EQ(read_ue(br), 1u);
    EXPECT_EQ(read_ue(br), 0u);
    EXPECT_EQ(read_ue(br), 0u);
    EXPECT_EQ(read_ue(br), 23u);

    Harness i(0);
    cavlc_write_mb_type(&i.w, 25);  // I_PCM
    EXPECT_EQ(read_ue(i.read()), 25u);
}

TEST(EncCavlcWriterTest, MbaffFieldFlags) {
    struct Case {
        const char* what;
        int slice_type, structure, bottom, above_skipped, top_skipped;
        int bits;  // -1: nothing written
    };
    const Case cases[] = {
        {"P frame top", 1, 0, 0, 0, 0, 0},
        {"P frame bottom after a coded top", 1, 0, 1, 0, 0, -1},
        {"P frame bottom after a skipped top", 1, 0, 1, 1, 0, 0},
        {"P field top", 1, 1, 0, 0, 0, 1},
        {"P field bottom after a coded top", 1, 2, 0, 0, 0, -1},
        {"P field bottom after a skipped top", 1, 2, 0, 0, 1, 1},
        {"I frame top", 0, 0, 0, 0, 0, 0},
        {"I field top", 0, 1, 0, 0, 0, 1},
        {"I frame bottom", 0, 0, 1, 1, 0, -1},
        {"I field bottom", 0, 2, 0, 0, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h(c.slice_type);
        h.w.mbaff = 1;
        h.w.mb_structure = c.structure;
        h.w.bottom_of_pair = c.bottom;
        h.w.above_skipped = c.above_skipped;
        h.w.pair_top_skipped = c.top_skipped;
        cavlc_write_mb_type(&h.w, 1);
        const int header = c.slice_type == 0 ? 0 : 1;  // mb_skip_run 0
        const int64_t expected = header + (c.bits < 0 ? 0 : 1) + (c.slice_type == 0 ? 3 : 1);
        EXPECT_EQ(h.bits(), expected);
        if (c.bits >= 0) {
            bit_reader* br = h.read();
            if (header) read_ue(br);
            EXPECT_EQ(static_cast<int>(read_u1(br)), c.bits);
        }
    }
}

}  // namespace

namespace {

// An I_16x16 macroblock and a P macroblock written through the table read
// back in syntax order.
TEST(EncCavlcWriterTest, WriterTableWritesTheMacroblockLayer) {
    enc_mb_writers table{};
    cavlc_install_writers(&table);
    Harness h(1);
    h.w.ref_count_l0 = 3;
    const int32_t levels[2] = {4, -1}, runs[2] = {1, 0};
    table.write_mb_type(&h.w, 0);      // P_Skip
    table.write_mb_type(&h.w, 6 + 3);  // I_16x16_2_0_0
    table.write_intra_chroma_pred_mode(&h.w, 2);
    table.write_mb_qp_delta(&h.w, -3);
    table.write_residual_luma_dc(&h.w, levels, runs, 2);
    table.write_mb_type(&h.w, 1);  // P_L0_16x16
    table.write_ref_idx(&h.w, 0, 2);
    const int16_t mvd[2] = {-5, 7};
    table.write_mvd(&h.w, mvd, 0, 0, 1);
    h.w.intra = 0;
    table.write_cbp(&h.w, 1);
    table.write_mb_qp_delta(&h.w, 0);
    table.write_residual_4x4(&h.w, 0, 0, 0, levels, runs, 2);
    table.write_end_of_slice(&h.w);
    bit_reader* br = h.read();
    EXPECT_EQ(read_ue(br), 1u);  // skip run
    EXPECT_EQ(read_ue(br), 8u);
    EXPECT_EQ(read_ue(br), 2u);
    EXPECT_EQ(read_se(br), -3);
    expect_read_back(br, 0, 16, Block{{4, -1}, {1, 0}});
    EXPECT_EQ(read_ue(br), 0u);  // skip run
    EXPECT_EQ(read_ue(br), 0u);
    EXPECT_EQ(read_ue(br), 2u);
    EXPECT_EQ(read_se(br), -5);
    EXPECT_EQ(read_se(br), 7);
    EXPECT_EQ(cbp_map_chroma[read_ue(br)][1], 1);
    EXPECT_EQ(read_se(br), 0);
    expect_read_back(br, 0, 16, Block{{4, -1}, {1, 0}});  // no neighbours: nC 0
    EXPECT_EQ(read_u1(br), 1u);                           // stop bit: no pending run
    EXPECT_EQ(br->status, 0);
}

}  // namespace

// The bit counts equal the writer's bits for every block category: with an
// explicit nC over every nC class, and with nC derived from the current,
// left and upper macroblocks' totals as the writer derives it.
TEST(EncCavlcBitsTest, CountsEqualTheWrittenBitsForEveryCategory) {
    struct category_case {
        int category, max_coeff;
        std::vector<int> ncs;
    };
    const std::vector<category_case> cases = {
        {CAVLC_CAT_LUMA_4x4, 16, {0, 1, 2, 3, 4, 7, 8, 16}},
        {CAVLC_CAT_I16_DC, 16, {0, 2, 5, 9}},
        {CAVLC_CAT_I16_AC, 15, {0, 1, 3, 6, 8, 15}},
        {CAVLC_CAT_CHROMA_DC, 4, {-1}},
        {CAVLC_CAT_CHROMA_AC, 15, {0, 2, 4, 12}},
    };
    std::mt19937 rng(22110);
    for (const category_case& c : cases)
        for (int nc : c.ncs)
            for (int round = 0; round < 20; ++round)
                for (int tc = 0; tc <= c.max_coeff; ++tc) {
                    const Block b = random_block(rng, tc, c.max_coeff, CAVLC_MAX_ESCAPE_LEVEL);
                    Harness h;
                    cavlc_write_residual(&h.w.bw, nc, c.max_coeff, b.levels.data(), b.runs.data(),
                                         tc, false);
                    ASSERT_EQ(
                        cavlc_block_bits_4x4(c.max_coeff, b.levels.data(), b.runs.data(), tc, nc),
                        h.syntax_bits())
                        << "category " << c.category << " nC " << nc << " tc " << tc;
                }

    // Derived nC: each neighbour arrangement, every luma and chroma position.
    auto state = std::make_unique<enc_slice_state>();
    auto slice = std::make_unique<slice_context>();
    slice->enc = state.get();
    for (int round = 0; round < 40; ++round) {
        Harness h;
        for (auto* t : {&h.left, &h.above, &h.cur})
            for (int8_t& v : t->total_coeff) v = static_cast<int8_t>(rng() % 17);
        h.w.nb_left = round & 1 ? &h.left : nullptr;
        h.w.nb_above = round & 2 ? &h.above : nullptr;
        state->cavlc = h.w;
        state->cavlc.nb_cur = &h.cur;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const int category = round & 4 ? CAVLC_CAT_I16_AC : CAVLC_CAT_LUMA_4x4;
                const int max_coeff = category == CAVLC_CAT_I16_AC ? 15 : 16;
                const Block b =
                    random_block(rng, static_cast<int>(rng() % (max_coeff + 1)), max_coeff, 3000);
                const int tc = b.total_coeff();
                const int64_t before = h.syntax_bits();
                cavlc_write_block_4x4(&h.w, category == CAVLC_CAT_I16_AC, x, y, b.levels.data(),
                                      b.runs.data(), tc);
                const int written = static_cast<int>(h.syntax_bits() - before);
                h.cur.total_coeff[4 * y + x] = 0;  // the count stores it again
                ASSERT_EQ(cavlc_residual_block_bits(slice.get(), category, x, y, b.levels.data(),
                                                    b.runs.data(), tc),
                          written)
                    << "luma " << x << "," << y;
                ASSERT_EQ(h.cur.total_coeff[4 * y + x], tc);
            }
        for (int component = 0; component < 2; ++component) {
            const Block dc = random_block(rng, static_cast<int>(rng() % 5), 4, 3000);
            int64_t before = h.syntax_bits();
            cavlc_write_chroma_dc(&h.w, component, dc.levels.data(), dc.runs.data(),
                                  dc.total_coeff());
            ASSERT_EQ(cavlc_residual_block_bits(slice.get(), CAVLC_CAT_CHROMA_DC, 2 * component, 4,
                                                dc.levels.data(), dc.runs.data(), dc.total_coeff()),
                      h.syntax_bits() - before);
            for (int block = 0; block < 4; ++block) {
                const Block b = random_block(rng, static_cast<int>(rng() % 16), 15, 3000);
                before = h.syntax_bits();
                cavlc_write_chroma_ac(&h.w, component, block, b.levels.data(), b.runs.data(),
                                      b.total_coeff());
                ASSERT_EQ(cavlc_residual_block_bits(
                              slice.get(), CAVLC_CAT_CHROMA_AC, 2 * component + (block & 1),
                              4 + (block >> 1), b.levels.data(), b.runs.data(), b.total_coeff()),
                          h.syntax_bits() - before)
                    << "chroma " << component << " block " << block;
            }
        }
    }
}
