// The process-wide NAT type detector: which NAT lies between this machine and
// the service's STUN server (the classic test), whether that NAT maps one
// local port to the same public port towards two server ports (the symmetric
// detection, cached until `reset`), and whether UDP has come back at all.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client_core/common/network/buffer.h"
#include "client_core/common/network/network_service.h"

namespace stack::nat {
struct NatTestResult;
}

namespace zindrok::network {

class datagram_socket;
class dns_resolver;
class timer;

// Thread: every public operation may be called on any thread; its body runs
// on the network poll thread (at once when called there, posted otherwise)
// and so do the callbacks. Only the UDP-blocked flag, the instance pointer and
// the resolver references are shared with other threads: the flag is atomic,
// the others are guarded by locks.
class nat_type_detector : public net_object,
                          public std::enable_shared_from_this<nat_type_detector> {
  public:
    enum nat_type {
        nat_type_unknown = 0,
        nat_type_err_unknown = 1,
        nat_type_open = 2,
        nat_type_blocked = 3,
        nat_type_symmetric_udp = 4,
        nat_type_full_cone = 5,
        nat_type_symmetric = 6,
        nat_type_restricted = 7,
        nat_type_port_restricted = 8,
        nat_type_non_symmetric = 9,  // symmetric detection only: both mapped ports equal
    };
    using nat_type_callback = std::function<void(const nat_type&, const std::string&)>;
    using symm_callback = std::function<void(const nat_type&, uint16_t, uint16_t)>;

    // Attempts of one symmetric detection, and their spacing.
    static constexpr int kSymmetricAttempts = 10;
    static constexpr unsigned kAttemptIntervalMs = 500;

    // Start-up and shut-down: the one detector on the process's network service.
    static void intialize();
    static std::shared_ptr<nat_type_detector> get_instance();
    static void shutdown();

    explicit nat_type_detector(std::shared_ptr<network_service> service);
    ~nat_type_detector() override;

    // True until a datagram came back on the symmetric detection's socket or a
    // full detection answered with anything but "Blocked". Any thread, at once.
    bool is_udp_blocked() const { return udp_blocked_.load(); }
    // Forgets the symmetric result; a running detection goes on.
    void reset();
    // The classic test against "stun.server":"stun.port"; `callback` gets the
    // type and its display name (a later request's callback replaces it).
    void async_detect(const nat_type_callback& callback);
    // Answers from the cache, or starts a symmetric detection afresh; the
    // callback (may be empty) gets (6 or 9, port1, port2), or (3, 0, 0) when
    // no two server ports answered in 10 attempts.
    void async_symm_detect(const symm_callback& callback);
    // Cancels the resolutions before returning; then, on the poll thread,
    // drops both callbacks uncalled and stops a running symmetric detection.
    void close();

  private:
    void __reset();
    void __close();
    void cancel_resolvers();
    void __async_detect(const nat_type_callback& callback);
    void handle_stun_server_resolved(const std::vector<unsigned int>& addresses);
    static void on_nat_detect_result(void* user_data, const stack::nat::NatTestResult& result);
    void handle_nat_detect_result(int type);
    void __async_symm_detect(const symm_callback& callback);
    void handle_symm_detect_timeout(int attempts_left);
    void handle_symm_stun_server_resolved(int attempts_left,
                                          const std::vector<unsigned int>& addresses);
    std::string send_binding_request(unsigned int ip, unsigned short port);
    void handle_receive(const buffer& data, unsigned int ip, unsigned short port);
    void arm_attempt_timer(unsigned delay_ms, int attempts_left);
    void stop_attempts();
    std::shared_ptr<dns_resolver> new_resolver(std::shared_ptr<dns_resolver>* slot);

    // Poll thread only.
    nat_type_callback nat_type_callback_;
    symm_callback symm_callback_;
    std::shared_ptr<datagram_socket> symm_socket_;
    std::set<std::string> transactions_port1_;
    std::set<std::string> transactions_port2_;
    uint16_t port1_ = 0;
    uint16_t port2_ = 0;
    uint16_t src_port1_ = 0;
    uint16_t src_port2_ = 0;
    std::shared_ptr<timer> attempt_timer_;
    std::optional<nat_type> symm_result_;

    std::mutex resolver_lock_;
    std::shared_ptr<dns_resolver> detect_resolver_;  // guarded by resolver_lock_
    std::shared_ptr<dns_resolver> symm_resolver_;    // guarded by resolver_lock_

    std::atomic<bool> udp_blocked_{true};
};

}  // namespace zindrok::network
