#include "video_codec/common/predict/cpu_features.h"

#include <atomic>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "video_codec/common/deblock/deblock_filter.h"
#include "video_codec/common/predict/dsp.h"
#include "video_codec/common/predict/interp.h"

namespace vcodec {

namespace {

std::atomic<uint32_t> stored_flags{0};
std::once_flag install_once;

}  // namespace

uint32_t cpu_features() {
#if defined(__x86_64__) || defined(__i386__)
    // __get_cpuid checks for the instruction and for the leaf itself.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 1) return 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
    uint32_t flags = 0;
    if (edx & (1u << 28)) flags |= CPU_HTT;
    if (ecx & 1u) flags |= CPU_SSE3;
    if (edx & (1u << 26)) flags |= CPU_SSE2;
    if (edx & (1u << 25)) flags |= CPU_SSE;
    if (edx & (1u << 23)) flags |= CPU_MMX;
    return flags;
#else
    return 0;
#endif
}

uint32_t dsp_init(uint32_t mask) {
    const uint32_t flags = cpu_features();
    stored_flags.store(flags, std::memory_order_relaxed);
    const uint32_t allowed = flags & mask;
    // One set-up for the process: whichever codec opens first fills every
    // shared table, and call_once orders those writes before the reads of
    // every thread that passed through here.
    std::call_once(install_once, [allowed] {
        dsp_kernels_init(allowed, &dsp_kernel_table);
        qpel_kernels_init(allowed, qpel_kernels);
        deblock_install_simd_filters(allowed);
    });
    return flags;
}

uint32_t cpu_flags_get() { return stored_flags.load(std::memory_order_relaxed); }

int cpu_flags_has(uint32_t mask) { return (cpu_flags_get() & mask) == mask ? 1 : 0; }

}  // namespace vcodec
