#include "client_base/sys/malloc_setup.h"

#include <malloc.h>

namespace zindrok::pr {

bool set_up_malloc() { return mallopt(M_ARENA_MAX, kMallocArenas) == 1; }

void release_free_memory() { malloc_trim(0); }

}  // namespace zindrok::pr
