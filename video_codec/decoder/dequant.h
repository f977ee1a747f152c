// Dequantisation of residual levels (H.264 clauses 8.5.9 to 8.5.12) with the
// level-scale tables of the slice, shared by the CAVLC and CABAC residual
// readers.
#pragma once

#include <cstdint>

namespace vcodec {

// Scaled values keep their low 16 bits, whatever a damaged stream makes of them.
inline int16_t low16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

inline int16_t dequant4x4(int32_t level, int32_t scale, int shift) {
    return low16((((int64_t)level * scale) * (1 << shift) + 8) >> 4);
}
inline int16_t dequant8x8(int32_t level, int32_t scale, int shift) {
    return low16((((int64_t)level * scale) * (1 << shift) + 32) >> 6);
}
// Intra16x16 DC after the Hadamard transform.
inline int16_t dequant_luma_dc(int32_t value, int32_t scale, int shift) {
    return low16((((int64_t)value * scale) * (1 << shift) + 32) >> 6);
}

inline int clip_qp(int v) { return v < 0 ? 0 : (v > 51 ? 51 : v); }

}  // namespace vcodec
