// The encoder's high-compression settings as its benches and tests run them.
#pragma once

#include "video_codec/encoder/encoder.h"

// High profile, CABAC, the 8x8 transform, Intra 4x4 and 8x8, every
// partition, RD level 2, 3 B pictures, 3 references, spatial direct and
// weighted prediction, under the rate control of the parameters given.
inline void high_compression(orvh_enc_params& p) {
    p.error_resilience_enable = 0;
    p.profile_idc = 100;
    p.sym_mode = 1;
    p.frext_transform8x8 = 1;
    p.high_compression_mode |= 0x20;
    p.me_subdiv = 0x7F;
    p.rd_enable_i = p.rd_enable_p = p.rd_enable_b = 2;
    p.gop_bframes = 3;
    p.me_max_refs = 3;
    p.direct_mode = 1;
    p.wp_enable_p = p.wp_enable_b = 1;
}
