// The processor feature probe and the codec's one-time kernel set-up. Both
// the decoder and the encoder call dsp_init when they open; nothing else
// asks the processor what it can do.
#pragma once

#include <cstdint>

#include "video_codec/common/cpu_flags.h"

namespace vcodec {

// The flag word of this processor; 0 where CPUID reports no leaf 1.
uint32_t cpu_features();

// Probes, stores the flag word and installs the forms it allows into the
// process-wide kernel tables (shared kernels, quarter-sample kernels and
// deblocking filters). The tables are written by the first call only, so
// instances already running never see a slot change; that call installs only
// forms whose features are also in `mask` (a tool that calls dsp_init(0)
// before opening a codec keeps the portable forms). Returns the stored word.
uint32_t dsp_init(uint32_t mask);

// The word the last dsp_init stored; 0 before the first.
uint32_t cpu_flags_get();
// 1 when every bit of mask is in the stored word (so always for mask 0).
int cpu_flags_has(uint32_t mask);

}  // namespace vcodec
