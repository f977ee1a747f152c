// Constant tables of ITU-T Rec. H.264 for the decoder. The variable-length
// codes are typed in as the Recommendation prints them (bit strings) and
// turned into lookup tables once, on first use.
#include "video_codec/decoder/tables.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace vcodec {

namespace {

struct vlc_code {
    const char* bits;
    uint8_t value;
};

#define TC(t1, tc) static_cast<uint8_t>((t1)*32 + (tc))

// Table 9-5, column 0 <= nC < 2: (TrailingOnes, TotalCoeff) -> coeff_token.
const vlc_code kCoeffToken0[] = {
    {"1", TC(0, 0)},
    {"000101", TC(0, 1)},
    {"01", TC(1, 1)},
    {"00000111", TC(0, 2)},
    {"000100", TC(1, 2)},
    {"001", TC(2, 2)},
    {"000000111", TC(0, 3)},
    {"00000110", TC(1, 3)},
    {"0000101", TC(2, 3)},
    {"00011", TC(3, 3)},
    {"0000000111", TC(0, 4)},
    {"000000110", TC(1, 4)},
    {"00000101", TC(2, 4)},
    {"000011", TC(3, 4)},
    {"00000000111", TC(0, 5)},
    {"0000000110", TC(1, 5)},
    {"000000101", TC(2, 5)},
    {"0000100", TC(3, 5)},
    {"0000000001111", TC(0, 6)},
    {"00000000110", TC(1, 6)},
    {"0000000101", TC(2, 6)},
    {"00000100", TC(3, 6)},
    {"0000000001011", TC(0, 7)},
    {"0000000001110", TC(1, 7)},
    {"00000000101", TC(2, 7)},
    {"000000100", TC(3, 7)},
    {"0000000001000", TC(0, 8)},
    {"0000000001010", TC(1, 8)},
    {"0000000001101", TC(2, 8)},
    {"0000000100", TC(3, 8)},
    {"00000000001111", TC(0, 9)},
    {"00000000001110", TC(1, 9)},
    {"0000000001001", TC(2, 9)},
    {"00000000100", TC(3, 9)},
    {"00000000001011", TC(0, 10)},
    {"00000000001010", TC(1, 10)},
    {"00000000001101", TC(2, 10)},
    {"0000000001100", TC(3, 10)},
    {"000000000001111", TC(0, 11)},
    {"000000000001110", TC(1, 11)},
    {"00000000001001", TC(2, 11)},
    {"00000000001100", TC(3, 11)},
    {"000000000001011", TC(0, 12)},
    {"000000000001010", TC(1, 12)},
    {"000000000001101", TC(2, 12)},
    {"00000000001000", TC(3, 12)},
    {"0000000000001111", TC(0, 13)},
    {"000000000000001", TC(1, 13)},
    {"000000000001001", TC(2, 13)},
    {"000000000001100", TC(3, 13)},
    {"0000000000001011", TC(0, 14)},
    {"0000000000001110", TC(1, 14)},
    {"0000000000001101", TC(2, 14)},
    {"000000000001000", TC(3, 14)},
    {"0000000000000111", TC(0, 15)},
    {"0000000000001010", TC(1, 15)},
    {"0000000000001001", TC(2, 15)},
    {"0000000000001100", TC(3, 15)},
    {"0000000000000100", TC(0, 16)},
    {"0000000000000110", TC(1, 16)},
    {"0000000000000101", TC(2, 16)},
    {"0000000000001000", TC(3, 16)},
};

// Table 9-5, column 2 <= nC < 4.
const vlc_code kCoeffToken1[] = {
    {"11", TC(0, 0)},
    {"001011", TC(0, 1)},
    {"10", TC(1, 1)},
    {"000111", TC(0, 2)},
    {"00111", TC(1, 2)},
    {"011", TC(2, 2)},
    {"0000111", TC(0, 3)},
    {"001010", TC(1, 3)},
    {"001001", TC(2, 3)},
    {"0101", TC(3, 3)},
    {"00000111", TC(0, 4)},
    {"000110", TC(1, 4)},
    {"000101", TC(2, 4)},
    {"0100", TC(3, 4)},
    {"00000100", TC(0, 5)},
    {"0000110", TC(1, 5)},
    {"0000101", TC(2, 5)},
    {"00110", TC(3, 5)},
    {"000000111", TC(0, 6)},
    {"00000110", TC(1, 6)},
    {"00000101", TC(2, 6)},
    {"001000", TC(3, 6)},
    {"00000001111", TC(0, 7)},
    {"000000110", TC(1, 7)},
    {"000000101", TC(2, 7)},
    {"000100", TC(3, 7)},
    {"00000001011", TC(0, 8)},
    {"00000001110", TC(1, 8)},
    {"00000001101", TC(2, 8)},
    {"0000100", TC(3, 8)},
    {"000000001111", TC(0, 9)},
    {"00000001010", TC(1, 9)},
    {"00000001001", TC(2, 9)},
    {"000000100", TC(3, 9)},
    {"000000001011", TC(0, 10)},
    {"000000001110", TC(1, 10)},
    {"000000001101", TC(2, 10)},
    {"00000001100", TC(3, 10)},
    {"000000001000", TC(0, 11)},
    {"000000001010", TC(1, 11)},
    {"000000001001", TC(2, 11)},
    {"00000001000", TC(3, 11)},
    {"0000000001111", TC(0, 12)},
    {"0000000001110", TC(1, 12)},
    {"0000000001101", TC(2, 12)},
    {"000000001100", TC(3, 12)},
    {"0000000001011", TC(0, 13)},
    {"0000000001010", TC(1, 13)},
    {"0000000001001", TC(2, 13)},
    {"0000000001100", TC(3, 13)},
    {"0000000000111", TC(0, 14)},
    {"00000000001011", TC(1, 14)},
    {"0000000000110", TC(2, 14)},
    {"0000000001000", TC(3, 14)},
    {"00000000001001", TC(0, 15)},
    {"00000000001000", TC(1, 15)},
    {"00000000001010", TC(2, 15)},
    {"0000000000001", TC(3, 15)},
    {"00000000000111", TC(0, 16)},
    {"00000000000110", TC(1, 16)},
    {"00000000000101", TC(2, 16)},
    {"00000000000100", TC(3, 16)},
};

// Table 9-5, column 4 <= nC < 8.
const vlc_code kCoeffToken2[] = {
    {"1111", TC(0, 0)},        {"001111", TC(0, 1)},      {"1110", TC(1, 1)},
    {"001011", TC(0, 2)},      {"01111", TC(1, 2)},       {"1101", TC(2, 2)},
    {"001000", TC(0, 3)},      {"01100", TC(1, 3)},       {"01110", TC(2, 3)},
    {"1100", TC(3, 3)},        {"0001111", TC(0, 4)},     {"01010", TC(1, 4)},
    {"01011", TC(2, 4)},       {"1011", TC(3, 4)},        {"0001011", TC(0, 5)},
    {"01000", TC(1, 5)},       {"01001", TC(2, 5)},       {"1010", TC(3, 5)},
    {"0001001", TC(0, 6)},     {"001110", TC(1, 6)},      {"001101", TC(2, 6)},
    {"1001", TC(3, 6)},        {"0001000", TC(0, 7)},     {"001010", TC(1, 7)},
    {"001001", TC(2, 7)},      {"1000", TC(3, 7)},        {"00001111", TC(0, 8)},
    {"0001110", TC(1, 8)},     {"0001101", TC(2, 8)},     {"01101", TC(3, 8)},
    {"00001011", TC(0, 9)},    {"00001110", TC(1, 9)},    {"0001010", TC(2, 9)},
    {"001100", TC(3, 9)},      {"000001111", TC(0, 10)},  {"00001010", TC(1, 10)},
    {"00001101", TC(2, 10)},   {"0001100", TC(3, 10)},    {"000001011", TC(0, 11)},
    {"000001110", TC(1, 11)},  {"00001001", TC(2, 11)},   {"00001100", TC(3, 11)},
    {"000001000", TC(0, 12)},  {"000001010", TC(1, 12)},  {"000001101", TC(2, 12)},
    {"00001000", TC(3, 12)},   {"0000001101", TC(0, 13)}, {"000000111", TC(1, 13)},
    {"000001001", TC(2, 13)},  {"000001100", TC(3, 13)},  {"0000001001", TC(0, 14)},
    {"0000001100", TC(1, 14)}, {"0000001011", TC(2, 14)}, {"0000001010", TC(3, 14)},
    {"0000000101", TC(0, 15)}, {"0000001000", TC(1, 15)}, {"0000000111", TC(2, 15)},
    {"0000000110", TC(3, 15)}, {"0000000001", TC(0, 16)}, {"0000000100", TC(1, 16)},
    {"0000000011", TC(2, 16)}, {"0000000010", TC(3, 16)},
};

// Table 9-5, column nC = -1 (chroma DC of 4:2:0).
const vlc_code kCoeffTokenChromaDc[] = {
    {"01", TC(0, 0)},       {"000111", TC(0, 1)},  {"1", TC(1, 1)},      {"000100", TC(0, 2)},
    {"000110", TC(1, 2)},   {"001", TC(2, 2)},     {"000011", TC(0, 3)}, {"0000011", TC(1, 3)},
    {"0000010", TC(2, 3)},  {"000101", TC(3, 3)},  {"000010", TC(0, 4)}, {"00000011", TC(1, 4)},
    {"00000010", TC(2, 4)}, {"0000000", TC(3, 4)},
};

#undef TC

// Tables 9-7 and 9-8: total_zeros codes for TotalCoeff 1..15, by total_zeros.
const char* const kTotalZeros[15][16] = {
    {"1", "011", "010", "0011", "0010", "00011", "00010", "000011", "000010", "0000011", "0000010",
     "00000011", "00000010", "000000011", "000000010", "000000001"},
    {"111", "110", "101", "100", "011", "0101", "0100", "0011", "0010", "00011", "00010", "000011",
     "000010", "000001", "000000"},
    {"0101", "111", "110", "101", "0100", "0011", "100", "011", "0010", "00011", "00010", "000001",
     "00001", "000000"},
    {"00011", "111", "0101", "0100", "110", "101", "100", "0011", "011", "0010", "00010", "00001",
     "00000"},
    {"0101", "0100", "0011", "111", "110", "101", "100", "011", "0010", "00001", "0001", "00000"},
    {"000001", "00001", "111", "110", "101", "100", "011", "010", "0001", "001", "000000"},
    {"000001", "00001", "101", "100", "011", "11", "010", "0001", "001", "000000"},
    {"000001", "0001", "00001", "011", "11", "10", "010", "001", "000000"},
    {"000001", "000000", "0001", "11", "10", "001", "01", "00001"},
    {"00001", "00000", "001", "11", "10", "01", "0001"},
    {"0000", "0001", "001", "010", "1", "011"},
    {"0000", "0001", "01", "1", "001"},
    {"000", "001", "1", "01"},
    {"00", "01", "1"},
    {"0", "1"},
};

// Table 9-9a: total_zeros of chroma DC 2x2 blocks, TotalCoeff 1..3.
const char* const kTotalZerosChromaDc[3][4] = {
    {"1", "01", "001", "000"},
    {"1", "01", "00"},
    {"1", "0"},
};

// Table 9-10: run_before for zerosLeft 1..6 and above 6.
const char* const kRunBefore[7][15] = {
    {"1", "0"},
    {"1", "01", "00"},
    {"11", "10", "01", "00"},
    {"11", "10", "01", "001", "000"},
    {"11", "10", "011", "010", "001", "000"},
    {"11", "000", "001", "011", "010", "101", "100"},
    {"111", "110", "101", "100", "011", "010", "001", "0001", "00001", "000001", "0000001",
     "00000001", "000000001", "0000000001", "00000000001"},
};

// Fills the entries a code of `len` bits owns in the 256-entry block at
// `block`, `used` of its bits being indexed by an earlier level.
void fill_code(std::vector<vlc_entry>& out, size_t block, uint32_t bits, int len, int used,
               uint8_t value) {
    const int here = len - used;  // 1..8 bits in this block
    const uint32_t first = (bits & ((1u << here) - 1)) << (8 - here);
    for (uint32_t i = 0; i < (1u << (8 - here)); ++i)
        out[block + first + i] = {static_cast<uint8_t>(len), value};
}

// Codes of up to 8 bits sit in the first block; longer ones (up to 16) in a
// block of their first 8 bits. `capacity` entries are room enough for every
// table of clause 9.2 (the table tests check each).
template <size_t capacity>
void make_table(const std::vector<vlc_code>& codes, vlc_entry (&table)[capacity]) {
    std::vector<vlc_entry> built(256, vlc_entry{0, 0});
    for (const vlc_code& c : codes) {
        const std::string s = c.bits;
        const int len = static_cast<int>(s.size());
        uint32_t bits = 0;
        for (char b : s) bits = bits << 1 | (b == '1' ? 1u : 0u);
        if (len <= 8) {
            fill_code(built, 0, bits, len, 0, c.value);
            continue;
        }
        vlc_entry& head = built[bits >> (len - 8)];
        if (head.len != VLC_ESCAPE) {
            head = {VLC_ESCAPE, static_cast<uint8_t>(built.size() / 256)};
            built.resize(built.size() + 256, vlc_entry{0, 0});
        }
        fill_code(built, 256 * size_t{built[bits >> (len - 8)].value}, bits, len, 8, c.value);
    }
    if (built.size() > capacity) std::abort();  // a table too large for its place
    std::copy(built.begin(), built.end(), table);
}

template <size_t N>
std::vector<vlc_code> to_codes(const vlc_code (&codes)[N]) {
    return std::vector<vlc_code>(codes, codes + N);
}

std::vector<vlc_code> indexed_codes(const char* const* bits, int count) {
    std::vector<vlc_code> codes;
    for (int i = 0; i < count && bits[i] != nullptr; ++i)
        codes.push_back({bits[i], static_cast<uint8_t>(i)});
    return codes;
}

cavlc_vlc_tables* build_tables() {
    auto* t = new cavlc_vlc_tables{};
    make_table(to_codes(kCoeffToken0), t->coeff_token[0]);
    make_table(to_codes(kCoeffToken1), t->coeff_token[1]);
    make_table(to_codes(kCoeffToken2), t->coeff_token[2]);
    make_table(to_codes(kCoeffTokenChromaDc), t->coeff_token[3]);
    for (int tc = 1; tc <= 15; ++tc)
        make_table(indexed_codes(kTotalZeros[tc - 1], 16), t->total_zeros[tc]);
    for (int tc = 1; tc <= 3; ++tc)
        make_table(indexed_codes(kTotalZerosChromaDc[tc - 1], 4), t->total_zeros_chroma_dc[tc]);
    for (int z = 1; z <= 7; ++z) make_table(indexed_codes(kRunBefore[z - 1], 15), t->run_before[z]);
    return t;
}

vlc_code_word word_of(const char* bits) {
    vlc_code_word w{0, 0};
    for (const char* c = bits; *c; ++c) {
        w.bits = static_cast<uint16_t>(w.bits << 1 | (*c == '1'));
        ++w.length;
    }
    return w;
}

cavlc_code_words build_words() {
    cavlc_code_words w{};
    auto add_tokens = [&w](int table, const vlc_code* begin, const vlc_code* end) {
        for (const vlc_code* code = begin; code != end; ++code)
            w.coeff_token[table][code->value >> 5][code->value & 31] = word_of(code->bits);
    };
    add_tokens(0, std::begin(kCoeffToken0), std::end(kCoeffToken0));
    add_tokens(1, std::begin(kCoeffToken1), std::end(kCoeffToken1));
    add_tokens(2, std::begin(kCoeffToken2), std::end(kCoeffToken2));
    add_tokens(3, std::begin(kCoeffTokenChromaDc), std::end(kCoeffTokenChromaDc));
    for (int tc = 1; tc <= 15; ++tc)
        for (int z = 0; z < 16 && kTotalZeros[tc - 1][z]; ++z)
            w.total_zeros[tc][z] = word_of(kTotalZeros[tc - 1][z]);
    for (int tc = 1; tc <= 3; ++tc)
        for (int z = 0; z < 4 && kTotalZerosChromaDc[tc - 1][z]; ++z)
            w.total_zeros_chroma_dc[tc][z] = word_of(kTotalZerosChromaDc[tc - 1][z]);
    for (int zl = 1; zl <= 7; ++zl)
        for (int r = 0; r < 15 && kRunBefore[zl - 1][r]; ++r)
            w.run_before[zl][r] = word_of(kRunBefore[zl - 1][r]);
    return w;
}

}  // namespace

const cavlc_code_words& cavlc_words() {
    static const cavlc_code_words words = build_words();
    return words;
}

const cavlc_vlc_tables& cavlc_tables() {
    // Kept for the life of the process.
    static const cavlc_vlc_tables* tables = build_tables();
    return *tables;
}

const uint8_t coeff_token_class[17] = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3};
const int32_t level_suffix_threshold[7] = {0, 3, 6, 12, 24, 48, INT32_MAX};

// Table 9-4, chroma_format_idc 1 or 2: codeNum -> (Intra_4x4/Intra_8x8, Inter).
const uint8_t cbp_map_chroma[48][2] = {
    {47, 0},  {31, 16}, {15, 1},  {0, 2},   {23, 4},  {27, 8},  {29, 32}, {30, 3},
    {7, 5},   {11, 10}, {13, 12}, {14, 15}, {39, 47}, {43, 7},  {45, 11}, {46, 13},
    {16, 14}, {3, 6},   {5, 9},   {10, 31}, {12, 35}, {19, 37}, {21, 42}, {26, 44},
    {28, 33}, {35, 34}, {37, 36}, {42, 40}, {44, 39}, {1, 43},  {2, 45},  {4, 46},
    {8, 17},  {17, 18}, {18, 20}, {20, 24}, {24, 19}, {6, 21},  {9, 26},  {22, 28},
    {25, 23}, {32, 27}, {33, 29}, {34, 30}, {36, 22}, {40, 25}, {38, 38}, {41, 41},
};

// Table 9-4, chroma_format_idc 0 or 3.
const uint8_t cbp_map_mono[48][2] = {
    {15, 0},  {0, 1},   {7, 2}, {11, 4}, {13, 8}, {14, 3}, {3, 5}, {5, 10},
    {10, 12}, {12, 15}, {1, 7}, {2, 11}, {4, 13}, {8, 14}, {6, 6}, {9, 9},
};

// Clause 8.5.6, Table 8-13.
const uint8_t zigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
const uint8_t field_scan4x4[16] = {0, 4, 1, 8, 12, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};

// Clause 8.5.7, Table 8-14.
const uint8_t zigzag8x8[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};
const uint8_t field_scan8x8[64] = {
    0,  8,  16, 1,  9,  24, 32, 17, 2, 25, 40, 48, 56, 33, 10, 3,  18, 41, 49, 57, 26, 11,
    4,  19, 34, 42, 50, 58, 27, 12, 5, 20, 35, 43, 51, 59, 28, 13, 6,  21, 36, 44, 52, 60,
    29, 14, 22, 37, 45, 53, 61, 30, 7, 15, 38, 46, 54, 62, 23, 31, 39, 47, 55, 63,
};

// Clause 6.4.3.
const uint8_t luma4x4_x[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
const uint8_t luma4x4_y[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
const uint8_t luma4x4_raster[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
const uint8_t raster_to_luma4x4[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

const uint8_t qp_div6[52] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2,
                             3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5,
                             6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8};
const uint8_t qp_mod6[52] = {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5,
                             0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5,
                             0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3};

}  // namespace vcodec
