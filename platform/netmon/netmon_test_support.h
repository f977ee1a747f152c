// Network set-up for the tests, which run in a private network namespace
// (tests/network/netns_run.sh) with only a loopback interface.
#pragma once

#include <cstdlib>
#include <string>

namespace vemba::netmon::testing {

// Runs a shell command; true when it exits with 0.
inline bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// IPv6 off in this namespace: its address set-up after a link comes up would
// arrive as a later, separate change.
inline bool ipv4_only() {
    return run("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
}

// Makes a veth pair v0/v1 and brings both ends up, in one `ip` process so
// that the kernel's notices come close together.
inline constexpr const char* kVethUp =
    "printf 'link add v0 type veth peer name v1\\nlink set v0 up\\nlink set v1 up\\n' | ip -batch "
    "-";
inline bool veth_up() { return run(kVethUp); }

}  // namespace vemba::netmon::testing
