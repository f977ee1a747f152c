#include "platform/netmon/reachability.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

namespace vemba::netmon {
namespace {

constexpr char kEchoData[] = "ICMP SEND DATA";  // sent without its NUL
constexpr size_t kEchoDataSize = sizeof kEchoData - 1;

class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

uint16_t internet_checksum(const uint8_t* data, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (size % 2 != 0) sum += static_cast<uint32_t>(data[size - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

bool is_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool system_connected() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool connected = false;
    for (ifaddrs* entry = list; entry != nullptr && !connected; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr) continue;
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        const unsigned flags = entry->ifa_flags;
        connected = (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
    }
    freeifaddrs(list);
    return connected;
}

std::optional<uint32_t> resolve_ipv4(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) {
        return std::nullopt;
    }
    uint32_t address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(result);
    return address;
}

std::optional<uint32_t> probe_address(const std::string& host, const Ipv4Resolver& resolve) {
    if (host.empty()) return std::nullopt;
    if (is_letter(host.front()) && is_letter(host.back())) return resolve(host);
    in_addr parsed{};
    if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) return std::nullopt;
    return parsed.s_addr;
}

bool send_echo(uint32_t address, int timeout_ms) {
    // The kernel fills in the identifier and checksum of an unprivileged ICMP
    // socket and hands it only its own replies; a raw socket sees every ICMP
    // packet, so there the reply is matched by identifier and sequence.
    bool raw = false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        raw = true;
    }
    if (fd < 0) return false;
    Socket socket_guard(fd);

    std::random_device seed;
    const uint16_t identifier = static_cast<uint16_t>(seed());
    const uint16_t sequence = 1;
    uint8_t request[sizeof(icmphdr) + kEchoDataSize] = {};
    auto* header = reinterpret_cast<icmphdr*>(request);
    header->type = ICMP_ECHO;
    header->un.echo.id = htons(identifier);
    header->un.echo.sequence = htons(sequence);
    std::memcpy(request + sizeof(icmphdr), kEchoData, kEchoDataSize);
    header->checksum = htons(internet_checksum(request, sizeof request));

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    if (sendto(fd, request, sizeof request, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
               sizeof to) != static_cast<ssize_t>(sizeof request)) {
        return false;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd wait{fd, POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        uint8_t reply[1500];
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        const ssize_t size =
            recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
        if (size <= 0) continue;
        size_t offset = 0;
        if (raw) {
            if (static_cast<size_t>(size) < sizeof(iphdr)) continue;
            offset = static_cast<size_t>(reinterpret_cast<const iphdr*>(reply)->ihl) * 4;
        }
        if (static_cast<size_t>(size) < offset + sizeof(icmphdr)) continue;
        if (from.sin_addr.s_addr != address) continue;
        const auto* answer = reinterpret_cast<const icmphdr*>(reply + offset);
        if (answer->type != ICMP_ECHOREPLY) continue;
        if (raw && (ntohs(answer->un.echo.id) != identifier ||
                    ntohs(answer->un.echo.sequence) != sequence)) {
            continue;
        }
        return true;
    }
}

bool probe_reachability(const std::string& host) {
    const std::optional<uint32_t> address = probe_address(host, resolve_ipv4);
    return address.has_value() && send_echo(*address, 1000);
}

}  // namespace vemba::netmon
