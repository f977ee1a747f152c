#pragma once

#include <cstddef>

namespace zindrok::pr {

// How many allocator arenas the process's threads share.
constexpr int kMallocArenas = 2;
// Blocks from this size on are mapped on their own and go back to the system
// when freed.
constexpr size_t kMallocMapThreshold = 128 * 1024;

// Keeps what a call allocated from staying resident after it. The C library
// gives a thread that allocates while others do an arena of its own (up to
// eight a core), and what a thread frees stays in its arena: a call's media
// threads come and go, a new call's threads took new arenas while the memory
// freed in the old ones stayed resident, and the program grew by megabytes a
// video call. Shared by all threads, a few arenas keep freed memory in reach
// of the next call. And the library raises the size from which it maps a
// block on its own to the largest block freed so far, after which a call's
// picture buffers came from the heap and stayed there by chance; a fixed
// threshold gives them back to the system when freed.
// Call before the process starts threads; false when the C library refused.
bool set_up_malloc();

}  // namespace zindrok::pr
