// network_manager_probe --name NAME --peer PEER --dir DIR --relay TEXT --stun HOST:PORT
//                       [--stun-port2 PORT] [--user U --password P] [--seconds N]
// One side of a call's transport as the program runs it: after the symmetric
// NAT detection that the program runs at login (against the STUN server's
// port and PORT, the same port when not given), the network manager gathers
// this side's candidates, exchanges them with the peer's through
// DIR/NAME.desc, negotiates the media channel and then runs N seconds (40 by
// default), trying the second channel or the traversal on its own, while its
// quality controller sends a 60-byte audio packet every 20 ms. Writes
// DIR/NAME.negotiated once the negotiation answered; the network log goes to
// stderr. Prints "media after the relayed channel closed: N" (the peer's
// audio packets received in the 2 s after this side closed its relayed
// channel), at the end the statistics' common part ("stats: ..."), and closes
// the manager. Exit status 0 when negotiated, 1 on a failure, 2 on a usage
// error.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "client_base/log/vemba_log.h"
#include "client_base/log/writer.h"
#include "client_base/pr/runtime.h"
#include "client_core/common/config/ptree_config.h"
#include "client_core/common/network/nat_type_detector.h"
#include "client_core/common/network/network_manager.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/network/udp_proxy_over_tcp_client.h"
#include "client_core/common/qos/QCTypes.h"
#include "client_core/common/qos/QOSController.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "client_core/common/util/global_config.h"

namespace {

using zindrok::network::network_manager;
using zindrok::network::network_service;

std::string wait_for_file(const std::string& path, int seconds) {
    std::string text;
    for (int i = 0; i < seconds * 20; ++i) {
        std::ifstream in(path);
        if (std::getline(in, text) && !text.empty()) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path + ".tmp") << text << "\n";
    std::rename((path + ".tmp").c_str(), path.c_str());
}

std::atomic<int> received{0};
// The count of received packets when the relayed channel was closed; -1 before.
std::atomic<int> received_at_close{-1};

// Notes the moment the manager closes the relayed channel.
class close_watcher : public zindrok::log::Writer {
  public:
    close_watcher() : Writer("close_watcher") {}
    bool write(const zindrok::log::Record& record) override {
        if (std::strcmp(record.text,
                        "Second channel: close the original relayed channel right now") == 0) {
            int expected = -1;
            received_at_close.compare_exchange_strong(expected, received.load());
        }
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string name, peer, dir, relay, stun, stun_port2, user, password;
    int seconds = 40;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--name" && has_value)
            name = argv[++i];
        else if (arg == "--peer" && has_value)
            peer = argv[++i];
        else if (arg == "--dir" && has_value)
            dir = argv[++i];
        else if (arg == "--relay" && has_value)
            relay = argv[++i];
        else if (arg == "--stun" && has_value)
            stun = argv[++i];
        else if (arg == "--stun-port2" && has_value)
            stun_port2 = argv[++i];
        else if (arg == "--user" && has_value)
            user = argv[++i];
        else if (arg == "--password" && has_value)
            password = argv[++i];
        else if (arg == "--seconds" && has_value)
            seconds = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "network_manager_probe: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    const auto colon = stun.find(':');
    if (name.empty() || peer.empty() || dir.empty() || relay.empty() ||
        colon == std::string::npos) {
        std::fprintf(stderr,
                     "usage: network_manager_probe --name N --peer P --dir D --relay TEXT "
                     "--stun HOST:PORT ...\n");
        return 2;
    }
    zindrok::pr::initialize();
    zindrok::log::initialize([](const std::string& key) {
        return key == "log.config" ? std::string("network=info,writer=stderr") : std::string();
    });
    zindrok::log::addWriter_(new close_watcher, "close_watcher");
    auto config = std::make_shared<zindrok::config::PTreeConfig>();
    config->set("stun.server", stun.substr(0, colon));
    config->set("stun.port", stun.substr(colon + 1));
    config->set("stun.port2", stun_port2.empty() ? stun.substr(colon + 1) : stun_port2);
    if (!user.empty()) config->set("stun.username", user);
    if (!password.empty()) config->set("stun.password", password);
    zindrok::util::GlobalConfig::getInstance()->setConfig(config);
    zindrok::network::install_activesock_hooks();
    if (!zindrok::network::initialize()) {
        std::fprintf(stderr, "network_manager_probe: no network service\n");
        return 1;
    }
    zindrok::network::nat_type_detector::intialize();
    zindrok::stats_collector::initialize_singleton();
    auto service = network_service::get_instance();

    // As at the program's login: the symmetric NAT detection runs before any
    // call, and the calls find its result cached.
    {
        auto detected = std::make_shared<std::promise<int>>();
        auto result = detected->get_future();
        zindrok::network::nat_type_detector::get_instance()->async_symm_detect(
            [detected](const zindrok::network::nat_type_detector::nat_type& type, uint16_t,
                       uint16_t) { detected->set_value(type); });
        if (result.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
            std::printf("symmetric detection: %d\n", result.get());
        }
    }
    std::shared_ptr<network_manager> manager = network_manager::create(relay, "abcde");
    const int status = [&] {
        if (!manager) return 1;
        std::promise<std::string> gathered;
        manager->get_local_p2p_candidates(
            [&](const std::string& local) { gathered.set_value(local); }, true);
        const std::string local = gathered.get_future().get();
        if (local.empty()) {
            std::fprintf(stderr, "network_manager_probe: gathering failed\n");
            return 1;
        }
        write_file(dir + "/" + name + ".desc", local);
        const std::string remote = wait_for_file(dir + "/" + peer + ".desc", 90);
        if (remote.empty()) {
            std::fprintf(stderr, "network_manager_probe: no description from %s\n", peer.c_str());
            return 1;
        }
        manager->set_remote_p2p_candidates(remote);
        std::promise<std::shared_ptr<zindrok::qos::QOSController>> negotiated;
        manager->async_start([&](std::shared_ptr<zindrok::qos::QOSController> controller) {
            negotiated.set_value(controller);
        });
        const std::shared_ptr<zindrok::qos::QOSController> controller =
            negotiated.get_future().get();
        write_file(dir + "/" + name + ".negotiated", controller ? "yes" : "no");
        if (!controller) {
            std::fprintf(stderr, "network_manager_probe: negotiation failed\n");
            return 1;
        }
        using namespace zindrok::qos;
        if (controller->init_stream(QC_STREAM_AUDIO, QC_DIR_SEND) != QC_OK ||
            controller->init_stream(QC_STREAM_AUDIO, QC_DIR_RECV) != QC_OK ||
            controller->register_recv_callback(
                QC_STREAM_AUDIO, [&](const zindrok::network::buffer&, uint64_t, uint64_t) {
                    ++received;
                }) != QC_OK) {
            std::fprintf(stderr, "network_manager_probe: no audio stream\n");
            return 1;
        }
        const std::string voice(60, 'a');
        int after_close_ticks = -1;
        for (int i = 1; i <= seconds * 50; ++i) {
            controller->enqueue(QC_STREAM_AUDIO, voice.data(), voice.size(), i, i * 20, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (received_at_close.load() >= 0 && ++after_close_ticks == 100) {
                std::printf("media after the relayed channel closed: %d\n",
                            received.load() - received_at_close.load());
                std::fflush(stdout);
            }
            if (i % 250 == 0) {
                std::fprintf(stderr, "media received by %d s: %d\n", i / 50, received.load());
            }
        }
        return 0;
    }();
    if (manager) manager->close();
    std::promise<std::string> common;
    service->post(
        [&] { common.set_value(zindrok::stats_collector::get_instance()->common_part("")); });
    std::printf("stats: %s\n", common.get_future().get().c_str());
    std::fflush(stdout);
    manager.reset();
    zindrok::stats_collector::shutdown_singleton();
    zindrok::network::nat_type_detector::shutdown();
    zindrok::network::shutdown();
    zindrok::pr::shutdown();
    return status;
}
