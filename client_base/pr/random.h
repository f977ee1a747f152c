// The runtime's pseudo-random numbers, one generator per thread: the C
// runtime's rand() form (x = x * 214013 + 2531011, result bits 16..30), and
// the network stack's 32-bit draw made of two of them. Each thread's
// generator starts from a seed the kernel gives (getrandom) on its first
// draw, so two processes started alike do not draw alike (SSRCs, ports).
// Port choices, SSRCs and probe ids draw from here; anything that must be
// unguessable (STUN transaction ids, credentials) must not.
#pragma once

#include <cstdint>

namespace zindrok::pr {

// 0..32767.
int rand();
// Reseeds the calling thread's generator.
void srand(std::uint32_t seed);
// The stack's draw: first rand() << 16 | second rand().
std::uint32_t rand32();
// 32 bits from the kernel's random source (getrandom), for seeds.
std::uint32_t os_random32();

}  // namespace zindrok::pr
