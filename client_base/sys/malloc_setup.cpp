#include "client_base/sys/malloc_setup.h"

#include <malloc.h>

namespace zindrok::pr {

bool set_up_malloc() {
    const bool arenas = mallopt(M_ARENA_MAX, kMallocArenas) == 1;
    const bool mapped = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMallocMapThreshold)) == 1;
    return arenas && mapped;
}

}  // namespace zindrok::pr
