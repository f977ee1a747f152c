#include "client_base/pr/random.h"

#include <sys/random.h>

#include <random>

namespace zindrok::pr {
namespace {

struct thread_generator {
    bool seeded = false;
    std::uint32_t state = 0;
};

thread_local thread_generator t_generator;

std::uint32_t& state() {
    if (!t_generator.seeded) {
        t_generator.state = os_random32();
        t_generator.seeded = true;
    }
    return t_generator.state;
}

}  // namespace

std::uint32_t os_random32() {
    std::uint32_t value = 0;
    if (getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
    // getrandom blocks only before the kernel pool is seeded and fails only
    // on kernels without it; the C++ library's device reads the same pool.
    std::random_device device;
    return device();
}

int rand() {
    std::uint32_t& x = state();
    x = x * 214013u + 2531011u;
    return static_cast<int>((x >> 16) & 0x7FFF);
}

void srand(std::uint32_t seed) {
    t_generator.state = seed;
    t_generator.seeded = true;
}

std::uint32_t rand32() {
    const std::uint32_t first = static_cast<std::uint32_t>(rand());
    const std::uint32_t second = static_cast<std::uint32_t>(rand());
    return first << 16 | second;
}

}  // namespace zindrok::pr
