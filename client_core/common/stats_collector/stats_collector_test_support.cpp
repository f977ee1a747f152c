#include "client_core/common/stats_collector/stats_collector_test_support.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace zindrok::stats_testing {

namespace {
constexpr size_t kMaxDatagram = 65536;
}

udp_listener::udp_listener() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Room for a few datagrams of the largest size before a test reads them.
    const int room = 1 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

udp_listener::~udp_listener() { ::close(fd_); }

std::vector<std::string> udp_listener::take() {
    std::vector<std::string> out;
    std::string buf(kMaxDatagram, '\0');
    for (;;) {
        const ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0) break;
        out.emplace_back(buf.data(), static_cast<size_t>(n));
    }
    return out;
}

std::string udp_listener::wait_one() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) return "<nothing>";
    std::string buf(kMaxDatagram, '\0');
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
    return n < 0 ? "<error>" : buf.substr(0, static_cast<size_t>(n));
}

std::string udp_listener::wait_for(const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        const std::string one = wait_one();
        if (one == "<nothing>") break;
        if (one.find(text) != std::string::npos) return one;
    }
    return "<nothing>";
}

}  // namespace zindrok::stats_testing
