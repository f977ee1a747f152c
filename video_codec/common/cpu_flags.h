// Bits of the codec's processor flag word (see predict/cpu_features.h, which
// probes them), shared by every kernel table that has faster forms.
#pragma once

#include <cstdint>

namespace vcodec {

enum : uint32_t {
    CPU_MMX = 0x4,    // CPUID leaf 1, EDX bit 23
    CPU_SSE = 0x8,    // EDX bit 25
    CPU_SSE2 = 0x10,  // EDX bit 26
    CPU_SSE3 = 0x20,  // ECX bit 0 (reported, selects nothing)
    CPU_HTT = 0x40,   // EDX bit 28 (reported, selects nothing)
};

}  // namespace vcodec
