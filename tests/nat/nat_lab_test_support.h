// Test support for the NAT tests: a NAT laboratory (nat_lab.sh) built for one
// test and taken down after it, commands run inside its client namespace, and
// the loopback servers' ports.
#pragma once

#include <map>
#include <string>

namespace nat_test {

// Addresses and ports of the laboratory's STUN servers.
inline constexpr const char* kServer = "198.18.1.1";
inline constexpr int kStundPort = 3478;
inline constexpr int kCoturnPort = 51000;
inline constexpr int kCoturnPort2 = 51002;
inline constexpr const char* kNatOutside = "198.18.1.254";
inline constexpr const char* kClient = "198.19.0.2";

class NatLab {
  public:
    // Builds a laboratory of `kind` (see nat_lab.sh) under a name of its own;
    // a failure fails the test (ok() false), it never skips.
    explicit NatLab(const std::string& kind);
    // Leaves the client namespace if entered, then takes the laboratory down.
    ~NatLab();
    NatLab(const NatLab&) = delete;
    NatLab& operator=(const NatLab&) = delete;

    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }

    // Runs a shell command in the client namespace; its standard output and
    // exit status.
    struct Run {
        int status = -1;
        std::string output;
    };
    Run run_in_client(const std::string& command) const;
    // The same in the server namespace.
    Run run_in_server(const std::string& command) const;
    // Moves the calling thread (and the threads it starts later) into the
    // client namespace. Call before starting the network service.
    bool enter_client();

  private:
    std::string name_;
    bool ok_ = false;
    int home_ns_ = -1;  // the network namespace to go back to
};

// Runs a shell command; standard output and exit status.
NatLab::Run run_command(const std::string& command);

// KEY=VALUE lines of the loopback servers' ports file (NAT_LOOPBACK_DIR/ports.env).
std::map<std::string, std::string> loopback_ports();

// The built stun_nat_type tool.
std::string tool_path();
// A file of the build tree, by its path below the build folder.
std::string build_path(const std::string& relative);

// The laboratory's TURN server (the service's coturn configuration) and the
// UDP echo peer beside it.
inline constexpr int kTurnPort = 3480;
inline constexpr const char* kTurnUser = "vemba-lab";
inline constexpr const char* kTurnPassword = "lab-password";
inline constexpr const char* kEchoPeer = "198.18.1.2";
inline constexpr int kEchoPort = 7000;

}  // namespace nat_test
