#pragma once

namespace zindrok::pr {

// How many allocator arenas the process's threads share.
constexpr int kMallocArenas = 2;

// Keeps what a call allocated from staying resident after it. The C library
// gives a thread that allocates while others do an arena of its own (up to
// eight a core), and what a thread frees stays in its arena: a call's media
// threads come and go, a new call's threads took new arenas while the memory
// freed in the old ones stayed resident, and the program grew by megabytes a
// video call. Shared by all threads, a few arenas keep freed memory in reach
// of the next call. Call before the process starts threads; false when the C
// library refused.
bool set_up_malloc();

// Gives the free memory of every arena back to the system. The allocator
// keeps freed picture-sized blocks for the next ones; once a call's pictures
// stop, nothing asks for them soon. Takes a few milliseconds.
void release_free_memory();

}  // namespace zindrok::pr
