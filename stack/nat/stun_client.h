// STUN client transactions over an unreliable transport (RFC 5389 section
// 7.2.1): a request goes out at 0, RTO, 3 RTO, 7 RTO ... (7 sends, the
// interval doubling each time) and times out 16 RTO after the last send.
// A response ends its transaction; its id is remembered for the response
// cache time, so the answers to retransmissions that arrive later are
// recognised as ours and dropped quietly.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "stack/nat/stun_message.h"
#include "stack/net/io_queue.h"
#include "stack/net/timer_heap.h"

namespace stack::nat {

// Status of a transaction that got no response.
constexpr int kTimedOut = 70009;

// What the STUN users of the network layer are handed: the I/O queue and
// timer heap they run on (both driven by one poll thread), option bits (none
// defined yet), the retransmission time-out and the response cache time.
struct StunConfig {
    net::IoQueue* io_queue = nullptr;
    net::TimerHeap* timer_heap = nullptr;
    unsigned options = 0;
    int rto_ms = 500;
    int response_cache_ms = 10000;
};

// True where the config's queue and heap may be used: on their poll thread, or
// on any thread while neither is polled.
inline bool on_poll_thread(const StunConfig& config) {
    return (config.io_queue == nullptr || config.io_queue->on_poll_thread()) &&
           (config.timer_heap == nullptr || config.timer_heap->on_loop_thread());
}

// Thread: one poll thread; times come from the injectable clock
// (zindrok::pr::steady_ms), on which the timer heap must be polled.
class StunClient {
  public:
    using Sender =
        std::function<void(const std::vector<std::uint8_t>& bytes, const sockaddr_in& to)>;
    // status 0 with the response (success or error class), or kTimedOut with
    // an empty message.
    using Completion =
        std::function<void(int status, const StunMessage& response, const sockaddr_in& from)>;

    static constexpr int kMaxSends = 7;          // Rc
    static constexpr int kFinalWaitFactor = 16;  // Rm

    // Timer entries hold a reference taken from `owner` (may be empty), so an
    // owner that holds this client stays alive while a transaction runs.
    StunClient(net::TimerHeap& timers, int rto_ms, int response_cache_ms, Sender send,
               std::weak_ptr<void> owner = {});
    ~StunClient();
    StunClient(const StunClient&) = delete;
    StunClient& operator=(const StunClient&) = delete;

    // Sends `request` to `to` and retransmits it until a response or the time-out;
    // with a key it carries MESSAGE-INTEGRITY (and FINGERPRINT when asked), and
    // a response counts only when it carries a MESSAGE-INTEGRITY made with the
    // same key (error responses 400, 401 and 438, which a server cannot or need
    // not sign, may come without one). A response that fails the check is
    // dropped with a log line and the transaction goes on.
    void send_request(const StunMessage& request, const sockaddr_in& to, Completion done,
                      const std::string& integrity_key = "", bool fingerprint = false);
    // Offers a received datagram: true when it answers a running transaction
    // (its completion has run) or repeats an answer within the cache time.
    bool on_datagram(const std::uint8_t* data, std::size_t size, const sockaddr_in& from);
    // The same with the message already decoded (without a key) from `data`.
    bool on_response(const StunMessage& response, const std::uint8_t* data, std::size_t size,
                     const sockaddr_in& from);
    // Ends every transaction without calling its completion.
    void cancel_all();
    std::size_t running() const { return running_.size(); }

  private:
    using Id = std::array<std::uint8_t, 16>;
    struct Transaction {
        std::vector<std::uint8_t> bytes;
        std::string key;
        sockaddr_in to{};
        Completion done;
        int sends = 0;
        std::int64_t interval_ms = 0;
        net::TimerHeap::Id timer = 0;
    };
    void arm(const Id& id, Transaction& t, std::int64_t delay_ms);
    void on_timer(const Id& id);
    void forget_expired(std::int64_t now);

    net::TimerHeap& timers_;
    const int rto_ms_;
    const int response_cache_ms_;
    Sender send_;
    std::weak_ptr<void> owner_;
    std::map<Id, Transaction> running_;
    std::map<Id, std::int64_t> answered_;  // id -> end of its cache time
};

}  // namespace stack::nat
