// Constant tables of the encoder: the level limits of ITU-T Rec. H.264
// Annex A and the cells of the automatic configuration.
#pragma once

#include <cstdint>

namespace vcodec {

enum { LEVEL_COUNT = 16 };

// One row of Table A-1.
struct level_limits_row {
    int32_t max_mbps;         // MaxMBPS, macroblocks per second
    int32_t max_fs;           // MaxFS, macroblocks
    int32_t max_dpb_bytes;    // MaxDPB x 1024
    int32_t max_br;           // MaxBR, 1000 bit/s (VCL)
    int32_t max_cpb;          // MaxCPB, 1000 bits (VCL)
    int32_t max_vmv_range;    // magnitude of MaxVmvR, luma samples
    int32_t min_cr;           // MinCR
    int32_t max_mvs_per_2mb;  // MaxMvsPer2Mb; -1 = no limit
};

// Per-profile limits of a level (clauses A.3.1 to A.3.3); -1 = no constraint.
struct level_profile_limits {
    int32_t max_sub_mb_rect_size;
    int32_t slice_rate;
    int32_t min_luma_bi_pred_size;
    int32_t direct_8x8_inference_flag;
    int32_t frame_mbs_only_flag;
};

// cpbBrVclFactor and cpbBrNalFactor of a High profile (Table A-2).
struct high_profile_factors {
    int32_t profile_idc;
    int32_t cpb_br_vcl_factor;
    int32_t cpb_br_nal_factor;
};

// Position of a level key in 1, 10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40,
// 41, 42, 50, 51 (key 1 is level 1, key 10 level 1b); -1 when absent.
int level_index(int32_t level_key);
// The Table A-1 row of an index from level_index; null outside 0..15.
const level_limits_row* level_limits(int index);
// The profile row of a level index; null for a profile other than 66, 77,
// 88, 100, 110, 122, 144 or an index outside 0..15.
const level_profile_limits* level_profile_row(int32_t profile_idc, int index);
// The factors of profile 100, 110, 122 or 144; null for any other.
const high_profile_factors* level_high_factors(int32_t profile_idc);

// One cell of the automatic configuration, by speed class (0..4) and
// quality (0..5).
struct auto_config_cell {
    int32_t high_compression_mode;
    int32_t me_subdiv;
    int32_t me_range;
};
extern const auto_config_cell kAutoConfigCells[5][6];

}  // namespace vcodec
