// The classic (RFC 3489 form) Binding request and response as the NAT type
// detector and the symmetric-NAT traverser exchange them, and the host's own
// IPv4 address that their sockets bind to.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace stack::nat {

constexpr std::size_t kClassicRequestSize = 20;

// Writes type 0x0001, length 0 and the first 16 bytes of `transaction_id`
// (which must hold at least 16) into `out`; returns 20.
int zindrok_build_binding_request(std::uint8_t out[kClassicRequestSize],
                                  const std::string& transaction_id);

// True when `packet` is a Binding response (0x0101) holding a MAPPED-ADDRESS
// within both the bytes received and its length field; fills the 16-byte id,
// the port and the host-order IPv4 address. The attribute may end exactly at
// the message end. On false the outputs are left as they were.
bool zindrok_parse_binding_response(const std::uint8_t* packet, std::size_t length,
                                    std::string* transaction_id, std::uint16_t* port,
                                    std::uint32_t* address);

// The host's IPv4 address in host byte order: the one address of the up,
// non-loopback IPv4 interfaces (the first 8 looked at), or 0 when there is
// none, when they have different addresses, or when they cannot be listed.
// `family` must be AF_INET.
std::uint32_t zindrok_get_host_ipv4(int family);
// The rule above over a given address list (at most the first 8 count).
std::uint32_t host_ipv4_of(const std::vector<std::uint32_t>& addresses);
// The IPv4 addresses (host byte order) of the up, non-loopback interfaces, in
// the system's order, at most `limit`; empty, and `*listed` false, when they
// cannot be listed.
std::vector<std::uint32_t> local_ipv4_addresses(std::size_t limit, bool* listed = nullptr);
// `*out` = family AF_INET, port 0, the host address in network byte order (0,
// that is any, when there is none). Returns 0, or kInvalid for another family.
int zindrok_get_host_address(int family, sockaddr_in* out);

// Binds `fd` to `address` at a random port in [low, high), up to 20 draws.
// Returns 0, or the errno status (stack/net) of the last failed bind.
int zindrok_bind_in_range(int fd, const sockaddr_in& address, std::uint16_t low,
                          std::uint16_t high);

}  // namespace stack::nat
