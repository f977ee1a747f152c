#include "stack/loop/thread_checker.h"

#include <cstdio>
#include <cstdlib>

namespace stack::loop {

void threadCheckFailed(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: thread check failed: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace stack::loop
