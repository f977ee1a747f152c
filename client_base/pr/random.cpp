#include "client_base/pr/random.h"

namespace zindrok::pr {
namespace {

thread_local std::uint32_t t_state = 1;

}  // namespace

int rand() {
    t_state = t_state * 214013u + 2531011u;
    return static_cast<int>((t_state >> 16) & 0x7FFF);
}

void srand(std::uint32_t seed) { t_state = seed; }

std::uint32_t rand32() {
    const std::uint32_t first = static_cast<std::uint32_t>(rand());
    const std::uint32_t second = static_cast<std::uint32_t>(rand());
    return first << 16 | second;
}

}  // namespace zindrok::pr
