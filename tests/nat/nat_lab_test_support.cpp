#include "tests/nat/nat_lab_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

namespace nat_test {
namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string lab_script() { return env("VEMBA_SOURCE_DIR") + "/tests/nat/nat_lab.sh"; }

}  // namespace

NatLab::Run run_command(const std::string& command) {
    NatLab::Run run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char chunk[512];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

NatLab::NatLab(const std::string& kind) {
    // Unique among parallel runs, whose PID namespaces all number from 1.
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", std::random_device{}());
    name_ = std::string("nl") + suffix;
    const Run up = run_command(lab_script() + " up " + name_ + " " + kind + " 2>&1");
    ok_ = up.status == 0;
    EXPECT_TRUE(ok_) << "the NAT laboratory could not be built (run as root?):\n" << up.output;
}

NatLab::~NatLab() {
    if (home_ns_ >= 0) {
        setns(home_ns_, CLONE_NEWNET);
        close(home_ns_);
    }
    run_command(lab_script() + " down " + name_ + " 2>&1");
}

NatLab::Run NatLab::run_in_client(const std::string& command) const {
    return run_command("ip netns exec " + name_ + "-cli " + command);
}

NatLab::Run NatLab::run_in_server(const std::string& command) const {
    return run_command("ip netns exec " + name_ + "-srv " + command);
}

bool NatLab::enter_client() {
    home_ns_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/run/netns/" + name_ + "-cli").c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = home_ns_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) close(target);
    EXPECT_TRUE(entered) << "cannot enter the client namespace";
    return entered;
}

std::map<std::string, std::string> loopback_ports() {
    std::map<std::string, std::string> values;
    std::ifstream in(env("NAT_LOOPBACK_DIR") + "/ports.env");
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

std::string tool_path() { return build_path("stack/nat/tools/stun_nat_type"); }

std::string build_path(const std::string& relative) {
    return env("VEMBA_BINARY_DIR") + "/" + relative;
}

}  // namespace nat_test
