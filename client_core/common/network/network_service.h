// The one asynchronous network engine of the process: an I/O queue, a timer
// heap and the poll thread that runs them, the handler queue that other
// threads post work to, and the wake-up channel that ends the poll's wait.
//
// The threading rule of the network layer: an operation called on the poll
// thread runs at once; called on any other thread it binds a shared pointer
// to its object and copies of its arguments into a handler and posts it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "client_base/pr/runtime.h"
#include "client_base/pr/semaphore.h"
#include "client_base/pr/thread.h"
#include "client_base/sys/clock.h"
#include "stack/net/active_socket.h"
#include "stack/net/io_queue.h"
#include "stack/net/timer_heap.h"

namespace zindrok::network {

class network_service : public pr::object, public std::enable_shared_from_this<network_service> {
  public:
    using handler = std::function<void()>;

    // Builds a service with its I/O queue, timer heap and wake-up channel.
    // Returns an empty pointer (and logs an ERROR) when any of them cannot be
    // made. `max_sockets` and `pool_*` size nothing any more (sockets and their
    // buffers are allocated per object); `timer_entries` is the heap's initial
    // capacity, which grows when needed.
    static std::shared_ptr<network_service> create(unsigned max_sockets, unsigned timer_entries,
                                                   unsigned pool_capacity,
                                                   unsigned pool_initial_size);
    ~network_service() override;

    network_service(const network_service&) = delete;
    network_service& operator=(const network_service&) = delete;

    // Starts the poll thread (once). False when it could not be started.
    bool start();
    // Ends the poll loop; from another thread, returns once the loop has run
    // the remaining handlers and closed the channel. Later calls do nothing.
    void stop();
    // Waits for the poll thread's end, then drops handlers still queued and
    // timers still armed (they hold objects that hold the service).
    void join();

    // Queues `h` (which must hold a target) to run on the poll thread. Any thread.
    void post(handler h);
    // As post, but only while the poll loop runs: false (and `h` dropped)
    // before start and once the loop has run its last handlers, so a caller
    // that waits for `h` never waits for ever.
    bool post_while_running(handler h);
    // True on the poll thread while its loop runs.
    bool in_service_thread() const;
    // Runs the queued handlers in FIFO order; poll thread only.
    void __run_handlers();

    static std::shared_ptr<network_service> get_instance();

    // Poll thread only.
    stack::net::IoQueue& io_queue() { return *io_queue_; }
    stack::net::TimerHeap& timer_heap() { return timer_heap_; }

    // Test hook: breaks the wake-up channel as a failing peer would, so the
    // poll thread has to notice and restart it.
    void break_wakeup_channel_for_testing();
    // Number of wake-up channel restarts so far.
    int wakeup_restarts() const { return restarts_.load(); }

  private:
    friend bool initialize();
    friend void shutdown();
    class channel_reader;

    network_service(unsigned timer_entries);
    bool open_channel();  // poll thread, or before start; takes the pipe mutex
    void close_channel();
    void on_channel_data(int status);
    void interrupt();
    void __run();
    bool enqueue(handler h, bool only_while_running);

    static std::shared_ptr<network_service>& instance();

    std::unique_ptr<stack::net::IoQueue> io_queue_;  // poll thread
    stack::net::TimerHeap timer_heap_;               // poll thread
    std::atomic<int> running_{0};
    pr::semaphore stop_sem_{0, 10};
    std::atomic<uint32_t> service_thread_id_{0};

    std::mutex queue_mutex_;
    std::deque<handler> queue_;  // guarded by queue_mutex_
    bool wake_pending_ = false;  // guarded by queue_mutex_: a byte is on its way
    bool accepting_ = false;     // guarded by queue_mutex_: the loop will still run handlers

    std::mutex pipe_mutex_;
    int channel_writer_ = -1;                                          // guarded by pipe_mutex_
    bool pipe_ready_ = false;                                          // guarded by pipe_mutex_
    std::shared_ptr<stack::net::ActiveSocket> channel_reader_socket_;  // poll thread
    std::unique_ptr<channel_reader> reader_;
    std::atomic<int> restarts_{0};
    int channel_failures_ = 0;  // poll thread (or before start): failed openings in a row

    std::unique_ptr<pr::thread> thread_;
    pr::time_listener_id time_listener_ = 0;
    bool started_ = false;
};

// Base of every object that lives on the network service.
class net_object : public pr::object {
  public:
    explicit net_object(std::shared_ptr<network_service> service);
    ~net_object() override;

    const std::shared_ptr<network_service>& service() const { return service_; }
    uint32_t object_id() const { return object_id_; }

  protected:
    std::shared_ptr<network_service> service_;
    uint32_t object_id_;
};

// Network start-up: creates and starts the process's service. False (after an
// ERROR line) when the service could not be made or started.
bool initialize();
// Network shut-down: stops and joins the service and drops the global pointer.
void shutdown();

// TCP_NODELAY on; a failure is logged.
void set_tcpnodelay(int socket);
// Keeps a write on a broken connection from raising SIGPIPE. Linux has no such
// socket option: stream sends pass MSG_NOSIGNAL instead. Sets TCP_NODELAY as
// well, as the system always did here.
void set_nosigpipe(int socket);
// Dotted-quad text of a host-order IPv4 address.
std::string ip_to_string(unsigned int ip);

}  // namespace zindrok::network
