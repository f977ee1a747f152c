#include "stack/nat/nat_type_test.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "client_base/sys/clock.h"
#include "stack/nat/classic_binding.h"
#include "stack/nat/stack_log.h"
#include "stack/net/socket_hooks.h"
#include "stack/net/status.h"

namespace stack::nat {
namespace {

constexpr std::size_t kReceiveSize = 2000;

// The local address the host reaches `server` from: the host address when
// there is one, otherwise what a UDP socket connected to the server is bound to.
int local_ip_towards(const sockaddr_in& server, std::uint32_t* ip) {
    if (std::uint32_t host = zindrok_get_host_ipv4(AF_INET); host != 0) {
        *ip = host;
        return net::kOk;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return net::last_error_status();
    int status = net::kOk;
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        status = net::last_error_status();
    }
    close(fd);
    if (status == net::kOk) *ip = ntohl(local.sin_addr.s_addr);
    return status;
}

class NatTypeTest : public std::enable_shared_from_this<NatTypeTest> {
  public:
    NatTypeTest(const sockaddr_in& server, const StunConfig& config, void* user_data,
                NatTestCompletion done)
        : server_(server), config_(config), user_data_(user_data), done_(done) {}
    ~NatTypeTest() { close_socket(); }

    int start() {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) return net::last_error_status();
        sockaddr_in bind_to{};
        zindrok_get_host_address(AF_INET, &bind_to);
        int status = zindrok_bind_in_range(fd, bind_to, kTestPortLow, kTestPortHigh);
        if (status != net::kOk) {
            close(fd);
            return status;
        }
        sockaddr_in bound{};
        socklen_t size = sizeof bound;
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
        static const net::HookedCallbacks kCallbacks = [] {
            net::HookedCallbacks c;
            c.on_data_received_from = &NatTypeTest::on_data_received_from;
            return c;
        }();
        const net::SocketHookTable& hooks = net::socket_hooks();
        status = hooks.create(config_.io_queue, fd, net::ActiveSocket::Type::kDatagram, &kCallbacks,
                              this, &socket_);
        if (socket_ != nullptr && socket_->proxied != net::kRealSocketMarker) close(fd);
        if (status == net::kOk) status = hooks.start_recvfrom(socket_, kReceiveSize, 0);
        std::uint32_t local_ip = 0;
        if (status == net::kOk) status = local_ip_towards(server_, &local_ip);
        if (status != net::kOk) {
            close_socket();
            return status;
        }
        local_ = StunAddress::ipv4(local_ip, ntohs(bound.sin_port));
        client_ = std::make_unique<StunClient>(
            *config_.timer_heap, config_.rto_ms, config_.response_cache_ms,
            [this](const std::vector<std::uint8_t>& bytes, const sockaddr_in& to) {
                std::size_t n = bytes.size();
                if (socket_ != nullptr) {
                    net::socket_hooks().sendto(socket_, nullptr, bytes.data(), &n, 0, &to,
                                               sizeof to);
                }
            },
            weak_from_this());
        log_stack(4, "NAT test from %s to %s", local_.to_string().c_str(),
                  StunAddress::from_sockaddr(server_).to_string().c_str());
        test_one();
        return net::kOk;
    }

  private:
    void request(const sockaddr_in& to, std::uint32_t change,
                 void (NatTypeTest::*next)(int, const StunMessage&)) {
        StunMessage m = StunMessage::make(kBindingRequest, true);
        if (change != 0) m.add_change_request(change);
        client_->send_request(m, to,
                              [this, next](int status, const StunMessage& r, const sockaddr_in&) {
                                  (this->*next)(status, r);
                              });
    }

    // An answer: 1 response, 0 time-out, -1 failure (the test has ended).
    int outcome(int status, const StunMessage& response, const char* test) {
        if (status == kTimedOut) {
            log_stack(4, "NAT test %s: no response", test);
            return 0;
        }
        if (status != 0 || response.type != kBindingResponse) {
            std::string reason;
            const int code = response.error_code(&reason).value_or(0);
            log_stack(2, "NAT test %s: error response %d %s", test, code, reason.c_str());
            finish(kNatErrUnknown, status != 0 ? status : 700000 + code,
                   "error response " + std::to_string(code) + " " + reason);
            return -1;
        }
        return 1;
    }

    static std::optional<StunAddress> mapped_of(const StunMessage& r) {
        if (auto a = r.address(attr::kXorMappedAddress); a && a->family == 4) return a;
        if (auto a = r.address(attr::kMappedAddress); a && a->family == 4) return a;
        return std::nullopt;
    }

    void test_one() { request(server_, 0, &NatTypeTest::after_test_one); }

    void after_test_one(int status, const StunMessage& r) {
        const int got = outcome(status, r, "I");
        if (got < 0) return;
        if (got == 0) return finish(kNatBlocked, 0, "");
        auto mapped = mapped_of(r);
        auto changed = r.address(attr::kChangedAddress);
        if (!changed) changed = r.address(attr::kOtherAddress);
        if (!mapped || !changed || changed->family != 4) {
            return finish(kNatErrUnknown, 700400, "response without mapped or changed address");
        }
        mapped_ = *mapped;
        changed_ = changed->to_sockaddr();
        request(server_, kChangeIp | kChangePort, &NatTypeTest::after_test_two);
    }

    void after_test_two(int status, const StunMessage& r) {
        const int got = outcome(status, r, "II");
        if (got < 0) return;
        if (mapped_ == local_) return finish(got == 1 ? kNatOpen : kNatSymmetricUdp, 0, "");
        if (got == 1) return finish(kNatFullCone, 0, "");
        request(changed_, 0, &NatTypeTest::after_test_one_changed);
    }

    void after_test_one_changed(int status, const StunMessage& r) {
        const int got = outcome(status, r, "I'");
        if (got < 0) return;
        auto mapped = got == 1 ? mapped_of(r) : std::nullopt;
        if (!mapped) return finish(kNatErrUnknown, 700401, "changed address did not answer");
        if (!(*mapped == mapped_)) return finish(kNatSymmetric, 0, "");
        request(server_, kChangePort, &NatTypeTest::after_test_three);
    }

    void after_test_three(int status, const StunMessage& r) {
        const int got = outcome(status, r, "III");
        if (got < 0) return;
        finish(got == 1 ? kNatRestricted : kNatPortRestricted, 0, "");
    }

    // The completion runs on a later turn of the poll, outside the socket
    // callback, so that it may drop whatever it likes.
    void finish(int type, int status, const std::string& text) {
        result_.nat_type = type;
        result_.type_name = nat_type_name(type);
        result_.status = status;
        result_.status_text = text;
        result_.mapped = mapped_;
        client_->cancel_all();
        close_socket();
        log_stack(3, "NAT type detected: %s (mapped %s)", result_.type_name,
                  mapped_.to_string().c_str());
        config_.timer_heap->schedule(zindrok::pr::steady_ms(), [self = shared_from_this()] {
            if (self->done_) self->done_(self->user_data_, self->result_);
        });
    }

    void close_socket() {
        if (socket_ != nullptr) net::socket_hooks().close(socket_);
        socket_ = nullptr;
    }

    static void on_data_received_from(net::HookedSocket* socket, const std::uint8_t* data,
                                      std::size_t size, const sockaddr_in& from, int status) {
        auto* self = static_cast<NatTypeTest*>(net::socket_hooks().get_user_data(socket));
        if (self == nullptr || status != net::kOk || !self->client_) return;
        auto keep = self->shared_from_this();  // a completion may drop the last timer holding us
        self->client_->on_datagram(data, size, from);
    }

    const sockaddr_in server_;
    const StunConfig config_;
    void* const user_data_;
    const NatTestCompletion done_;
    net::HookedSocket* socket_ = nullptr;
    std::unique_ptr<StunClient> client_;
    StunAddress local_;
    StunAddress mapped_;
    sockaddr_in changed_{};
    NatTestResult result_;
};

}  // namespace

const char* nat_type_name(int type) {
    static const char* const kNames[] = {"Unknown",   "ErrUnknown",    "Open",
                                         "Blocked",   "Symmetric UDP", "Full Cone",
                                         "Symmetric", "Restricted",    "Port Restricted"};
    if (type < 0 || type > kNatPortRestricted) return "*Invalid*";
    return kNames[type];
}

int detect_nat_type(const sockaddr_in& server, const StunConfig& config, void* user_data,
                    NatTestCompletion done) {
    if (config.io_queue == nullptr || config.timer_heap == nullptr || done == nullptr) {
        return net::kInvalid;
    }
    auto test = std::make_shared<NatTypeTest>(server, config, user_data, done);
    return test->start();
}

}  // namespace stack::nat
