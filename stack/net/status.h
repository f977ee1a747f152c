#pragma once

// Status numbers of the network layer. The system's code logs these numbers and
// its tests compare them, so the values are fixed: 0 is success, an operating
// system error e is reported as kErrnoBase + e.

namespace stack::net {

constexpr int kOk = 0;
constexpr int kPending = 70002;       // the operation completes later, through a callback
constexpr int kInvalid = 70004;       // a missing or invalid argument
constexpr int kNotSupported = 70012;  // the operation does not apply to this socket
constexpr int kEof = 70016;           // the peer ended the stream
constexpr int kErrnoBase = 120000;

constexpr int status_from_errno(int e) { return e == 0 ? kOk : kErrnoBase + e; }

// The status of the calling thread's current errno.
int last_error_status();

}  // namespace stack::net
