#include "client_core/common/network/dns_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>

#include <thread>
#include <utility>

#include "client_base/sys/clock.h"
#include "stack/loop/thread_checker.h"

namespace zindrok::network {

namespace {

std::atomic<int> g_workers_started{0};
std::atomic<int> g_workers_running{0};

// inet_addr's reading of a dotted quad, in host order; INADDR_NONE when the
// text is none (so "255.255.255.255" goes to the system resolver too).
uint32_t parse_dotted_quad(const std::string& text) {
    in_addr addr{};
    if (::inet_aton(text.c_str(), &addr) == 0) return INADDR_NONE;
    return ntohl(addr.s_addr);
}

// Every IPv4 address of `host`, in the order the system resolver lists them.
bool system_lookup(const std::string& host, std::vector<unsigned int>* out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return false;
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        out->push_back(ntohl(sin->sin_addr.s_addr));
    }
    ::freeaddrinfo(list);
    return !out->empty();
}

}  // namespace

std::shared_ptr<dns_resolver> dns_resolver::create(std::shared_ptr<network_service> service) {
    return std::make_shared<dns_resolver_linux>(std::move(service));
}

dns_resolver_linux::dns_resolver_linux(std::shared_ptr<network_service> service)
    : home_(service), service_(std::move(service)) {}

bool dns_resolver_linux::on_poll_thread() const {
    const std::shared_ptr<network_service> process = network_service::get_instance();
    if (process && process->in_service_thread()) return true;
    const std::shared_ptr<network_service> home = home_.lock();
    return !home || home->in_service_thread();
}

dns_resolver_linux::~dns_resolver_linux() = default;

int dns_resolver_linux::workers_started() { return g_workers_started.load(); }
int dns_resolver_linux::workers_running() { return g_workers_running.load(); }

int64_t dns_resolver_linux::retry_delay_ms(unsigned n) {
    if (n >= 10) return 600'000;
    return int64_t{1000} << n;  // 1, 2, 4 ... 512 seconds
}

void dns_resolver_linux::async_resolve(const std::string& host, const handler& h) {
    request(host, h, false);
}

void dns_resolver_linux::async_resolve_with_retry(const std::string& host, const handler& h) {
    request(host, h, true);
}

void dns_resolver_linux::request(const std::string& host, const handler& h, bool retry) {
    std::shared_ptr<network_service> service = network_service::get_instance();
    if (service && service->in_service_thread()) {
        start_thread(host, h, retry);
        return;
    }
    if (!service) {
        std::lock_guard<std::mutex> lock(mutex_);
        service = service_;
    }
    if (!service) return;  // cancelled, or no network at all
    auto self = std::static_pointer_cast<dns_resolver_linux>(shared_from_this());
    service->post([self, host, h, retry] { self->start_thread(host, h, retry); });
}

void dns_resolver_linux::start_thread(const std::string& host, const handler& h, bool retry) {
    VEMBA_DCHECK_THREAD(on_poll_thread());
    handler_ = h;
    const uint32_t literal = parse_dotted_quad(host == "localhost" ? "127.0.0.1" : host);
    auto self = std::static_pointer_cast<dns_resolver_linux>(shared_from_this());
    if (literal != INADDR_NONE) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (service_) {
            std::vector<unsigned int> one{literal};
            service_->post([self, one] { self->handle_result(one); });
        }
        return;
    }
    // One lookup per resolver: a further request only redirects the result.
    if (worker_started_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cancelled_) return;
    }
    worker_started_ = true;
    host_ = host;
    retry_ = retry;
    g_workers_started.fetch_add(1);
    g_workers_running.fetch_add(1);
    // The worker holds the resolver until it ends.
    std::thread([self]() mutable {
        pthread_setname_np(pthread_self(), "dns_resolver");
        self->resolve_loop();
        self.reset();
        g_workers_running.fetch_sub(1);
    }).detach();
}

void dns_resolver_linux::resolve_loop() {
    for (unsigned attempt = 0;; ++attempt) {
        std::vector<unsigned int> addresses;
        const bool found = system_lookup(host_, &addresses);
        lookups_.fetch_add(1);
        std::unique_lock<std::mutex> lock(mutex_);
        if (cancelled_) return;
        if (found || !retry_) {
            post_result(std::move(addresses));
            return;
        }
        // A cancel ends the wait at once.
        if (pr::wait_until(lock, wake_, pr::deadline_after(retry_delay_ms(attempt)),
                           [this] { return cancelled_; })) {
            return;
        }
    }
}

void dns_resolver_linux::post_result(std::vector<unsigned int> addresses) {
    if (!service_) return;
    auto self = std::static_pointer_cast<dns_resolver_linux>(shared_from_this());
    service_->post([self, addresses = std::move(addresses)] { self->handle_result(addresses); });
}

void dns_resolver_linux::handle_result(const std::vector<unsigned int>& addresses) {
    VEMBA_DCHECK_THREAD(on_poll_thread());
    {
        // A cancel from another thread may come after the delivery was queued:
        // once cancel has returned, the handler is never called.
        std::lock_guard<std::mutex> lock(mutex_);
        if (cancelled_) return;
    }
    handler h = std::move(handler_);
    handler_ = nullptr;
    if (h) h(addresses);
}

void dns_resolver_linux::cancel() {
    std::shared_ptr<network_service> service;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
        service = std::move(service_);
        service_.reset();
    }
    wake_.notify_all();
    std::shared_ptr<network_service> poller = network_service::get_instance();
    if (poller && poller->in_service_thread()) {
        __cancel();
    } else if (poller) {
        auto self = std::static_pointer_cast<dns_resolver_linux>(shared_from_this());
        poller->post([self] { self->__cancel(); });
    } else if (service) {
        auto self = std::static_pointer_cast<dns_resolver_linux>(shared_from_this());
        service->post([self] { self->__cancel(); });
    }
}

void dns_resolver_linux::__cancel() {
    VEMBA_DCHECK_THREAD(on_poll_thread());
    handler_ = nullptr;
}

}  // namespace zindrok::network
