#include "stack/net/status.h"

#include <cerrno>

namespace vnet {

int last_error_status() { return status_from_errno(errno); }

}  // namespace vnet
