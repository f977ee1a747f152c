#include "video_codec/encoder/tables.h"

namespace vcodec {

namespace {

const int32_t kLevelKeys[LEVEL_COUNT] = {1,  10, 11, 12, 13, 20, 21, 22,
                                         30, 31, 32, 40, 41, 42, 50, 51};

// ITU-T Rec. H.264 Table A-1, levels 1, 1b, 1.1 ... 5.1; MaxDPB in bytes.
const level_limits_row kLevelLimits[LEVEL_COUNT] = {
    {1485, 99, 148 * 1024 + 512, 64, 175, 64, 2, -1},            // 1
    {1485, 99, 148 * 1024 + 512, 128, 350, 64, 2, -1},           // 1b
    {3000, 396, 337 * 1024 + 512, 192, 500, 128, 2, -1},         // 1.1
    {6000, 396, 891 * 1024, 384, 1000, 128, 2, -1},              // 1.2
    {11880, 396, 891 * 1024, 768, 2000, 128, 2, -1},             // 1.3
    {11880, 396, 891 * 1024, 2000, 2000, 128, 2, -1},            // 2
    {19800, 792, 1782 * 1024, 4000, 4000, 256, 2, -1},           // 2.1
    {20250, 1620, 3037 * 1024 + 512, 4000, 4000, 256, 2, -1},    // 2.2
    {40500, 1620, 3037 * 1024 + 512, 10000, 10000, 256, 2, 32},  // 3
    {108000, 3600, 6750 * 1024, 14000, 14000, 512, 4, 16},       // 3.1
    {216000, 5120, 7680 * 1024, 20000, 20000, 512, 4, 16},       // 3.2
    {245760, 8192, 12288 * 1024, 20000, 25000, 512, 4, 16},      // 4
    {245760, 8192, 12288 * 1024, 50000, 62500, 512, 2, 16},      // 4.1
    {522240, 8704, 13056 * 1024, 50000, 62500, 512, 2, 16},      // 4.2
    {589824, 22080, 41400 * 1024, 135000, 135000, 512, 2, 16},   // 5
    {983040, 36864, 69120 * 1024, 240000, 240000, 512, 2, 16},   // 5.1
};

// Clauses A.3.1 (Baseline), A.3.2 and A.3.3 (Main and High), A.3.4 (Extended):
// MaxSubMbRectSize, SliceRate, MinLumaBiPredSize, direct_8x8_inference_flag,
// frame_mbs_only_flag, by level index.
constexpr level_profile_limits kNone = {-1, -1, -1, -1, -1};
constexpr level_profile_limits kBaselineLow = {576, -1, -1, -1, -1};
const level_profile_limits kBaselineRows[LEVEL_COUNT] = {
    kBaselineLow, kBaselineLow, kBaselineLow, kBaselineLow, kBaselineLow, kBaselineLow,
    kBaselineLow, kBaselineLow, kBaselineLow, kNone,        kNone,        kNone,
    kNone,        kNone,        kNone,        kNone};
const level_profile_limits kMainRows[LEVEL_COUNT] = {{-1, -1, -1, -1, 1},
                                                     {-1, -1, -1, -1, 1},
                                                     {-1, -1, -1, -1, 1},
                                                     {-1, -1, -1, -1, 1},
                                                     {-1, -1, -1, -1, 1},
                                                     {-1, -1, -1, -1, 1},
                                                     kNone,
                                                     kNone,
                                                     {-1, 22, -1, 1, -1},
                                                     {-1, 60, 8, 1, -1},
                                                     {-1, 60, 8, 1, -1},
                                                     {-1, 60, 8, 1, -1},
                                                     {-1, 24, 8, 1, -1},
                                                     {-1, 24, 8, 1, 1},
                                                     {-1, 24, 8, 1, 1},
                                                     {-1, 24, 8, 1, 1}};
const level_profile_limits kExtendedRows[LEVEL_COUNT] = {
    {576, -1, -1, -1, 1}, {576, -1, -1, -1, 1}, {576, -1, -1, -1, 1}, {576, -1, -1, -1, 1},
    {576, -1, -1, -1, 1}, {576, -1, -1, -1, 1}, kBaselineLow,         kBaselineLow,
    kBaselineLow,         {-1, -1, 8, -1, -1},  {-1, -1, 8, -1, -1},  {-1, -1, 8, -1, -1},
    {-1, -1, 8, -1, -1},  {-1, -1, 8, -1, 1},   {-1, -1, 8, -1, 1},   {-1, -1, 8, -1, 1}};

// Table A-2.
const high_profile_factors kHighFactors[] = {
    {100, 1250, 1500}, {110, 3000, 3600}, {122, 4000, 4800}, {144, 4000, 4800}};

}  // namespace

// high_compression_mode / me_subdiv / me_range by speed class and quality.
const auto_config_cell kAutoConfigCells[5][6] = {
    {{801, 15, 16}, {801, 15, 16}, {255, 63, 16}, {255, 127, 16}, {255, 127, 16}, {255, 127, 16}},
    {{800, 9, 16}, {801, 15, 16}, {801, 15, 16}, {255, 63, 16}, {255, 127, 16}, {255, 15, 16}},
    {{768, 1, 16}, {800, 7, 16}, {801, 7, 16}, {255, 15, 16}, {255, 15, 16}, {255, 7, 16}},
    {{768, 1, 32}, {800, 1, 32}, {801, 1, 32}, {255, 7, 32}, {255, 15, 32}, {255, 1, 32}},
    {{768, 1, 64}, {800, 1, 64}, {801, 1, 64}, {255, 7, 64}, {255, 15, 64}, {255, 1, 64}},
};

int level_index(int32_t level_key) {
    for (int i = 0; i < LEVEL_COUNT; ++i)
        if (kLevelKeys[i] == level_key) return i;
    return -1;
}

const level_limits_row* level_limits(int index) {
    return index >= 0 && index < LEVEL_COUNT ? &kLevelLimits[index] : nullptr;
}

const level_profile_limits* level_profile_row(int32_t profile_idc, int index) {
    if (index < 0 || index >= LEVEL_COUNT) return nullptr;
    switch (profile_idc) {
        case 66:
            return &kBaselineRows[index];
        case 77:
        case 100:
        case 110:
        case 122:
        case 144:
            return &kMainRows[index];
        case 88:
            return &kExtendedRows[index];
        default:
            return nullptr;
    }
}

const high_profile_factors* level_high_factors(int32_t profile_idc) {
    for (const high_profile_factors& f : kHighFactors)
        if (f.profile_idc == profile_idc) return &f;
    return nullptr;
}

}  // namespace vcodec
