// Test access to the connection-manager stand-in (service/conmanager) that the
// CTest fixture "conmanager" runs: its ports, its control commands and the
// packets it logged. Tests running side by side keep apart by user name.
#pragma once

#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace vemba::testing {

class conmanager_stand_in {
  public:
    // Reads the fixture folder (VEMBA_CONMANAGER_DIR); a test without it fails.
    conmanager_stand_in();

    bool ready() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    // One control command (a JSON object); true when the stand-in said "ok".
    bool command(const std::string& json);
    // Every logged packet whose user is `user`, oldest first.
    std::vector<boost::property_tree::ptree> packets(const std::string& user, int type = -1) const;
    // Waits in real time until `count` packets of that user and type were logged.
    bool wait_packets(const std::string& user, int type, std::size_t count) const;

  private:
    std::string dir_;
    uint16_t port_ = 0;
    uint16_t control_port_ = 0;
};

// A free local port on which nothing listens: connections are refused.
uint16_t refused_port();

}  // namespace vemba::testing
