#include "tests/qos/qc_link_lab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "client_core/common/config/ptree_config.h"
#include "client_core/common/util/global_config.h"

namespace zindrok::qos::lab {

namespace {

// The side's address in impair_lab.sh.
const char* const kAddress[2] = {"198.19.1.2", "198.19.2.2"};
const char* const kNamespace[2] = {"a", "b"};
// The router's address on each side's link.
const char* const kRouterAddress[2] = {"198.19.1.1", "198.19.2.1"};
const char* const kTurnUser = "qos-lab";
const char* const kTurnPassword = "qos-lab-password";

int run(const std::string& command) { return std::system(command.c_str()); }

// Moves the calling thread into a network namespace (by its file) and back.
class NamespaceVisit {
  public:
    explicit NamespaceVisit(const std::string& path) {
        home_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        entered_ = home_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) close(target);
    }
    ~NamespaceVisit() {
        if (entered_) setns(home_, CLONE_NEWNET);
        if (home_ >= 0) close(home_);
    }
    bool entered() const { return entered_; }

  private:
    int home_ = -1;
    bool entered_ = false;
};

}  // namespace

std::string nat_script_dir() {
    const char* source = std::getenv("VEMBA_SOURCE_DIR");
    return std::string(source != nullptr ? source : VEMBA_SOURCE_DIR) + "/tests/nat";
}

LinkLab::LinkLab(std::string a_to_b, std::string b_to_a)
    : a_to_b_(std::move(a_to_b)), b_to_a_(std::move(b_to_a)) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", std::random_device{}());
    name_ = std::string("ql") + suffix;
}

LinkLab::~LinkLab() { down(); }

void LinkLab::on_poll(Side side, const std::function<void()>& work) {
    std::promise<void> done;
    auto finished = done.get_future();
    peers_[side].service->post([&] {
        work();
        done.set_value();
    });
    finished.wait();
}

bool LinkLab::up(std::string& error) {
    // The ICE session reads the relay credential from the configuration.
    auto config = std::make_shared<config::PTreeConfig>();
    config->set("stun.username", kTurnUser);
    config->set("stun.password", kTurnPassword);
    util::GlobalConfig::getInstance()->setConfig(config);
    const std::string script = nat_script_dir() + "/impair_lab.sh";
    if (run(script + " up " + name_ + " \"" + a_to_b_ + "\" \"" + b_to_a_ + "\" >&2") != 0) {
        error = "the impairment laboratory could not be built (run as root, in private_run.sh)";
        return false;
    }
    lab_up_ = true;
    if (!start_turn_server(error)) return false;
    if (!start_service(kA, error) || !start_service(kB, error)) return false;
    if (!connect(error)) return false;
    for (Peer& peer : peers_) {
        peer.stub = network::QCStubChannel::create(peer.service);
        peer.stub->create_standard_impl(peer.channel);
        peer.front_end = QOSController::create(peer.service, peer.stub);
        peer.front_end->start();
    }
    return true;
}

// coturn in the router's namespace on both of its addresses: each side's
// STUN server one hop away, before the impaired link.
bool LinkLab::start_turn_server(std::string& error) {
    turn_dir_ = "/tmp/qos_link_lab." + name_;
    const std::string in_router = "ip netns exec " + name_ + "-r ";
    const std::string source = nat_script_dir() + "/../..";
    const std::string start = source + "/service/coturn/write-config.sh " + turn_dir_ + " " +
                              kRouterAddress[kA] + " 3478 " + kTurnUser + " " + kTurnPassword +
                              " && echo listening-ip=" + kRouterAddress[kB] + " >> " + turn_dir_ +
                              "/turnserver.conf && (" + in_router + "turnserver -c " + turn_dir_ +
                              "/turnserver.conf > " + turn_dir_ + "/turn.log 2>&1 & echo $! > " +
                              turn_dir_ + "/turn.pid)";
    if (run(start) != 0) {
        error = "cannot start coturn";
        return false;
    }
    const std::string listening = "for i in $(seq 1 100); do " + in_router + "ss -Hlun 'src " +
                                  kRouterAddress[kB] +
                                  ":3478' | grep -q . && exit 0; sleep 0.05; done; exit 1";
    if (run(listening) != 0) {
        error = "coturn does not listen";
        return false;
    }
    return true;
}

// The service's wake-up pipe and poll thread are made inside the side's
// namespace; every socket made later on that thread belongs there too.
bool LinkLab::start_service(Side side, std::string& error) {
    NamespaceVisit visit("/run/netns/" + name_ + "-" + kNamespace[side]);
    if (!visit.entered()) {
        error = std::string("cannot enter the namespace of side ") + kNamespace[side];
        return false;
    }
    auto service = network::network_service::create(64, 256, 1048576, 1024);
    if (!service || !service->start()) {
        error = std::string("no network service on side ") + kNamespace[side];
        return false;
    }
    peers_[side].service = service;
    return true;
}

bool LinkLab::connect(std::string& error) {
    // Shared with the channels' callbacks, which may run after this returns
    // (a channel reports later events through the same callback).
    struct Progress {
        std::mutex lock;
        std::optional<std::string> description[2];
        std::optional<int> event[2];
    };
    auto progress = std::make_shared<Progress>();
    for (int side : {kA, kB}) {
        on_poll(static_cast<Side>(side), [this, progress, side] {
            auto channel = network::channel::create(
                peers_[side].service, std::string(kRouterAddress[side]) + ":3478,", "token", false);
            sockaddr_in bound{};
            bound.sin_family = AF_INET;
            inet_pton(AF_INET, kAddress[side], &bound.sin_addr);
            channel->set_bound_address_for_testing(bound);
            channel->async_initialize(
                [progress, side](const std::string& d) {
                    std::lock_guard<std::mutex> g(progress->lock);
                    progress->description[side] = d;
                },
                network::ice::UDP, false);
            peers_[side].channel = channel;
        });
    }
    auto wait_for = [&](auto&& done, int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            {
                std::lock_guard<std::mutex> g(progress->lock);
                if (done()) return true;
            }
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    auto& description = progress->description;
    auto& event = progress->event;
    if (!wait_for([&] { return description[kA] && description[kB]; }, 30)) {
        error = "the channels did not gather their candidates";
        return false;
    }
    std::string remote[2];
    {
        std::lock_guard<std::mutex> g(progress->lock);
        remote[kA] = *description[kB];
        remote[kB] = *description[kA];
    }
    if (remote[kA].empty() || remote[kB].empty()) {
        error = "a channel failed to gather its candidates";
        return false;
    }
    for (int side : {kA, kB}) {
        on_poll(static_cast<Side>(side), [this, progress, side, peer = remote[side]] {
            peers_[side].channel->async_start(
                side == kA, peer, [progress, side](network::channel_event::event_type e) {
                    std::lock_guard<std::mutex> g(progress->lock);
                    if (!progress->event[side]) progress->event[side] = e;
                });
        });
    }
    if (!wait_for([&] { return event[kA] && event[kB]; }, 60)) {
        error = "the channels' checks did not end";
        return false;
    }
    std::lock_guard<std::mutex> g(progress->lock);
    if (*event[kA] != network::channel_event::connected ||
        *event[kB] != network::channel_event::connected) {
        error = "the channels did not connect";
        return false;
    }
    return true;
}

void LinkLab::down() {
    for (Peer& peer : peers_) {
        if (peer.front_end) peer.front_end->stop();
        if (peer.stub) peer.stub->close();
        if (peer.channel && peer.service) {
            auto channel = peer.channel;
            on_poll(static_cast<Side>(&peer - peers_), [channel] { channel->close(); });
        }
    }
    for (Peer& peer : peers_) {
        peer.front_end.reset();
        peer.stub.reset();
        peer.channel.reset();
        if (peer.service) {
            peer.service->stop();
            peer.service->join();
            peer.service.reset();
        }
    }
    if (!turn_dir_.empty())
        run("kill $(cat " + turn_dir_ + "/turn.pid) 2>/dev/null; rm -rf " + turn_dir_);
    turn_dir_.clear();
    if (lab_up_) run(nat_script_dir() + "/impair_lab.sh down " + name_ + " >&2");
    lab_up_ = false;
}

}  // namespace zindrok::qos::lab
