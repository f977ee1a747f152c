// Two call peers on each side of an impaired link: the namespaces and
// user-space impairment routers of tests/nat/impair_lab.sh, one network
// service per side running inside its side's namespace, a transport channel
// (ICE over UDP) per side connected to the other, the quality-control stub
// channel over it and a front end on it. Shared by the lossy-link test and
// the shaped-link benchmark; must run as root, best inside private_run.sh.
#pragma once

#include <memory>
#include <string>

#include "client_core/common/network/channel.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/qos/QCStubChannel.h"
#include "client_core/common/qos/QOSController.h"

namespace zindrok::qos::lab {

class LinkLab {
  public:
    enum Side { kA = 0, kB = 1 };

    // impair_router.py options for each direction, e.g. "--delay 20 --loss 10".
    LinkLab(std::string a_to_b, std::string b_to_a);
    // Stops the front ends, closes the channels and services, takes the
    // laboratory down.
    ~LinkLab();
    LinkLab(const LinkLab&) = delete;
    LinkLab& operator=(const LinkLab&) = delete;

    // Builds everything up to two started front ends on connected channels.
    // False with the reason in `error` when any step fails.
    bool up(std::string& error);

    QOSController& front_end(Side side) { return *peers_[side].front_end; }
    const std::shared_ptr<network::network_service>& service(Side side) {
        return peers_[side].service;
    }
    // Runs `work` on the side's poll thread and waits for it.
    void on_poll(Side side, const std::function<void()>& work);
    // The laboratory's name: its namespaces are NAME-a, NAME-r and NAME-b.
    const std::string& name() const { return name_; }

  private:
    struct Peer {
        std::shared_ptr<network::network_service> service;
        std::shared_ptr<network::channel> channel;
        std::shared_ptr<network::QCStubChannel> stub;
        std::shared_ptr<QOSController> front_end;
    };

    bool start_turn_server(std::string& error);
    bool start_service(Side side, std::string& error);
    bool connect(std::string& error);
    void down();

    std::string a_to_b_, b_to_a_;
    std::string name_;
    bool lab_up_ = false;
    std::string turn_dir_;  // coturn's configuration, log and pid
    Peer peers_[2];
};

// The source folder of tests/nat (impair_lab.sh, impair_router.py).
std::string nat_script_dir();

}  // namespace zindrok::qos::lab
