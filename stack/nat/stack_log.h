// Log output of the NAT traversal code at the stack's own levels (1 error,
// 2 warning, 3 info, 4 debug), filtered before formatting.
#pragma once

namespace stack::nat {

void log_stack(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace stack::nat
