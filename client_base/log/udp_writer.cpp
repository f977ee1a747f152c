#include "client_base/log/udp_writer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace zindrok::log {

UDPWriter::UDPWriter(const std::string& host, uint16_t port)
    : Writer(port ? host + ":" + std::to_string(port) : host),
      host_(host),
      port_(port ? port : kDefaultPort) {}

UDPWriter::~UDPWriter() { close(); }

void UDPWriter::close() {
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
}

bool UDPWriter::parseTarget(const std::string& value, std::string* host, uint16_t* port) {
    if (value.empty()) return false;
    for (char ch : value) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (!isalnum(c) && c != '.' && c != ':' && c != '-') return false;
    }
    size_t colon = value.find(':');
    if (colon != std::string::npos && value.find(':', colon + 1) != std::string::npos) {
        return false;
    }
    std::string h = value.substr(0, colon);
    if (h.empty() || h.size() >= 128) return false;
    uint32_t p = 0;
    if (colon != std::string::npos) {
        std::string digits = value.substr(colon + 1);
        if (digits.empty() || digits.size() > 5) return false;
        for (char ch : digits) {
            if (!isdigit(static_cast<unsigned char>(ch))) return false;
            p = p * 10 + static_cast<uint32_t>(ch - '0');
        }
        if (p > 65535) return false;
    }
    in_addr addr{};
    bool dotted = inet_pton(AF_INET, h.c_str(), &addr) == 1;
    // A bare name such as "log.txt" is a file path: only an address or an
    // explicit port makes a UDP target, so no file name is looked up in DNS.
    if (!dotted && colon == std::string::npos) return false;
    if (!dotted && (h.front() == '-' || h.front() == '.')) return false;
    if (host) *host = h;
    if (port) *port = static_cast<uint16_t>(p);
    return true;
}

bool UDPWriter::init() {
    close();
    dest_ = {};
    dest_.sin_family = AF_INET;
    dest_.sin_port = htons(port_);
    if (inet_pton(AF_INET, host_.c_str(), &dest_.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* res = nullptr;
        if (host_.size() >= 128 || getaddrinfo(host_.c_str(), nullptr, &hints, &res) != 0 || !res) {
            return false;
        }
        dest_.sin_addr = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr;
        freeaddrinfo(res);
    }
    socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return socket_ >= 0;
}

bool UDPWriter::write(const Record& record) {
    if (socket_ < 0) return false;
    std::string line = record.toString();
    size_t n = std::min(line.size(), kMaxDatagram);
    ssize_t sent = sendto(socket_, line.data(), n, MSG_DONTWAIT | MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&dest_), sizeof dest_);
    return sent == static_cast<ssize_t>(n);
}

}  // namespace zindrok::log
