#include "client_base/sys/os_thread.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace zindrok::pr {

uint32_t current_os_thread_id() {
    thread_local uint32_t os_id = 0;
    if (os_id == 0) os_id = static_cast<uint32_t>(syscall(SYS_gettid));
    return os_id;
}

}  // namespace zindrok::pr
