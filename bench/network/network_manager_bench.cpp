// How long the call layer's thread blocks in network_manager::close while the
// network thread tears down a negotiated channel, its quality-control stub
// channel and controller. Two managers in this process negotiate over the
// host's own addresses (no relay); each iteration times the close of one of
// them. The target is below 5 ms.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/runtime.h"
#include "client_core/common/network/network_manager.h"
#include "client_core/common/network/network_service.h"
#include "stack/nat/stun_message.h"

namespace {

using zindrok::network::network_manager;
using steady = std::chrono::steady_clock;

// The relay server of the benchmark on loopback: it answers Binding requests
// and refuses allocations, so the channels negotiate over host candidates.
class refusing_relay {
  public:
    refusing_relay() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~refusing_relay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    // "" when it could not be set up.
    std::string server() const { return port_ ? "127.0.0.1:" + std::to_string(port_) + "," : ""; }

  private:
    void serve() {
        std::uint8_t data[2048];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n =
                recvfrom(fd_, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &length);
            stack::nat::StunMessage request;
            if (n <= 0 || stack::nat::decode(data, static_cast<std::size_t>(n), &request) !=
                              stack::nat::StunStatus::kOk) {
                continue;
            }
            stack::nat::StunMessage answer = request;
            answer.attributes.clear();
            const auto method = stack::nat::stun_method(request.type);
            if (method == stack::nat::kBindingRequest) {
                answer.type = stack::nat::kBindingResponse;
                answer.add_address(stack::nat::attr::kXorMappedAddress,
                                   stack::nat::StunAddress::from_sockaddr(from));
            } else {
                answer.type = static_cast<std::uint16_t>(method | stack::nat::kClassError);
                answer.add_error_code(403, "Forbidden");
            }
            const auto bytes = stack::nat::encode(answer);
            sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from),
                   sizeof from);
        }
    }
    int fd_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

bool started() {
    static const bool ok = [] {
        zindrok::pr::initialize();
        zindrok::log::initialize();
        return zindrok::network::initialize();
    }();
    return ok;
}

template <typename T>
bool wait(std::future<T>& f, T& value) {
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return false;
    value = f.get();
    return true;
}

// Two managers whose media channel is negotiated; empty on a failure.
std::pair<std::shared_ptr<network_manager>, std::shared_ptr<network_manager>> negotiated_pair(
    const std::string& relay) {
    std::shared_ptr<network_manager> sides[2] = {network_manager::create(relay, "token"),
                                                 network_manager::create(relay, "token")};
    std::string candidates[2];
    for (int i = 0; i < 2; ++i) {
        if (!sides[i]) return {};
        auto gathered = std::make_shared<std::promise<std::string>>();
        auto f = gathered->get_future();
        sides[i]->get_local_p2p_candidates(
            [gathered](const std::string& c) { gathered->set_value(c); }, true);
        if (!wait(f, candidates[i]) || candidates[i].empty()) return {};
    }
    std::future<bool> done[2];
    for (int i = 0; i < 2; ++i) {
        sides[i]->set_remote_p2p_candidates(candidates[1 - i]);
        auto answered = std::make_shared<std::promise<bool>>();
        done[i] = answered->get_future();
        sides[i]->async_start([answered](std::shared_ptr<zindrok::qos::QOSController> c) {
            answered->set_value(c != nullptr);
        });
    }
    for (auto& f : done) {
        bool ok = false;
        if (!wait(f, ok) || !ok) return {};
    }
    return {sides[0], sides[1]};
}

void BM_CloseNegotiatedManager(benchmark::State& state) {
    refusing_relay relay;
    if (!started() || relay.server().empty()) {
        state.SkipWithError("no network service or no relay socket");
        return;
    }
    for (auto _ : state) {
        auto [closing, peer] = negotiated_pair(relay.server());
        if (!closing) {
            state.SkipWithError("the two managers did not negotiate");
            return;
        }
        const auto begin = steady::now();
        closing->close();
        const auto blocked = steady::now() - begin;
        state.SetIterationTime(std::chrono::duration<double>(blocked).count());
        peer->close();
    }
}
BENCHMARK(BM_CloseNegotiatedManager)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
