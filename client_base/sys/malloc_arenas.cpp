#include "client_base/sys/malloc_arenas.h"

#include <malloc.h>

namespace zindrok::pr {

bool limit_malloc_arenas() { return mallopt(M_ARENA_MAX, kMallocArenas) == 1; }

}  // namespace zindrok::pr
