#include "client_core/common/network/network_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <utility>

#include "client_core/common/network/network_log.h"
#include "stack/net/status.h"

namespace zindrok::network {

namespace {

using log::kError;
using log::kTrace;
using log::kWarn;

constexpr const char* kServiceFn = "zindrok::network::network_service";
constexpr int64_t kFallbackWaitMs = 100;  // poll wait while no channel is ready
constexpr size_t kChannelReadSize = 2000;

std::mutex& instance_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

// Reads the wake-up channel on the poll thread.
class network_service::channel_reader : public stack::net::ActiveSocket::Handler {
  public:
    explicit channel_reader(network_service& service) : service_(service) {}
    void on_data_read(stack::net::ActiveSocket&, const std::uint8_t*, std::size_t, int status,
                      std::size_t*) override {
        service_.on_channel_data(status);
    }

  private:
    network_service& service_;
};

std::shared_ptr<network_service>& network_service::instance() {
    static std::shared_ptr<network_service> service;
    return service;
}

network_service::network_service(unsigned timer_entries)
    : timer_heap_(timer_entries), reader_(std::make_unique<channel_reader>(*this)) {}

std::shared_ptr<network_service> network_service::create(unsigned /*max_sockets*/,
                                                         unsigned timer_entries,
                                                         unsigned /*pool_capacity*/,
                                                         unsigned /*pool_initial_size*/) {
    std::shared_ptr<network_service> service(new network_service(timer_entries));
    const int st = stack::net::IoQueue::create(&service->io_queue_);
    if (st != stack::net::kOk) {
        ZK_NET_LOG(kError, "zindrok::network::network_service::create",
                   "network_servcie: cannot create the io queue, st = %u", st);
        return nullptr;
    }
    service->timer_heap_.run_on(service->io_queue_->poll_thread());
    if (!service->open_channel()) return nullptr;
    return service;
}

network_service::~network_service() {
    close_channel();
    reader_.reset();
}

bool network_service::open_channel() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
        // While the channel stays absent the loop retries every 100 ms; one
        // line per outage is enough.
        if (channel_failures_++ > 0) return false;
        ZK_NET_LOG(kError, "zindrok::network::network_service::create_tcp_socket_pipe",
                   "network_servcie: cannot create socket for tcp pipe, st = %u",
                   stack::net::last_error_status());
        return false;
    }
    std::shared_ptr<stack::net::ActiveSocket> socket;
    int st = stack::net::ActiveSocket::create(
        *io_queue_, fds[0], stack::net::ActiveSocket::Type::kStream, reader_.get(), &socket);
    if (st != stack::net::kOk) {
        ::close(fds[1]);
        ++channel_failures_;
        ZK_NET_LOG(kError, "zindrok::network::network_service::create_tcp_socket_pipe",
                   "network_servcie: pj_activesock_create fail, st = %u", st);
        return false;
    }
    st = socket->start_read(kChannelReadSize);
    if (st != stack::net::kOk) {
        ::close(fds[1]);
        ++channel_failures_;
        ZK_NET_LOG(kError, "zindrok::network::network_service::create_tcp_socket_pipe",
                   "network_servcie: pj_activesock_start_read fail, st = %u", st);
        return false;
    }
    channel_reader_socket_ = std::move(socket);
    channel_failures_ = 0;
    {
        std::lock_guard<std::mutex> lock(pipe_mutex_);
        channel_writer_ = fds[1];
        pipe_ready_ = true;
    }
    // A wake-up owed from before went with the old channel (or never had one);
    // the loop runs the queue before it next waits.
    std::lock_guard<std::mutex> lock(queue_mutex_);
    wake_pending_ = false;
    return true;
}

void network_service::close_channel() {
    {
        std::lock_guard<std::mutex> lock(pipe_mutex_);
        if (channel_writer_ >= 0) ::close(channel_writer_);
        channel_writer_ = -1;
        pipe_ready_ = false;
    }
    if (channel_reader_socket_) {
        channel_reader_socket_->close();
        channel_reader_socket_.reset();
    }
}

void network_service::on_channel_data(int status) {
    ZK_NET_LOG(kTrace, "zindrok::network::network_service::on_notification_data_read",
               "in network_service::on_notification_data_read %u", status);
    if (status == stack::net::kOk) {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        wake_pending_ = false;
        return;
    }
    ZK_NET_LOG(kWarn, "zindrok::network::network_service::on_notification_data_read",
               "error: in network_service::on_notification_data_read, status %d", status);
    ZK_NET_LOG(kWarn, "zindrok::network::network_service::on_notification_data_read",
               "restart tcp socket pipe");
    // Closing the reader from inside its own callback is safe: the I/O queue
    // holds it until the callback returns, and it reports nothing more.
    close_channel();
    if (open_channel()) restarts_.fetch_add(1);
}

void network_service::interrupt() {
    std::lock_guard<std::mutex> lock(pipe_mutex_);
    if (channel_writer_ < 0) return;
    const char byte = 0;
    if (::send(channel_writer_, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) return;
    ZK_NET_LOG(kError, "zindrok::network::network_service::interrupt",
               "notification socket send error, st = %u, recreate a new tcp socket pipe",
               stack::net::last_error_status());
    // Only the poll thread remakes the channel. Shutting the broken one down
    // makes its reader see the end of the stream, which wakes the poll thread
    // for the restart; the queued handler runs in that same iteration.
    ::shutdown(channel_writer_, SHUT_RDWR);
}

void network_service::break_wakeup_channel_for_testing() {
    std::lock_guard<std::mutex> lock(pipe_mutex_);
    if (channel_writer_ >= 0) ::shutdown(channel_writer_, SHUT_RDWR);
}

void network_service::post(handler h) { enqueue(std::move(h), false); }

bool network_service::post_while_running(handler h) { return enqueue(std::move(h), true); }

bool network_service::enqueue(handler h, bool only_while_running) {
    if (!h) {
        ZK_NET_LOG(kError, "zindrok::network::network_service::post",
                   "refusing to post an empty handler");
        return false;
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        if (only_while_running && !accepting_) return false;
        queue_.push_back(std::move(h));
        if (!wake_pending_ && !in_service_thread()) {
            wake_pending_ = true;
            wake = true;
        }
    }
    // At most one byte per pending wake-up, written outside the queue lock.
    if (wake) interrupt();
    return true;
}

bool network_service::in_service_thread() const {
    const uint32_t id = service_thread_id_.load(std::memory_order_acquire);
    return id != 0 && id == pr::thread::current_os_id();
}

void network_service::__run_handlers() {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    while (!queue_.empty()) {
        handler h = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        h();
        // Destroyed without the lock: it may hold the last reference to an
        // object whose destructor posts.
        h = nullptr;
        lock.lock();
    }
}

bool network_service::start() {
    if (started_) return false;
    started_ = true;
    running_.store(1);
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        accepting_ = true;
    }
    // A fake clock's moves must end the poll's wait so timers are looked at
    // again; the system clock never calls this.
    time_listener_ = pr::add_time_listener([this] {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(queue_mutex_);
            if (!wake_pending_) wake_pending_ = wake = true;
        }
        if (wake) interrupt();
    });
    auto self = shared_from_this();
    thread_ = std::make_unique<pr::thread>([self] { self->__run(); }, nullptr);
    if (!thread_->is_valid()) {
        ZK_NET_LOG(kError, "zindrok::network::network_service::start",
                   "cannot start the network poll thread");
        running_.store(0);
        {
            std::lock_guard<std::mutex> lock(queue_mutex_);
            accepting_ = false;
        }
        pr::remove_time_listener(time_listener_);
        time_listener_ = 0;
        thread_.reset();
        return false;
    }
    thread_->set_priority(pr::thread::high);
    return true;
}

void network_service::__run() {
    std::optional<stack::loop::LoopThread::Scope> polling(std::in_place, io_queue_->poll_thread());
    service_thread_id_.store(pr::thread::current_os_id(), std::memory_order_release);
    while (running_.load() != 0) {
        timer_heap_.poll(pr::steady_ms());

        int64_t wait_ms;
        const std::optional<int64_t> earliest = timer_heap_.earliest_time();
        if (earliest) {
            const int64_t now = pr::steady_ms();
            wait_ms = *earliest > now ? *earliest - now : 0;
        } else {
            std::lock_guard<std::mutex> lock(pipe_mutex_);
            wait_ms = pipe_ready_ ? -1 : kFallbackWaitMs;
        }
        {
            // Work a timer's callback posted woke nobody (the poll thread
            // posts without a wake-up): run it before waiting again.
            std::lock_guard<std::mutex> lock(queue_mutex_);
            if (!queue_.empty()) wait_ms = 0;
        }
        if (!channel_reader_socket_ && open_channel()) {
            // Work posted while there was no channel woke nobody: run it now.
            restarts_.fetch_add(1);
            wait_ms = 0;
        }
        ZK_NET_LOG(kTrace, "zindrok::network::network_service::__run",
                   "pj io queue polling with interval (%ld, %ld)",
                   static_cast<long>(wait_ms < 0 ? -1 : wait_ms / 1000),
                   static_cast<long>(wait_ms < 0 ? -1 : wait_ms % 1000));
        io_queue_->poll(wait_ms > INT_MAX ? INT_MAX : static_cast<int>(wait_ms));
        __run_handlers();
    }
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        accepting_ = false;
    }
    __run_handlers();
    pr::remove_time_listener(time_listener_);
    service_thread_id_.store(0, std::memory_order_release);
    close_channel();
    polling.reset();
    stop_sem_.post();
}

void network_service::stop() {
    int expected = 1;
    if (!running_.compare_exchange_strong(expected, 0)) return;
    if (in_service_thread()) return;
    interrupt();
    stop_sem_.wait();
}

void network_service::join() {
    if (thread_) {
        thread_->join();
        thread_.reset();
    }
    // What is still queued or armed holds objects that hold this service.
    std::deque<handler> dropped;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        dropped.swap(queue_);
    }
    dropped.clear();
    timer_heap_.clear();
}

std::shared_ptr<network_service> network_service::get_instance() {
    std::lock_guard<std::mutex> lock(instance_mutex());
    return instance();
}

net_object::net_object(std::shared_ptr<network_service> service) : service_(std::move(service)) {
    static std::atomic<uint32_t> next_id{0};
    object_id_ = next_id.fetch_add(1) + 1;
}

net_object::~net_object() = default;

bool initialize() {
    std::shared_ptr<network_service> service;
    {
        std::lock_guard<std::mutex> lock(instance_mutex());
        if (!network_service::instance()) {
            network_service::instance() = network_service::create(64, 256, 1048576, 1024);
        }
        service = network_service::instance();
    }
    if (!service) {
        ZK_NET_LOG(kError, "zindrok::network::initialize", "cannot create the network service");
        return false;
    }
    if (!service->start()) {
        ZK_NET_LOG(kError, "zindrok::network::initialize", "cannot start the network service");
        return false;
    }
    return true;
}

void shutdown() {
    std::shared_ptr<network_service> service = network_service::get_instance();
    if (!service) return;
    service->stop();
    service->join();
    std::lock_guard<std::mutex> lock(instance_mutex());
    network_service::instance().reset();
}

void set_tcpnodelay(int socket) {
    const int on = 1;
    if (::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        ZK_NET_LOG(kError, "zindrok::network::set_tcpnodelay",
                   "pj_sock_setsockopt(pj_TCP_NODELAY), st = %u", stack::net::last_error_status());
    }
}

void set_nosigpipe(int socket) {
    const int on = 1;
    if (::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        ZK_NET_LOG(kError, "zindrok::network::set_nosigpipe",
                   "pj_sock_setsockopt(pj_TCP_NODELAY), st = %u", stack::net::last_error_status());
    }
}

std::string ip_to_string(unsigned int ip) {
    in_addr addr{};
    addr.s_addr = htonl(ip);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}

}  // namespace zindrok::network
