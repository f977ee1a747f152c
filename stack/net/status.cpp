#include "stack/net/status.h"

#include <cerrno>

namespace stack::net {

int last_error_status() { return status_from_errno(errno); }

}  // namespace stack::net
