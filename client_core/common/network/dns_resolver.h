// Host name to IPv4 addresses without blocking the poll thread. Results reach
// the handler on the poll thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/common/network/network_service.h"

namespace zindrok::network {

class dns_resolver : public std::enable_shared_from_this<dns_resolver> {
  public:
    // Addresses in host byte order; empty when the lookup failed.
    using handler = std::function<void(const std::vector<unsigned int>&)>;

    // A resolver whose results are posted to `service`. Any thread.
    static std::shared_ptr<dns_resolver> create(std::shared_ptr<network_service> service);
    virtual ~dns_resolver() = default;

    // Looks `host` up once.
    virtual void async_resolve(const std::string& host, const handler& h) = 0;
    // Looks `host` up, retrying after 1, 2, 4 ... 512 s, then every 600 s, until
    // it resolves or the resolver is cancelled. Nothing is delivered in between.
    virtual void async_resolve_with_retry(const std::string& host, const handler& h) = 0;
    // Stops delivery: once cancel has returned, the handler is not called.
    virtual void cancel() = 0;
};

// Dotted quads and "localhost" are answered at once; any other name is looked
// up with getaddrinfo on a worker thread of its own, one per lookup.
//
// Thread: the handler, host and worker state live on the poll thread; the
// cancelled flag, the service reference and the retry wait are guarded by
// mutex_ and shared with the worker.
class dns_resolver_linux : public dns_resolver {
  public:
    explicit dns_resolver_linux(std::shared_ptr<network_service> service);
    ~dns_resolver_linux() override;

    void async_resolve(const std::string& host, const handler& h) override;
    void async_resolve_with_retry(const std::string& host, const handler& h) override;
    void cancel() override;

    // Delay before retry number `n` (0-based), in milliseconds.
    static int64_t retry_delay_ms(unsigned n);
    // Workers started by every resolver of the process (tests check that
    // literal addresses start none).
    static int workers_started();
    // Workers not yet ended (a resolver may be destroyed on its worker just before).
    static int workers_running();
    // System lookups this resolver's worker has made so far.
    int lookups() const { return lookups_.load(); }

  private:
    void request(const std::string& host, const handler& h, bool retry);
    void start_thread(const std::string& host, const handler& h, bool retry);
    void resolve_loop();
    void post_result(std::vector<unsigned int> addresses);  // worker; mutex_ held
    void handle_result(const std::vector<unsigned int>& addresses);
    void __cancel();
    // On the poll thread of the process's service or of the one given at
    // construction (requests run on the first, results arrive on the second).
    bool on_poll_thread() const;

    const std::weak_ptr<network_service> home_;  // what on_poll_thread checks against

    // Poll thread only.
    handler handler_;
    bool worker_started_ = false;

    // Written before the worker starts, then only read by it.
    std::string host_;
    bool retry_ = false;

    mutable std::mutex mutex_;
    std::condition_variable wake_;              // ends a retry wait at once on cancel
    std::shared_ptr<network_service> service_;  // guarded by mutex_; dropped by cancel
    bool cancelled_ = false;                    // guarded by mutex_
    std::atomic<int> lookups_{0};
};

}  // namespace zindrok::network
