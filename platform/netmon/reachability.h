// Is the network there? The system's connected state, and one ICMP echo to a
// probe host.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vemba::netmon {

// True when an interface other than loopback is up and running and holds an
// IPv4 or IPv6 address.
bool system_connected();

// An IPv4 address in network byte order.
using Ipv4Resolver = std::function<std::optional<uint32_t>(const std::string& name)>;

// The first IPv4 address of `name` from getaddrinfo.
std::optional<uint32_t> resolve_ipv4(const std::string& name);

// The address the probe goes to: a host whose first and last characters are
// both letters is a name and is resolved; anything else must be a dotted
// IPv4 address (so "host1" is never looked up, and fails).
std::optional<uint32_t> probe_address(const std::string& host, const Ipv4Resolver& resolve);

// Sends one echo request carrying "ICMP SEND DATA" to `address` and waits up
// to `timeout_ms` for its reply. Uses an unprivileged ICMP socket, or a raw
// one where those are not allowed. False when no reply came or no socket
// could be opened.
bool send_echo(uint32_t address, int timeout_ms);

// probe_address with getaddrinfo, then send_echo with 1000 ms.
bool probe_reachability(const std::string& host);

}  // namespace vemba::netmon
