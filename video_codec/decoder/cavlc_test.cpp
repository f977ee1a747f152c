// CAVLC tables and the residual block reader: the lookup tables against the
// code tables they were built from (complete prefix codes, permutations), and
// block decoding on hand-written bit strings and on random blocks written by
// the coding rules of clause 9.2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "video_codec/common/predict/tables.h"
#include "video_codec/decoder/mb.h"
#include "video_codec/decoder/tables.h"
#include "video_codec/decoder/test_bitwriter.h"

using namespace vcodec;

namespace {

// Decodes every 16-bit pattern; codes found must form a prefix code whose
// Kraft sum is exactly `expected` (in units of 2^-16).
uint32_t kraft_sum(const vlc_entry* table, int* max_value) {
    uint32_t sum = 0;
    *max_value = -1;
    for (uint32_t p = 0; p < 65536; ++p) {
        int len;
        const int v = vlc_lookup(table, p << 16, &len);
        if (len == 0) continue;
        EXPECT_LE(len, 16);
        // Count each code once: at the pattern whose bits after the code are 0.
        if ((p & ((1u << (16 - len)) - 1)) == 0) {
            sum += 1u << (16 - len);
            *max_value = std::max(*max_value, v);
        }
    }
    return sum;
}

TEST(CavlcTables, LookupTablesAreCompletePrefixCodes) {
    const cavlc_vlc_tables& t = cavlc_tables();
    int maxv;
    // Table 9-5 leaves only the all-zero patterns unassigned: 15 bits in the
    // first column, 13 in the second, 10 in the third; chroma DC is complete.
    const uint32_t kFull = 65536;
    EXPECT_EQ(kraft_sum(t.coeff_token[0], &maxv), kFull - 2);
    EXPECT_EQ(kraft_sum(t.coeff_token[1], &maxv), kFull - 8);
    EXPECT_EQ(kraft_sum(t.coeff_token[2], &maxv), kFull - 64);
    EXPECT_EQ(kraft_sum(t.coeff_token[3], &maxv), kFull);
    for (int tc = 1; tc <= 15; ++tc) {
        // TotalCoeff 1 leaves 000000000 unassigned.
        EXPECT_EQ(kraft_sum(t.total_zeros[tc], &maxv), tc == 1 ? kFull - 128 : kFull) << tc;
        EXPECT_EQ(maxv, 16 - tc) << tc;
    }
    for (int tc = 1; tc <= 3; ++tc) {
        EXPECT_EQ(kraft_sum(t.total_zeros_chroma_dc[tc], &maxv), kFull) << tc;
        EXPECT_EQ(maxv, 4 - tc);
    }
    for (int z = 1; z <= 6; ++z) {
        EXPECT_EQ(kraft_sum(t.run_before[z], &maxv), kFull) << z;
        EXPECT_EQ(maxv, z);
    }
    EXPECT_EQ(kraft_sum(t.run_before[7], &maxv), kFull - 32);
    EXPECT_EQ(maxv, 14);
}

TEST(CavlcTables, CoeffTokenColumnsHoldEveryPair) {
    const cavlc_vlc_tables& t = cavlc_tables();
    for (int c = 0; c < 4; ++c) {
        std::vector<int> seen;
        for (uint32_t p = 0; p < 65536; ++p) {
            int len;
            const int v = vlc_lookup(t.coeff_token[c], p << 16, &len);
            if (len != 0 && (p & ((1u << (16 - len)) - 1)) == 0) seen.push_back(v);
        }
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << c;
        const size_t expected = c == 3 ? 14 : 62;
        EXPECT_EQ(seen.size(), expected) << c;
        for (int v : seen) EXPECT_LE(v >> 5, std::min(3, v & 31)) << c << " " << v;
    }
}

TEST(CavlcTables, ScansAndCbpMappingsArePermutations) {
    for (int i = 0; i < 16; ++i) EXPECT_EQ(scan_index4x4[zigzag4x4[i]], i);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(scan_index8x8[zigzag8x8[i]], i);
    std::vector<int> f4(field_scan4x4, field_scan4x4 + 16), f8(field_scan8x8, field_scan8x8 + 64);
    std::sort(f4.begin(), f4.end());
    std::sort(f8.begin(), f8.end());
    for (int i = 0; i < 16; ++i) EXPECT_EQ(f4[i], i);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(f8[i], i);
    for (int col = 0; col < 2; ++col) {
        std::vector<int> v;
        for (int i = 0; i < 48; ++i) v.push_back(cbp_map_chroma[i][col]);
        std::sort(v.begin(), v.end());
        for (int i = 0; i < 48; ++i) EXPECT_EQ(v[i], i);
        std::vector<int> m;
        for (int i = 0; i < 16; ++i) m.push_back(cbp_map_mono[i][col]);
        std::sort(m.begin(), m.end());
        for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], i);
    }
    EXPECT_EQ(cbp_map_chroma[47][0], 41);
    EXPECT_EQ(cbp_map_chroma[47][1], 41);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(luma4x4_raster[raster_to_luma4x4[i]], i);
}

// A reader over the bits of a writer, followed by a stop bit.
struct Bits {
    std::vector<uint8_t> bytes;
    bit_reader br{};
    explicit Bits(TestBitWriter w) {
        w.trailing();
        bytes = w.rbsp();
        bitreader_init(&br, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
};

struct BlockResult {
    int n;
    int8_t total;
    int32_t levels[16];
    int32_t runs[16];
};

BlockResult read_block(TestBitWriter w, int nc, int max_coeff, bit_reader* out = nullptr) {
    Bits b(std::move(w));
    BlockResult r{};
    r.n = cavlc_read_block(&b.br, nc, max_coeff, &r.total, r.levels, r.runs);
    if (out) *out = b.br;
    return r;
}

TEST(CavlcBlock, DecodesLevelsAndRuns) {
    // Zig-zag positions 1: 3, 2: -1, 5: -1, 6: 1, 8: 1 with nC 0.
    TestBitWriter w;
    w.u(7, 0b0000100);  // coeff_token: TrailingOnes 3, TotalCoeff 5
    w.u(3, 0b001);      // trailing ones from the highest frequency: +1, +1, -1
    w.u(2, 0b01);       // -1 with suffixLength 0 (levelCode 1)
    w.u(4, 0b0010);     // 3 with suffixLength 1 (prefix 2, suffix 0)
    w.u(3, 0b110);      // total_zeros 4
    w.u(2, 0b10);       // run_before 1 (zerosLeft 4)
    w.u(2, 0b11);       // run_before 0 (zerosLeft 3)
    w.u(2, 0b01);       // run_before 2 (zerosLeft 3)
    w.u(1, 1);          // run_before 0 (zerosLeft 1); the last zero goes to entry 0
    const BlockResult r = read_block(w, 0, 16);
    ASSERT_EQ(r.n, 5);
    EXPECT_EQ(r.total, 5);
    const int32_t levels[5] = {3, -1, -1, 1, 1};
    const int32_t runs[5] = {1, 0, 2, 0, 1};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r.levels[i], levels[i]) << i;
        EXPECT_EQ(r.runs[i], runs[i]) << i;
    }
}

TEST(CavlcBlock, EdgeCases) {
    {  // nC 8: 6-bit code 000011 is an empty block.
        TestBitWriter w;
        w.u(6, 3);
        const BlockResult r = read_block(w, 8, 16);
        EXPECT_EQ(r.n, 0);
        EXPECT_EQ(r.total, 0);
    }
    {  // Sixteen zero bits are no coeff_token.
        TestBitWriter w;
        w.u(16, 0);
        bit_reader br;
        const BlockResult r = read_block(w, 0, 16, &br);
        EXPECT_EQ(r.n, 0);
        EXPECT_EQ(br.status, MB_ERR_RESIDUAL);
    }
    {  // Level prefix 15 with suffixLength 0 reads a 12-bit suffix.
        TestBitWriter w;
        w.u(6, 0b000101);  // T1 0, TC 1 (nC 0)
        w.u(16, 1);        // level_prefix 15
        w.u(12, 5);        // levelCode = 30 + 5 + 2 = 37 -> -19
        w.u(1, 1);         // total_zeros 0
        const BlockResult r = read_block(w, 0, 16);
        ASSERT_EQ(r.n, 1);
        EXPECT_EQ(r.levels[0], -19);
    }
    {  // TotalCoeff 16 in an AC block (at most 15) is corrupt.
        TestBitWriter w;
        w.u(6, (15 << 2) | 0);  // nC 8: TC 16, T1 0
        bit_reader br;
        const BlockResult r = read_block(w, 8, 15, &br);
        EXPECT_EQ(r.n, 0);
        EXPECT_EQ(r.total, 16);
        EXPECT_EQ(br.status, MB_ERR_RESIDUAL);
    }
    {  // A run_before larger than the zeros left.
        TestBitWriter w;
        w.u(3, 0b001).u(2, 0);  // TrailingOnes 2, TotalCoeff 2
        w.u(4, 0b0011);         // total_zeros 7
        w.u(11, 1);             // run_before 14 (zerosLeft above 6)
        bit_reader br;
        const BlockResult r = read_block(w, 0, 16, &br);
        EXPECT_EQ(r.n, 0);
        EXPECT_EQ(r.total, 2);
        EXPECT_EQ(br.status, MB_ERR_RESIDUAL);
    }
    {  // An endless run of zero bits as level_prefix never reads past the data.
        TestBitWriter w;
        w.u(6, 0b000101);
        w.u(25, 0);
        bit_reader br;
        const BlockResult r = read_block(w, 0, 16, &br);
        EXPECT_EQ(r.n, 0);
        EXPECT_EQ(br.status, MB_ERR_RESIDUAL);
    }
}

// One residual block as clause 9.2 codes it, indexed as the reader returns
// it: entry count - 1 is the highest-frequency coefficient, coded first.
struct RandomBlock {
    int nc, max_coeff, count = 0, trailing_ones = 0, total_zeros = 0;
    int32_t levels[16] = {}, runs[16] = {};
};

RandomBlock random_block(std::mt19937& rng) {
    RandomBlock b;
    const int kind = static_cast<int>(rng() % 4);
    b.nc = kind == 0 ? -1 : static_cast<int>(rng() % 17);
    b.max_coeff = kind == 0 ? 4 : kind == 1 ? 15 : 16;
    b.count = static_cast<int>(rng() % (b.max_coeff + 1));
    if (b.count == 0) return b;
    b.trailing_ones = static_cast<int>(rng() % (std::min(3, b.count) + 1));
    for (int i = 0; i < b.trailing_ones; ++i) b.levels[b.count - 1 - i] = rng() % 2 ? -1 : 1;
    for (int k = b.count - b.trailing_ones - 1; k >= 0; --k) {
        // Mostly small, now and then large enough for the escape prefixes.
        const uint32_t pick = rng() % 16;
        int32_t magnitude = pick < 10   ? 1 + static_cast<int32_t>(rng() % 4)
                            : pick < 14 ? 1 + static_cast<int32_t>(rng() % 60)
                            : pick < 15 ? 1 + static_cast<int32_t>(rng() % 3000)
                                        : 1 + static_cast<int32_t>(rng() % 40000);
        // After fewer than three trailing ones the next level is not +-1.
        if (k == b.count - b.trailing_ones - 1 && b.trailing_ones < 3 && magnitude == 1)
            magnitude = 2;
        b.levels[k] = rng() % 2 ? -magnitude : magnitude;
    }
    if (b.count < b.max_coeff)
        b.total_zeros = static_cast<int>(rng() % (b.max_coeff - b.count + 1));
    int left = b.total_zeros;
    for (int k = b.count - 1; k >= 1 && left > 0; --k) {
        b.runs[k] = static_cast<int>(rng() % (left + 1));
        left -= b.runs[k];
    }
    b.runs[0] = left;
    return b;
}

// level_prefix and level_suffix of clause 9.2.2.1 for one level.
void write_level(TestBitWriter& w, int32_t level, int suffix_length, bool first_after_few_ones) {
    int32_t code = level > 0 ? 2 * level - 2 : -2 * level - 1;
    if (first_after_few_ones) code -= 2;
    if (suffix_length == 0 && code < 14) {
        w.u(code + 1, 1);
        return;
    }
    if (suffix_length == 0 && code < 30) {
        w.u(15, 1).u(4, static_cast<uint32_t>(code - 14));
        return;
    }
    if (suffix_length > 0 && code < (15 << suffix_length)) {
        w.u((code >> suffix_length) + 1, 1);
        w.u(suffix_length, static_cast<uint32_t>(code & ((1 << suffix_length) - 1)));
        return;
    }
    // Prefix 15 and the escape prefixes 16 and more: levelCode is
    // (15 << suffixLength) (+ 15 with suffixLength 0) + 2^(prefix - 3) - 4096
    // + the prefix - 3 suffix bits.
    const int32_t rest = code - (15 << suffix_length) - (suffix_length == 0 ? 15 : 0);
    int prefix = 15;
    while (rest - ((1 << (prefix - 3)) - 4096) >= (1 << (prefix - 3))) ++prefix;
    const int32_t base = prefix == 15 ? 0 : (1 << (prefix - 3)) - 4096;
    w.u(prefix + 1, 1).u(prefix - 3, static_cast<uint32_t>(rest - base));
}

void write_block(TestBitWriter& w, const RandomBlock& b) {
    const cavlc_code_words& words = cavlc_words();
    auto put = [&w](const vlc_code_word& c) {
        ASSERT_GT(c.length, 0);
        w.u(c.length, c.bits);
    };
    if (b.nc >= 8) {
        w.u(6, b.count == 0 ? 3u : static_cast<uint32_t>((b.count - 1) << 2 | b.trailing_ones));
    } else {
        const int table = b.nc < 0 ? 3 : coeff_token_class[b.nc];
        put(words.coeff_token[table][b.trailing_ones][b.count]);
    }
    if (b.count == 0) return;
    for (int i = 0; i < b.trailing_ones; ++i) w.u(1, b.levels[b.count - 1 - i] < 0 ? 1 : 0);
    int suffix_length = b.count > 10 && b.trailing_ones < 3 ? 1 : 0;
    for (int k = b.count - b.trailing_ones - 1; k >= 0; --k) {
        write_level(w, b.levels[k], suffix_length,
                    k == b.count - b.trailing_ones - 1 && b.trailing_ones < 3);
        if (suffix_length == 0) suffix_length = 1;
        if (std::abs(b.levels[k]) > (3 << (suffix_length - 1)) && suffix_length < 6)
            ++suffix_length;
    }
    if (b.count < b.max_coeff) {
        put(b.nc < 0 ? words.total_zeros_chroma_dc[b.count][b.total_zeros]
                     : words.total_zeros[b.count][b.total_zeros]);
    }
    int left = b.total_zeros;
    for (int k = b.count - 1; k >= 1 && left > 0; --k) {
        put(words.run_before[std::min(left, 7)][b.runs[k]]);
        left -= b.runs[k];
    }
}

// Blocks of every kind one after another in one payload, as a macroblock
// carries them: each decodes to what was written, and the reader stands at
// the next block.
TEST(CavlcBlock, RandomBlocksDecodeAsWritten) {
    std::mt19937 rng(76);
    for (int round = 0; round < 300; ++round) {
        std::vector<RandomBlock> blocks;
        TestBitWriter w;
        for (int i = 0; i < 24; ++i) {
            blocks.push_back(random_block(rng));
            write_block(w, blocks.back());
        }
        // As a NAL unit carries it: long level prefixes make 00 00 0x,
        // which the payload escapes.
        w.trailing();
        const std::vector<uint8_t> nal = w.nal(0, 1);
        const std::vector<uint8_t> payload(nal.begin() + 1, nal.end());
        bit_reader br;
        bitreader_init(&br, payload.data(), static_cast<int32_t>(payload.size()));
        for (size_t i = 0; i < blocks.size(); ++i) {
            const RandomBlock& b = blocks[i];
            SCOPED_TRACE(testing::Message() << "round " << round << " block " << i << " nC " << b.nc
                                            << " count " << b.count);
            int8_t total = -1;
            int32_t levels[16] = {}, runs[16] = {};
            ASSERT_EQ(cavlc_read_block(&br, b.nc, b.max_coeff, &total, levels, runs), b.count);
            ASSERT_EQ(total, b.count);
            ASSERT_EQ(br.status, 0);
            for (int k = 0; k < b.count; ++k) {
                ASSERT_EQ(levels[k], b.levels[k]) << k;
                ASSERT_EQ(runs[k], b.runs[k]) << k;
            }
        }
    }
}

}  // namespace
