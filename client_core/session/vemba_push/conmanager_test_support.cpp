#include "client_core/session/vemba_push/conmanager_test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/property_tree/json_parser.hpp>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "client_base/testing/eventually.h"

namespace vemba::testing {
namespace {

uint16_t readPort(const std::string& path) {
    std::ifstream in(path);
    int port = 0;
    in >> port;
    return static_cast<uint16_t>(port);
}

int connectLocal(uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(s);
        return -1;
    }
    return s;
}

}  // namespace

conmanager_stand_in::conmanager_stand_in() {
    const char* dir = std::getenv("VEMBA_CONMANAGER_DIR");
    if (dir == nullptr) {
        ADD_FAILURE() << "VEMBA_CONMANAGER_DIR is not set: the test needs the conmanager fixture";
        return;
    }
    dir_ = dir;
    port_ = readPort(dir_ + "/port");
    control_port_ = readPort(dir_ + "/control_port");
    if (port_ == 0 || control_port_ == 0) {
        ADD_FAILURE() << "the connection-manager stand-in does not run in " << dir_;
        port_ = 0;
    }
}

bool conmanager_stand_in::command(const std::string& json) {
    int s = connectLocal(control_port_);
    if (s < 0) return false;
    const std::string line = json + "\n";
    bool ok = write(s, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    std::string reply;
    char c;
    while (ok && read(s, &c, 1) == 1 && c != '\n') reply.push_back(c);
    close(s);
    EXPECT_EQ(reply, "ok") << json;
    return reply == "ok";
}

std::vector<boost::property_tree::ptree> conmanager_stand_in::packets(const std::string& user,
                                                                      int type) const {
    std::vector<boost::property_tree::ptree> out;
    std::ifstream in(dir_ + "/packets.log");
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("\"user\": ") == std::string::npos) continue;
        boost::property_tree::ptree entry;
        std::istringstream text(line);
        try {
            boost::property_tree::read_json(text, entry);
        } catch (const boost::property_tree::json_parser_error&) {
            continue;  // a line being written
        }
        if (entry.get<std::string>("user", "") != user) continue;
        if (type >= 0 && entry.get<int>("type", -1) != type) continue;
        out.push_back(entry);
    }
    return out;
}

bool conmanager_stand_in::wait_packets(const std::string& user, int type, std::size_t count) const {
    return vemba_testing::eventually([&] { return packets(user, type).size() >= count; });
}

uint16_t refused_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    // Kept bound without listening for the rest of the process, so that no
    // one else takes the port.
    return ntohs(addr.sin_port);
}

}  // namespace vemba::testing
