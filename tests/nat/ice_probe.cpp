// ice_probe --name NAME --peer PEER --dir DIR --role controlling|controlled
//           [--stun IP:PORT] [--turn IP:PORT --user U --password P [--token T]]
//           [--ufrag U --pwd P] [--log]
// One ICE agent as the program runs it (on the network service): gathers,
// writes its credentials and candidates to DIR/NAME.cand, waits for
// DIR/PEER.cand (written by another probe or by the libnice peer), runs the
// checks and then sends "hello from NAME" every 100 ms until it has received
// the peer's hello (and a second longer, so that the peer gets one too).
// Prints "candidate TYPE ADDRESS" per local candidate, "connected LOCALTYPE
// LOCAL -> REMOTETYPE REMOTE" and "received: TEXT". Exit status 0 when the
// hello came, 1 on a failure (its text on standard error), 2 on a usage error.
//
// The candidate file holds lines as SDP writes them:
//   a=ice-ufrag:UFRAG
//   a=ice-pwd:PWD
//   a=candidate:FOUNDATION 1 UDP PRIORITY IP PORT typ host|srflx|prflx|relay
//     [raddr IP rport PORT]
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/runtime.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/network/udp_proxy_over_tcp_client.h"
#include "stack/nat/ice_agent.h"

namespace {

using stack::nat::IceAgent;
using stack::nat::IceCandidate;
using stack::nat::IceCandidateType;
using stack::nat::StunAddress;
using zindrok::network::network_service;

int usage() {
    std::fprintf(stderr,
                 "usage: ice_probe --name NAME --peer PEER --dir DIR --role controlling|controlled "
                 "[--stun IP:PORT] [--turn IP:PORT --user U --password P [--token T]] "
                 "[--ufrag U --pwd P] [--log]\n");
    return 2;
}

std::optional<sockaddr_in> parse_address(const std::string& text) {
    const auto colon = text.find(':');
    sockaddr_in out{};
    out.sin_family = AF_INET;
    if (colon == std::string::npos ||
        inet_pton(AF_INET, text.substr(0, colon).c_str(), &out.sin_addr) != 1) {
        return std::nullopt;
    }
    const int port = std::atoi(text.c_str() + colon + 1);
    if (port <= 0 || port > 65535) return std::nullopt;
    out.sin_port = htons(static_cast<std::uint16_t>(port));
    return out;
}

std::string ip_of(const StunAddress& a) {
    const std::string text = a.to_string();
    return text.substr(0, text.rfind(':'));
}

std::string candidate_line(const IceCandidate& c) {
    std::string line = "a=candidate:" + c.foundation + " " + std::to_string(c.component_id) +
                       " UDP " + std::to_string(c.priority) + " " + ip_of(c.address) + " " +
                       std::to_string(c.address.port) + " typ " +
                       stack::nat::ice_candidate_type_name(c.type);
    if (c.type != IceCandidateType::kHost) {
        line += " raddr " + ip_of(c.related) + " rport " + std::to_string(c.related.port);
    }
    return line;
}

std::optional<IceCandidate> parse_candidate(const std::string& line) {
    std::istringstream in(line.substr(std::strlen("a=candidate:")));
    std::string foundation, transport, ip, typ, type;
    int component = 0;
    std::uint32_t priority = 0;
    int port = 0;
    if (!(in >> foundation >> component >> transport >> priority >> ip >> port >> typ >> type)) {
        return std::nullopt;
    }
    in_addr address{};
    if (typ != "typ" || inet_pton(AF_INET, ip.c_str(), &address) != 1 || port <= 0 ||
        port > 65535 || (transport != "UDP" && transport != "udp")) {
        return std::nullopt;
    }
    IceCandidate c;
    c.foundation = foundation;
    c.component_id = component;
    c.priority = priority;
    c.address = StunAddress::ipv4(ntohl(address.s_addr), static_cast<std::uint16_t>(port));
    c.base = c.address;
    if (type == "host") {
        c.type = IceCandidateType::kHost;
    } else if (type == "srflx") {
        c.type = IceCandidateType::kServerReflexive;
    } else if (type == "prflx") {
        c.type = IceCandidateType::kPeerReflexive;
    } else if (type == "relay") {
        c.type = IceCandidateType::kRelayed;
    } else {
        return std::nullopt;
    }
    return c;
}

struct PeerDescription {
    std::string ufrag, pwd;
    std::vector<IceCandidate> candidates;
};

std::optional<PeerDescription> read_description(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    PeerDescription d;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("a=ice-ufrag:", 0) == 0) d.ufrag = line.substr(12);
        if (line.rfind("a=ice-pwd:", 0) == 0) d.pwd = line.substr(10);
        if (line.rfind("a=candidate:", 0) == 0) {
            if (auto c = parse_candidate(line)) d.candidates.push_back(*c);
        }
    }
    if (d.ufrag.empty() || d.pwd.empty()) return std::nullopt;
    return d;
}

// Runs `work` on the poll thread and waits for its result.
template <typename T>
T on_poll(const std::shared_ptr<network_service>& service, const std::function<T()>& work) {
    std::promise<T> result;
    service->post([&] { result.set_value(work()); });
    return result.get_future().get();
}

}  // namespace

int main(int argc, char** argv) {
    std::string name, peer, dir, role_text, ufrag, pwd;
    stack::nat::IceConfig config;
    bool log = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--log") {
            log = true;
        } else if (!has_value) {
            return usage();
        } else if (arg == "--name") {
            name = argv[++i];
        } else if (arg == "--peer") {
            peer = argv[++i];
        } else if (arg == "--dir") {
            dir = argv[++i];
        } else if (arg == "--role") {
            role_text = argv[++i];
        } else if (arg == "--ufrag") {
            ufrag = argv[++i];
        } else if (arg == "--pwd") {
            pwd = argv[++i];
        } else if (arg == "--stun" || arg == "--turn") {
            auto address = parse_address(argv[++i]);
            if (!address) return usage();
            (arg == "--stun" ? config.stun_server : config.turn_server) = address;
        } else if (arg == "--user") {
            config.turn_credential.username = argv[++i];
        } else if (arg == "--password") {
            config.turn_credential.password = argv[++i];
        } else if (arg == "--token") {
            config.turn_credential.vemba_auth = argv[++i];
        } else {
            return usage();
        }
    }
    if (name.empty() || peer.empty() || dir.empty() ||
        (role_text != "controlling" && role_text != "controlled")) {
        return usage();
    }
    const IceAgent::Role role =
        role_text == "controlling" ? IceAgent::Role::kControlling : IceAgent::Role::kControlled;
    config.name = "ice_probe." + name;

    zindrok::pr::initialize();
    zindrok::log::initialize([log](const std::string& key) {
        if (key != "log.config") return std::string();
        return std::string(log ? "pj=trace,network=info,writer=stderr" : "all=fatal,writer=stderr");
    });
    zindrok::network::install_activesock_hooks();
    if (!zindrok::network::initialize()) {
        std::fprintf(stderr, "ice_probe: no network service\n");
        return 1;
    }
    auto service = network_service::get_instance();
    config.stun.io_queue = &service->io_queue();
    config.stun.timer_heap = &service->timer_heap();

    std::shared_ptr<IceAgent> agent;
    std::promise<int> gathered, negotiated, greeted;
    bool greeted_set = false;
    const std::string hello = "hello from " + name;
    const int made = on_poll<int>(service, [&] {
        const int status = IceAgent::create(
            config,
            [&](IceAgent::Operation op, int status) {
                (op == IceAgent::Operation::kGathering ? gathered : negotiated).set_value(status);
            },
            &agent);
        if (agent) {
            agent->set_receiver(
                [&](const std::uint8_t* data, std::size_t size, const StunAddress&) {
                    const std::string text(reinterpret_cast<const char*>(data), size);
                    if (greeted_set || text.rfind("hello from ", 0) != 0) return;
                    greeted_set = true;
                    std::printf("received: %s\n", text.c_str());
                    std::fflush(stdout);
                    greeted.set_value(0);
                });
        }
        return status;
    });
    const bool ok = [&] {
        if (made != 0) {
            std::fprintf(stderr, "ice_probe: no agent (status %d)\n", made);
            return false;
        }
        auto gathering = gathered.get_future();
        if (gathering.wait_for(std::chrono::seconds(60)) != std::future_status::ready ||
            gathering.get() != 0) {
            std::fprintf(stderr, "ice_probe: gathering failed\n");
            return false;
        }
        const std::string text = on_poll<std::string>(service, [&] {
            agent->init_session(role, ufrag, pwd);
            std::string out =
                "a=ice-ufrag:" + agent->local_ufrag() + "\na=ice-pwd:" + agent->local_pwd() + "\n";
            for (const IceCandidate& c : agent->local_candidates()) {
                std::printf("candidate %s %s\n", stack::nat::ice_candidate_type_name(c.type),
                            c.address.to_string().c_str());
                out += candidate_line(c) + "\n";
            }
            return out;
        });
        std::fflush(stdout);
        const std::string own = dir + "/" + name + ".cand";
        std::ofstream(own + ".tmp") << text;
        std::rename((own + ".tmp").c_str(), own.c_str());
        std::optional<PeerDescription> remote;
        for (int i = 0; i < 1200 && !remote; ++i) {
            remote = read_description(dir + "/" + peer + ".cand");
            if (!remote) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!remote) {
            std::fprintf(stderr, "ice_probe: no candidates from %s\n", peer.c_str());
            return false;
        }
        on_poll<int>(service, [&] {
            return agent->start_checks(remote->ufrag, remote->pwd, remote->candidates);
        });
        auto negotiation = negotiated.get_future();
        if (negotiation.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            std::fprintf(stderr, "ice_probe: no outcome of the checks\n");
            return false;
        }
        if (const int status = negotiation.get(); status != 0) {
            std::fprintf(stderr, "ice_probe: checks failed (status %d)\n", status);
            return false;
        }
        const std::string pair = on_poll<std::string>(service, [&] {
            const auto p = agent->valid_pair();
            return std::string(stack::nat::ice_candidate_type_name(p->local.type)) + " " +
                   p->local.address.to_string() + " -> " +
                   stack::nat::ice_candidate_type_name(p->remote.type) + " " +
                   p->remote.address.to_string();
        });
        std::printf("connected %s\n", pair.c_str());
        std::fflush(stdout);
        auto greeting = greeted.get_future();
        bool reported = false;
        auto say_hello = [&] {
            const int status = on_poll<int>(service, [&] {
                return agent->send(reinterpret_cast<const std::uint8_t*>(hello.data()),
                                   hello.size());
            });
            if (status != 0 && !reported) {
                reported = true;
                std::fprintf(stderr, "ice_probe: send failed (status %d)\n", status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        };
        for (int i = 0;
             i < 300 && greeting.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
             ++i) {
            say_hello();
        }
        if (greeting.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            std::fprintf(stderr, "ice_probe: no hello from %s\n", peer.c_str());
            return false;
        }
        for (int i = 0; i < 10; ++i) say_hello();
        return true;
    }();
    std::fflush(stdout);
    on_poll<int>(service, [&] {
        if (agent) agent->close();
        agent.reset();
        return 0;
    });
    zindrok::network::shutdown();
    return ok ? 0 : 1;
}
