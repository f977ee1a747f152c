// traversal_probe --name NAME --peer PEER --dir DIR --relay TEXT --stun HOST:PORT
//                 [--calling] [--symmetric] [--peer-symmetric]
//                 [--user U --password P]
// One side of a symmetric-NAT traversal as the program runs it: a transport
// channel (ICE through the relay when nothing else works) carries the mapped
// addresses, a traverser on it predicts the peer's ports, and on success a
// channel over the traverser's path carries "hello from NAME" as type 116
// every 100 ms until the peer's hello came (and a second longer).
// The descriptions go through DIR/NAME.desc; the called side writes
// DIR/NAME.ready once its traverser listens, and the calling side starts
// then. Prints "channel connected TYPE", "traversal succeeded" or "traversal
// failed", and "received: TEXT". Exit status 0 when the hello came, 3 when
// the traversal failed, 1 on another failure, 2 on a usage error.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/runtime.h"
#include "client_core/common/config/ptree_config.h"
#include "client_core/common/network/channel.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/network/symm_nat_traverser.h"
#include "client_core/common/network/udp_proxy_over_tcp_client.h"
#include "client_core/common/util/global_config.h"

namespace {

using zindrok::network::channel;
using zindrok::network::network_service;
using zindrok::network::symm_nat_traverser;

void on_poll(const std::shared_ptr<network_service>& service, const std::function<void()>& work) {
    std::promise<void> done;
    service->post([&] {
        work();
        done.set_value();
    });
    done.get_future().get();
}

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

}  // namespace

int main(int argc, char** argv) {
    std::string name, peer, dir, relay, stun, user, password;
    bool calling = false, symmetric = false, peer_symmetric = false;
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
        else if (arg == "--user" && has_value)
            user = argv[++i];
        else if (arg == "--password" && has_value)
            password = argv[++i];
        else if (arg == "--calling")
            calling = true;
        else if (arg == "--symmetric")
            symmetric = true;
        else if (arg == "--peer-symmetric")
            peer_symmetric = true;
        else {
            std::fprintf(stderr, "traversal_probe: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    const auto colon = stun.find(':');
    if (name.empty() || peer.empty() || dir.empty() || relay.empty() ||
        colon == std::string::npos) {
        std::fprintf(stderr,
                     "usage: traversal_probe --name N --peer P --dir D --relay TEXT "
                     "--stun HOST:PORT ...\n");
        return 2;
    }
    zindrok::pr::initialize();
    zindrok::log::initialize([](const std::string& key) {
        return key == "log.config" ? std::string("network=info,writer=stderr") : std::string();
    });
    auto config = std::make_shared<zindrok::config::PTreeConfig>();
    config->set("stun.server", stun.substr(0, colon));
    config->set("stun.port", stun.substr(colon + 1));
    if (!user.empty()) config->set("stun.username", user);
    if (!password.empty()) config->set("stun.password", password);
    zindrok::util::GlobalConfig::getInstance()->setConfig(config);
    zindrok::network::install_activesock_hooks();
    if (!zindrok::network::initialize()) {
        std::fprintf(stderr, "traversal_probe: no network service\n");
        return 1;
    }
    auto service = network_service::get_instance();
    std::shared_ptr<channel> first = channel::create(service, relay, "abcde", false);
    std::shared_ptr<symm_nat_traverser> traverser;
    std::shared_ptr<channel> over;
    std::promise<std::string> initialized;
    std::promise<bool> connected;
    std::promise<bool> traversed;
    std::promise<std::string> greeted;
    bool traversed_set = false, greeted_set = false;

    const int status = [&] {
        first->async_initialize([&](const std::string& local) { initialized.set_value(local); },
                                zindrok::network::ice::UDP, true);
        const std::string local = initialized.get_future().get();
        if (local.empty()) {
            std::fprintf(stderr, "traversal_probe: gathering failed\n");
            return 1;
        }
        write_file(dir + "/" + name + ".desc", local);
        const std::string remote = wait_for_file(dir + "/" + peer + ".desc", 90);
        if (remote.empty()) {
            std::fprintf(stderr, "traversal_probe: no description from %s\n", peer.c_str());
            return 1;
        }
        first->async_start(calling, remote, [&](zindrok::network::channel_event::event_type e) {
            connected.set_value(e == zindrok::network::channel_event::connected);
        });
        if (!connected.get_future().get()) {
            std::fprintf(stderr, "traversal_probe: the first channel failed\n");
            return 1;
        }
        int type = 0;
        on_poll(service, [&] { type = first->connection_type(); });
        std::printf("channel connected %d\n", type);
        std::fflush(stdout);

        on_poll(service, [&] {
            traverser =
                symm_nat_traverser::create(service, symmetric, peer_symmetric, first,
                                           [&](std::shared_ptr<symm_nat_traverser>, bool success) {
                                               if (traversed_set) return;
                                               traversed_set = true;
                                               traversed.set_value(success);
                                           });
        });
        if (calling) {
            if (wait_for_file(dir + "/" + peer + ".ready", 60).empty()) {
                std::fprintf(stderr, "traversal_probe: %s did not get ready\n", peer.c_str());
                return 1;
            }
            on_poll(service, [&] { traverser->start_initiate(1); });
        } else {
            write_file(dir + "/" + name + ".ready", "ready");
        }
        auto outcome = traversed.get_future();
        if (outcome.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            std::fprintf(stderr, "traversal_probe: no outcome of the traversal\n");
            return 1;
        }
        if (!outcome.get()) {
            std::printf("traversal failed\n");
            return 3;
        }
        std::printf("traversal succeeded\n");
        std::fflush(stdout);
        on_poll(service, [&] {
            over = channel::create_over_traverser(service, traverser);
            over->register_handler(
                [&](const zindrok::network::buffer& payload) {
                    const std::string text(payload.data(), payload.size());
                    if (greeted_set || text.rfind("hello from ", 0) != 0) return;
                    greeted_set = true;
                    greeted.set_value(text);
                },
                116);
        });
        const std::string hello = "hello from " + name;
        auto say_hello = [&] {
            over->async_send(zindrok::network::buffer(hello.data(), hello.size()), nullptr, 116);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        };
        auto greeting = greeted.get_future();
        for (int i = 0;
             i < 300 && greeting.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
             ++i) {
            say_hello();
        }
        if (greeting.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            std::fprintf(stderr, "traversal_probe: no hello from %s\n", peer.c_str());
            return 1;
        }
        std::printf("received: %s\n", greeting.get().c_str());
        std::fflush(stdout);
        for (int i = 0; i < 10; ++i) say_hello();
        return 0;
    }();
    if (over) over->close();
    if (traverser) traverser->close();
    first->close();
    on_poll(service, [] {});
    over.reset();
    traverser.reset();
    first.reset();
    zindrok::network::shutdown();
    zindrok::util::GlobalConfig::getInstance()->setConfig(nullptr);
    return status;
}
