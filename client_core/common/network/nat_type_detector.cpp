#include "client_core/common/network/nat_type_detector.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "client_core/common/network/datagram_socket.h"
#include "client_core/common/network/dns_resolver.h"
#include "client_core/common/network/network_log.h"
#include "client_core/common/network/poll_thread.h"
#include "client_core/common/network/timer.h"
#include "client_core/session/account/config/environment_config.h"
#include "stack/loop/thread_checker.h"
#include "stack/nat/classic_binding.h"
#include "stack/nat/nat_type_test.h"
#include "stack/nat/stun_message.h"

namespace zindrok::network {
namespace {

using util::EnvironmentConfig;

constexpr const char* kReceive = "zindrok::network::nat_type_detector::handle_receive";
constexpr const char* kSend = "zindrok::network::nat_type_detector::send_binding_request";
constexpr const char* kSymmDetect = "zindrok::network::nat_type_detector::__async_symm_detect";
constexpr const char* kTimeout = "zindrok::network::nat_type_detector::handle_symm_detect_timeout";

std::mutex& instance_lock() {
    static std::mutex lock;
    return lock;
}
std::shared_ptr<nat_type_detector>& instance() {  // guarded by instance_lock()
    static std::shared_ptr<nat_type_detector> detector;
    return detector;
}

// The full detection's records, filled before each test (poll thread only).
stack::nat::StunConfig g_stun_config;
sockaddr_in g_stun_server{};

}  // namespace

// ---- life cycle ----

void nat_type_detector::intialize() {
    auto detector = std::make_shared<nat_type_detector>(network_service::get_instance());
    std::lock_guard<std::mutex> guard(instance_lock());
    instance() = std::move(detector);
}

std::shared_ptr<nat_type_detector> nat_type_detector::get_instance() {
    std::lock_guard<std::mutex> guard(instance_lock());
    return instance();
}

void nat_type_detector::shutdown() {
    std::shared_ptr<nat_type_detector> dropped;
    std::lock_guard<std::mutex> guard(instance_lock());
    dropped.swap(instance());
}

nat_type_detector::nat_type_detector(std::shared_ptr<network_service> service)
    : net_object(std::move(service)) {
    ZK_NET_LOG(log::kInfo, "zindrok::network::nat_type_detector::nat_type_detector",
               "Stun host: %s, stun port: %d, stun port2: %d",
               EnvironmentConfig::getStunServer().c_str(), EnvironmentConfig::getStunPort(),
               EnvironmentConfig::getStunPort2());
}

nat_type_detector::~nat_type_detector() {
    cancel_resolvers();
    if (symm_socket_) symm_socket_->close();
}

// ---- public operations ----

void nat_type_detector::reset() {
    if (!service_ || service_->in_service_thread()) return __reset();
    service_->post([self = shared_from_this()] { self->__reset(); });
}

void nat_type_detector::async_detect(const nat_type_callback& callback) {
    if (!service_) return;
    if (service_->in_service_thread()) return __async_detect(callback);
    service_->post([self = shared_from_this(), callback] { self->__async_detect(callback); });
}

void nat_type_detector::async_symm_detect(const symm_callback& callback) {
    if (!service_) return;
    if (service_->in_service_thread()) return __async_symm_detect(callback);
    service_->post([self = shared_from_this(), callback] { self->__async_symm_detect(callback); });
}

void nat_type_detector::close() {
    cancel_resolvers();
    if (!service_ || service_->in_service_thread()) return __close();
    service_->post([self = shared_from_this()] { self->__close(); });
}

// ---- internal operations ----

void nat_type_detector::__reset() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    symm_result_.reset();
    port1_ = port2_ = src_port1_ = src_port2_ = 0;
    udp_blocked_ = true;
}

void nat_type_detector::__close() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    nat_type_callback_ = nullptr;
    symm_callback_ = nullptr;
    if (symm_socket_) symm_socket_->close();
    symm_socket_.reset();
    // Without this the attempts would run on without socket and cache "blocked".
    if (attempt_timer_) attempt_timer_->cancel();
    attempt_timer_.reset();
}

void nat_type_detector::cancel_resolvers() {
    std::lock_guard<std::mutex> guard(resolver_lock_);
    if (detect_resolver_) detect_resolver_->cancel();
    detect_resolver_.reset();
    if (symm_resolver_) symm_resolver_->cancel();
    symm_resolver_.reset();
}

std::shared_ptr<dns_resolver> nat_type_detector::new_resolver(std::shared_ptr<dns_resolver>* slot) {
    auto resolver = dns_resolver::create(service_);
    std::lock_guard<std::mutex> guard(resolver_lock_);
    // Only this slot's lookup is replaced: the other detection may be waiting
    // on its own, and a cancelled lookup never answers.
    if (*slot) (*slot)->cancel();
    *slot = resolver;
    return resolver;
}

// Full detection.

void nat_type_detector::__async_detect(const nat_type_callback& callback) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    nat_type_callback previous = std::move(nat_type_callback_);
    nat_type_callback_ = callback;
    previous = nullptr;
    auto resolver = new_resolver(&detect_resolver_);
    resolver->async_resolve(
        EnvironmentConfig::getStunServer(),
        [self = shared_from_this()](const std::vector<unsigned int>& addresses) {
            self->handle_stun_server_resolved(addresses);
        });
}

void nat_type_detector::handle_stun_server_resolved(const std::vector<unsigned int>& addresses) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (addresses.empty()) {
        // Answered rather than left waiting for ever; the flag says nothing new.
        nat_type_callback callback = std::move(nat_type_callback_);
        nat_type_callback_ = nullptr;
        if (callback)
            callback(nat_type_err_unknown, stack::nat::nat_type_name(nat_type_err_unknown));
        return;
    }
    g_stun_config = stack::nat::StunConfig{};
    g_stun_config.io_queue = &service_->io_queue();
    g_stun_config.timer_heap = &service_->timer_heap();
    g_stun_config.options = 0;
    g_stun_config.rto_ms = 500;
    g_stun_config.response_cache_ms = 10000;
    g_stun_server = sockaddr_in{};
    g_stun_server.sin_family = AF_INET;
    g_stun_server.sin_addr.s_addr = htonl(addresses.front());
    g_stun_server.sin_port = htons(static_cast<uint16_t>(EnvironmentConfig::getStunPort()));
    if (stack::nat::detect_nat_type(g_stun_server, g_stun_config, nullptr, &on_nat_detect_result) !=
        0) {
        nat_type_callback callback = std::move(nat_type_callback_);
        nat_type_callback_ = nullptr;
        if (callback)
            callback(nat_type_err_unknown, stack::nat::nat_type_name(nat_type_err_unknown));
    }
}

void nat_type_detector::on_nat_detect_result(void*, const stack::nat::NatTestResult& result) {
    if (auto detector = get_instance()) detector->handle_nat_detect_result(result.nat_type);
}

void nat_type_detector::handle_nat_detect_result(int type) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (type != nat_type_blocked) udp_blocked_ = false;
    // Taken out first: the callback may start the next detection.
    auto callback = std::move(nat_type_callback_);
    nat_type_callback_ = nullptr;
    if (callback) callback(static_cast<nat_type>(type), stack::nat::nat_type_name(type));
}

// Symmetric detection.

void nat_type_detector::__async_symm_detect(const symm_callback& callback) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (symm_result_) {
        ZK_NET_LOG(log::kDebug, kSymmDetect,
                   "nat_type_detector: cached result: symm_type %d, port1 %u, port2 %u",
                   static_cast<int>(*symm_result_), port1_, port2_);
        if (callback) {
            ZK_NET_LOG(log::kTrace, kSymmDetect, "nat_type_detector: symm type callback");
            callback(*symm_result_, port1_, port2_);
        }
        return;
    }
    symm_callback_ = callback;
    if (symm_socket_) symm_socket_->close();
    symm_socket_ = datagram_socket::create(service_, stack::nat::zindrok_get_host_ipv4(AF_INET), 0);
    if (!symm_socket_) {
        ZK_NET_LOG(log::kError, kSymmDetect, "nat_type_detector: listen local ip failed.");
        return;
    }
    ZK_NET_LOG(log::kTrace, kSymmDetect, "nat_type_detector: listen local ip successful.");
    symm_socket_->async_receive(
        [self = shared_from_this()](const buffer& data, unsigned int ip, unsigned short port) {
            self->handle_receive(data, ip, port);
        });
    transactions_port1_.clear();
    transactions_port2_.clear();
    arm_attempt_timer(0, kSymmetricAttempts + 1);
}

void nat_type_detector::arm_attempt_timer(unsigned delay_ms, int attempts_left) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (attempt_timer_) attempt_timer_->cancel();
    attempt_timer_ = timer::create(service_);
    attempt_timer_->async_wait(delay_ms, [self = shared_from_this(), attempts_left] {
        self->handle_symm_detect_timeout(attempts_left);
    });
}

void nat_type_detector::stop_attempts() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (attempt_timer_) attempt_timer_->cancel();
    attempt_timer_.reset();
    if (symm_socket_) symm_socket_->close();
    symm_socket_.reset();
}

void nat_type_detector::handle_symm_detect_timeout(int attempts_left) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (attempts_left - 1 <= 0) {
        stop_attempts();
        symm_result_ = nat_type_blocked;
        port1_ = port2_ = src_port1_ = src_port2_ = 0;
        ZK_NET_LOG(log::kDebug, kTimeout,
                   "nat_type_detector: result: symm_type %d, port1 %u, port2 %u, src_port1 %u, "
                   "src_port2 %u",
                   static_cast<int>(*symm_result_), port1_, port2_, src_port1_, src_port2_);
        if (symm_callback_) {
            ZK_NET_LOG(log::kTrace, kTimeout, "nat_type_detector: symm type callback");
            symm_callback callback = std::move(symm_callback_);
            symm_callback_ = nullptr;
            callback(nat_type_blocked, 0, 0);
        }
        return;
    }
    auto resolver = new_resolver(&symm_resolver_);
    resolver->async_resolve(
        EnvironmentConfig::getStunServer(),
        [self = shared_from_this(), left = attempts_left - 1](const std::vector<unsigned int>& a) {
            self->handle_symm_stun_server_resolved(left, a);
        });
}

void nat_type_detector::handle_symm_stun_server_resolved(
    int attempts_left, const std::vector<unsigned int>& addresses) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (!addresses.empty()) {
        const unsigned int server = addresses.front();
        transactions_port1_.insert(send_binding_request(
            server, static_cast<unsigned short>(EnvironmentConfig::getStunPort())));
        transactions_port2_.insert(send_binding_request(
            server, static_cast<unsigned short>(EnvironmentConfig::getStunPort2())));
    }
    // A name that did not resolve counts as an attempt without answer, so the
    // detection still ends.
    arm_attempt_timer(kAttemptIntervalMs, attempts_left);
}

std::string nat_type_detector::send_binding_request(unsigned int ip, unsigned short port) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    std::string id(16, '\0');
    for (char& c : id) c = static_cast<char>(stack::nat::stun_random() & 0xFF);
    uint8_t request[stack::nat::kClassicRequestSize];
    const int size = stack::nat::zindrok_build_binding_request(request, id);
    if (symm_socket_) {
        symm_socket_->async_send(buffers(buffer(reinterpret_cast<const char*>(request), size)), ip,
                                 port);
        ZK_NET_LOG(log::kTrace, kSend,
                   "nat_type_detector: send binding request to stun server %08x:%u", ip, port);
    }
    return id;
}

void nat_type_detector::handle_receive(const buffer& data, unsigned int ip, unsigned short port) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    ZK_NET_LOG(log::kTrace, kReceive, "nat_type_detector: server send back something, %d",
               static_cast<int>(data.size()));
    udp_blocked_ = false;
    std::string id;
    uint16_t mapped_port = 0;
    uint32_t mapped_ip = 0;
    if (!stack::nat::zindrok_parse_binding_response(reinterpret_cast<const uint8_t*>(data.data()),
                                                    data.size(), &id, &mapped_port, &mapped_ip)) {
        ZK_NET_LOG(log::kWarn, kReceive,
                   "nat_type_detector: refused a reply of %d bytes, not a binding response",
                   static_cast<int>(data.size()));
        return;
    }
    ZK_NET_LOG(log::kTrace, kReceive,
               "nat_type_detector: receive binding response from stun server, %08x:%u", ip, port);
    if (transactions_port1_.count(id) == 0 && transactions_port2_.count(id) == 0) {
        ZK_NET_LOG(log::kWarn, kReceive,
                   "nat_type_detector: refused a binding response to no request of ours");
        return;
    }
    if (mapped_port == 0) {
        ZK_NET_LOG(log::kWarn, kReceive,
                   "nat_type_detector: refused a binding response mapping port 0");
        return;
    }
    if (port1_ == 0 && port != src_port2_) {
        port1_ = mapped_port;
        src_port1_ = port;
    } else if (port2_ == 0 && port != src_port1_) {
        port2_ = mapped_port;
        src_port2_ = port;
    }
    if (port1_ == 0 || port2_ == 0) return;
    const nat_type type = port1_ == port2_ ? nat_type_non_symmetric : nat_type_symmetric;
    symm_result_ = type;
    transactions_port1_.clear();
    transactions_port2_.clear();
    stop_attempts();
    ZK_NET_LOG(log::kDebug, kReceive, "nat_type_detector: result: symm_type %d, port1 %u, port2 %u",
               static_cast<int>(type), port1_, port2_);
    if (symm_callback_) {
        ZK_NET_LOG(log::kTrace, kReceive, "nat_type_detector: symm type callback");
        symm_callback callback = std::move(symm_callback_);
        symm_callback_ = nullptr;
        callback(type, port1_, port2_);
    }
}

}  // namespace zindrok::network
