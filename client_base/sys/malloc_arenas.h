#pragma once

namespace zindrok::pr {

// How many allocator arenas the process's threads share.
constexpr int kMallocArenas = 2;

// The C library gives a thread that allocates while others do an arena of its
// own (up to eight a core), and what a thread frees stays in its arena. A
// call's media threads come and go, and a new call's threads took new arenas
// while the memory freed in the old ones stayed resident: the program grew
// by megabytes a video call. Shared by all threads, a few arenas keep freed
// memory in reach of the next call. Call before the process starts threads;
// false when the C library refused.
bool limit_malloc_arenas();

}  // namespace zindrok::pr
