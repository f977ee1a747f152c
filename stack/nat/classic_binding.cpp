#include "stack/nat/classic_binding.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/random.h"
#include "stack/nat/stun_message.h"
#include "stack/net/status.h"

namespace stack::nat {
namespace {

constexpr std::size_t kMaxInterfaces = 8;
constexpr int kBindAttempts = 20;
constexpr std::size_t kMappedAddressSize = 12;  // header 4 + value 8

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

int zindrok_build_binding_request(std::uint8_t out[kClassicRequestSize],
                                  const std::string& transaction_id) {
    out[0] = 0x00;
    out[1] = 0x01;
    out[2] = 0x00;
    out[3] = 0x00;
    std::memset(out + 4, 0, 16);
    std::memcpy(out + 4, transaction_id.data(), std::min<std::size_t>(16, transaction_id.size()));
    return static_cast<int>(kClassicRequestSize);
}

bool zindrok_parse_binding_response(const std::uint8_t* packet, std::size_t length,
                                    std::string* transaction_id, std::uint16_t* port,
                                    std::uint32_t* address) {
    if (packet == nullptr || length < kHeaderSize) return false;
    if (get16(packet) != kBindingResponse) return false;
    const std::size_t body = length - kHeaderSize;
    const std::size_t limit = std::min<std::size_t>(body, get16(packet + 2));
    const std::uint8_t* attrs = packet + kHeaderSize;
    std::size_t offset = 0;
    while (offset + 4 <= limit) {
        const std::uint16_t type = get16(attrs + offset);
        const std::size_t value_size = get16(attrs + offset + 2);
        if (type == attr::kMappedAddress) {
            // A shorter value would make us read the next attribute's bytes.
            if (value_size < 8 || offset + kMappedAddressSize > limit) return false;
            transaction_id->assign(reinterpret_cast<const char*>(packet + 4), 16);
            *port = get16(attrs + offset + 6);
            *address = static_cast<std::uint32_t>(get16(attrs + offset + 8)) << 16 |
                       get16(attrs + offset + 10);
            return true;
        }
        offset += 4 + value_size;
    }
    return false;
}

std::uint32_t host_ipv4_of(const std::vector<std::uint32_t>& addresses) {
    std::uint32_t result = 0;
    for (std::size_t i = 0; i < addresses.size() && i < kMaxInterfaces; ++i) {
        if (i == 0) {
            result = addresses[i];
        } else if (addresses[i] != result) {
            return 0;  // more than one address: no single host address
        }
    }
    return result;
}

std::vector<std::uint32_t> local_ipv4_addresses(std::size_t limit, bool* listed) {
    std::vector<std::uint32_t> addresses;
    ifaddrs* list = nullptr;
    const bool ok = getifaddrs(&list) == 0;
    if (listed != nullptr) *listed = ok;
    if (!ok) return addresses;
    for (ifaddrs* it = list; it != nullptr && addresses.size() < limit; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
        addresses.push_back(
            ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr));
    }
    freeifaddrs(list);
    return addresses;
}

std::uint32_t zindrok_get_host_ipv4(int family) {
    bool listed = false;
    std::vector<std::uint32_t> addresses;
    if (family == AF_INET) addresses = local_ipv4_addresses(kMaxInterfaces, &listed);
    if (!listed) {
        if (zindrok::log::stackLogLevel() >= 1) zindrok::log::stackLog(1, "$$$ STUN IP 00000000");
        return 0;
    }
    return host_ipv4_of(addresses);
}

int zindrok_get_host_address(int family, sockaddr_in* out) {
    if (family != AF_INET || out == nullptr) return net::kInvalid;
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_addr.s_addr = htonl(zindrok_get_host_ipv4(AF_INET));
    return net::kOk;
}

int zindrok_bind_in_range(int fd, const sockaddr_in& address, std::uint16_t low,
                          std::uint16_t high) {
    if (high <= low) return net::kInvalid;
    int status = net::kInvalid;
    for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
        sockaddr_in copy = address;
        copy.sin_port =
            htons(static_cast<std::uint16_t>(low + zindrok::pr::rand32() % (high - low)));
        if (bind(fd, reinterpret_cast<const sockaddr*>(&copy), sizeof copy) == 0) return net::kOk;
        status = net::last_error_status();
    }
    return status;
}

}  // namespace stack::nat
