// A UDP socket on 127.0.0.1 standing for the statistics server in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zindrok::stats_testing {

class udp_listener {
  public:
    udp_listener();  // on a free port
    ~udp_listener();
    udp_listener(const udp_listener&) = delete;
    udp_listener& operator=(const udp_listener&) = delete;

    uint16_t port() const { return port_; }
    // Every datagram already queued. Loopback datagrams are queued before the
    // sender's send returns, so after the sending thread has been drained
    // this is everything that was sent.
    std::vector<std::string> take();
    // Waits up to 20 s for one datagram; "<nothing>" when none came.
    std::string wait_one();
    // Waits up to 20 s for a datagram that contains `text`, skipping others;
    // that datagram, or "<nothing>".
    std::string wait_for(const std::string& text);

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace zindrok::stats_testing
