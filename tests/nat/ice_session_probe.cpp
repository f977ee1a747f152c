// ice_session_probe --name NAME --peer PEER --dir DIR --relay TEXT
//                   [--controlling] [--proto tcp|udp] [--no-relay] [--testing-relay]
//                   [--token T] [--user U --password P] [--log]
// One ICE transport session as the program runs it: gathers, writes its
// candidate description to DIR/NAME.desc, waits for DIR/PEER.desc, runs the
// checks, then sends "hello from NAME" every 100 ms until the peer's hello
// came (and a second longer). Prints "created DESCRIPTION", "negotiated TYPE
// state STATE" (TYPE 1 direct, 2 relayed) and "received: TEXT", after the
// description "candidate TYPE ADDRESS" per offered candidate and "offers
// relay only" when every one is relayed. Exit status
// 0 when the hello came, 1 on a failure, 2 on a usage error.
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
#include "client_core/common/network/ice_candidate_description.h"
#include "client_core/common/network/ice_session.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/network/udp_proxy_over_tcp_client.h"
#include "client_core/common/util/global_config.h"

namespace {

using zindrok::network::ice;
using zindrok::network::network_service;

template <typename T>
T on_poll(const std::shared_ptr<network_service>& service, const std::function<T()>& work) {
    std::promise<T> result;
    service->post([&] { result.set_value(work()); });
    return result.get_future().get();
}

}  // namespace

int main(int argc, char** argv) {
    std::string name, peer, dir, relay, token = "abcde", user, password;
    bool controlling = false, relay_enabled = true, testing_relay = false, log = false;
    ice::proto_type proto = ice::UDP;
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
        else if (arg == "--token" && has_value)
            token = argv[++i];
        else if (arg == "--user" && has_value)
            user = argv[++i];
        else if (arg == "--password" && has_value)
            password = argv[++i];
        else if (arg == "--proto" && has_value)
            proto = std::strcmp(argv[++i], "tcp") == 0 ? ice::TCP : ice::UDP;
        else if (arg == "--controlling")
            controlling = true;
        else if (arg == "--no-relay")
            relay_enabled = false;
        else if (arg == "--testing-relay")
            testing_relay = true;
        else if (arg == "--log")
            log = true;
        else {
            std::fprintf(stderr, "ice_session_probe: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (name.empty() || peer.empty() || dir.empty() || relay.empty()) {
        std::fprintf(stderr,
                     "usage: ice_session_probe --name N --peer P --dir D --relay TEXT ...\n");
        return 2;
    }
    zindrok::pr::initialize();
    zindrok::log::initialize([log](const std::string& key) {
        if (key != "log.config") return std::string();
        return std::string(log ? "network=info,writer=stderr" : "all=fatal,writer=stderr");
    });
    // The relay's credential, as the configuration gives it to the program.
    auto config = std::make_shared<zindrok::config::PTreeConfig>();
    if (!user.empty()) config->set("stun.username", user);
    if (!password.empty()) config->set("stun.password", password);
    zindrok::util::GlobalConfig::getInstance()->setConfig(config);
    zindrok::network::install_activesock_hooks();
    if (!zindrok::network::initialize()) {
        std::fprintf(stderr, "ice_session_probe: no network service\n");
        return 1;
    }
    auto service = network_service::get_instance();
    std::shared_ptr<ice> session = ice::create(service, relay, token, testing_relay);
    std::promise<std::pair<bool, std::string>> created;
    std::promise<std::pair<bool, int>> negotiated;
    std::promise<std::string> greeted;
    bool greeted_set = false;

    const bool ok = [&] {
        on_poll<int>(service, [&] {
            session->set_receive_handler([&](const zindrok::network::buffer& packet) {
                const std::string text(packet.data(), packet.size());
                if (greeted_set || text.rfind("hello from ", 0) != 0) return;
                greeted_set = true;
                greeted.set_value(text);
            });
            session->async_initalize(
                [&](bool success, const std::string& description) {
                    created.set_value({success, description});
                },
                proto, relay_enabled);
            return 0;
        });
        auto creation = created.get_future();
        if (creation.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
            std::fprintf(stderr, "ice_session_probe: gathering did not end\n");
            return false;
        }
        const auto [made, description] = creation.get();
        if (!made) {
            std::fprintf(stderr, "ice_session_probe: creation failed\n");
            return false;
        }
        std::printf("created %s\n", description.c_str());
        zindrok::network::CandidateDescription offered;
        zindrok::network::parse_candidate_description(description, offered);
        bool relay_only = !offered.candidates.empty();
        for (const auto& c : offered.candidates) {
            std::printf("candidate %s %s\n", stack::nat::ice_candidate_type_name(c.type),
                        c.address.to_string().c_str());
            relay_only = relay_only && c.type == stack::nat::IceCandidateType::kRelayed;
        }
        if (relay_only) std::printf("offers relay only\n");
        std::fflush(stdout);
        const std::string own = dir + "/" + name + ".desc";
        std::ofstream(own + ".tmp") << description;
        std::rename((own + ".tmp").c_str(), own.c_str());
        std::string remote;
        for (int i = 0; i < 1800 && remote.empty(); ++i) {
            std::ifstream in(dir + "/" + peer + ".desc");
            std::getline(in, remote);
            if (remote.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (remote.empty()) {
            std::fprintf(stderr, "ice_session_probe: no description from %s\n", peer.c_str());
            return false;
        }
        on_poll<int>(service, [&] {
            session->async_start(controlling, remote, [&](bool success, ice::connection_type type) {
                negotiated.set_value({success, static_cast<int>(type)});
            });
            return 0;
        });
        auto negotiation = negotiated.get_future();
        if (negotiation.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            std::fprintf(stderr, "ice_session_probe: no outcome of the checks\n");
            return false;
        }
        const auto [connected, type] = negotiation.get();
        const unsigned state = on_poll<unsigned>(service, [&] { return session->state(); });
        std::printf("negotiated %d state %u\n", type, state);
        std::fflush(stdout);
        if (!connected) {
            std::fprintf(stderr, "ice_session_probe: checks failed\n");
            return false;
        }
        const std::string hello = "hello from " + name;
        auto say_hello = [&] {
            on_poll<int>(service, [&] {
                session->async_send(zindrok::network::buffer(hello.data(), hello.size()));
                return 0;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        };
        auto greeting = greeted.get_future();
        for (int i = 0;
             i < 300 && greeting.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
             ++i) {
            say_hello();
        }
        if (greeting.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            std::fprintf(stderr, "ice_session_probe: no hello from %s\n", peer.c_str());
            return false;
        }
        std::printf("received: %s\n", greeting.get().c_str());
        std::fflush(stdout);
        for (int i = 0; i < 10; ++i) say_hello();
        return true;
    }();
    on_poll<int>(service, [&] {
        session->close();
        return 0;
    });
    session.reset();
    zindrok::network::shutdown();
    zindrok::util::GlobalConfig::getInstance()->setConfig(nullptr);
    return ok ? 0 : 1;
}
