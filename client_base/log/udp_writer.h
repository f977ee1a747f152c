#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "client_base/log/writer.h"

namespace zindrok::log {

// Sends every log line as one UDP datagram (at most 1400 bytes; a longer line
// loses its end) to host:port.
class UDPWriter : public Writer {
  public:
    static constexpr uint16_t kDefaultPort = 45000;
    static constexpr size_t kMaxDatagram = 1400;

    // Port 0 means kDefaultPort. `host` is a dotted IPv4 address or a name
    // resolved by init().
    UDPWriter(const std::string& host, uint16_t port);
    ~UDPWriter() override;

    bool init() override;
    bool write(const Record& record) override;

    uint16_t port() const { return port_; }

    // Splits a writer value into host and port when it names a UDP target: a
    // dotted IPv4 address with an optional ":port", or a host name (letters,
    // digits, ".", "-", shorter than 128 characters) with an explicit ":port".
    // The port has only digits and is at most 65535; a missing port is 0.
    static bool parseTarget(const std::string& value, std::string* host, uint16_t* port);

  private:
    void close();

    std::string host_;
    uint16_t port_;
    int socket_ = -1;
    sockaddr_in dest_{};
};

}  // namespace zindrok::log
