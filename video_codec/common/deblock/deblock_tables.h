// Constant tables of the H.264 in-loop deblocking filter (clause 8.7.2).
#pragma once

#include <cstdint>

namespace vcodec {

// alpha' by indexA and beta' by indexB (Table 8-16).
extern const uint8_t alpha_table[52];
extern const uint8_t beta_table[52];
// tC0' by indexA x 4 + bS (Table 8-17); column 0 (bS 0) is all zero.
extern const uint8_t tc0_table[52 * 4];
// QPc by qPI (Table 8-15).
extern const uint8_t qpc_table[52];

}  // namespace vcodec
