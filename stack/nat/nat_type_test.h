// The classic NAT type test of RFC 3489 section 10.1, its tests run one after
// the other from one UDP socket bound to the host address:
//   I    Binding request to the server: no answer means Blocked;
//   II   the same with CHANGE-REQUEST (change IP and port);
//   I'   Binding request to the server's changed address;
//   III  Binding request to the server with CHANGE-REQUEST (change port).
// Without NAT (mapped address = local address) II decides Open or Symmetric
// UDP; behind one, II decides Full Cone, I' Symmetric, III Restricted or Port
// Restricted.
#pragma once

#include <netinet/in.h>

#include <string>

#include "stack/nat/stun_client.h"
#include "stack/nat/stun_message.h"

namespace stack::nat {

enum NatType : int {
    kNatUnknown = 0,
    kNatErrUnknown = 1,
    kNatOpen = 2,
    kNatBlocked = 3,
    kNatSymmetricUdp = 4,
    kNatFullCone = 5,
    kNatSymmetric = 6,
    kNatRestricted = 7,
    kNatPortRestricted = 8,
};

// "Unknown", "ErrUnknown", "Open", "Blocked", "Symmetric UDP", "Full Cone",
// "Symmetric", "Restricted", "Port Restricted"; "*Invalid*" otherwise.
const char* nat_type_name(int type);

struct NatTestResult {
    int status = 0;  // 0, or the status that made the test fail
    std::string status_text;
    int nat_type = kNatUnknown;
    const char* type_name = "Unknown";
    StunAddress mapped;  // the mapped address of test I (port 0 when none)
};

using NatTestCompletion = void (*)(void* user_data, const NatTestResult& result);

// Local port range of the test's socket.
constexpr std::uint16_t kTestPortLow = 42000;
constexpr std::uint16_t kTestPortHigh = 65000;

// Starts the test against `server` on the config's I/O queue and timer heap,
// from their poll thread. Returns 0 and later calls `done` exactly once on
// that thread, or returns the status that kept it from starting (and calls
// nothing). The test keeps itself alive until it has called `done`.
int detect_nat_type(const sockaddr_in& server, const StunConfig& config, void* user_data,
                    NatTestCompletion done);

}  // namespace stack::nat
