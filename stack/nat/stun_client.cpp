#include "stack/nat/stun_client.h"

#include "client_base/sys/clock.h"
#include "stack/loop/thread_checker.h"
#include "stack/nat/stack_log.h"

namespace stack::nat {

StunClient::StunClient(net::TimerHeap& timers, int rto_ms, int response_cache_ms, Sender send,
                       std::weak_ptr<void> owner)
    : timers_(timers),
      rto_ms_(rto_ms > 0 ? rto_ms : 500),
      response_cache_ms_(response_cache_ms),
      send_(std::move(send)),
      owner_(std::move(owner)) {}

StunClient::~StunClient() { cancel_all(); }

void StunClient::send_request(const StunMessage& request, const sockaddr_in& to, Completion done,
                              const std::string& integrity_key, bool fingerprint) {
    VEMBA_DCHECK_THREAD(timers_.on_loop_thread());
    Transaction t;
    t.bytes = encode(request, integrity_key, fingerprint);
    t.key = integrity_key;
    t.to = to;
    t.done = std::move(done);
    t.interval_ms = rto_ms_;
    auto [it, fresh] = running_.insert_or_assign(request.transaction_id, std::move(t));
    (void)fresh;
    Transaction& running = it->second;
    running.sends = 1;
    send_(running.bytes, running.to);
    arm(it->first, running, running.interval_ms);
}

void StunClient::arm(const Id& id, Transaction& t, std::int64_t delay_ms) {
    std::shared_ptr<void> hold = owner_.lock();
    t.timer =
        timers_.schedule(zindrok::pr::deadline_after(delay_ms), [this, id, hold] { on_timer(id); });
}

void StunClient::on_timer(const Id& id) {
    auto it = running_.find(id);
    if (it == running_.end()) return;
    Transaction& t = it->second;
    t.timer = 0;
    if (t.sends < kMaxSends) {
        ++t.sends;
        send_(t.bytes, t.to);
        t.interval_ms *= 2;
        arm(id, t, t.sends < kMaxSends ? t.interval_ms : std::int64_t{rto_ms_} * kFinalWaitFactor);
        return;
    }
    Completion done = std::move(t.done);
    const sockaddr_in to = t.to;
    running_.erase(it);
    if (done) done(kTimedOut, StunMessage{}, to);
}

bool StunClient::on_datagram(const std::uint8_t* data, std::size_t size, const sockaddr_in& from) {
    StunMessage response;
    if (decode(data, size, &response) != StunStatus::kOk) return false;
    return on_response(response, data, size, from);
}

namespace {

// Whether a response to a request signed with `key` is authentic: signed
// with the same key, or one of the error responses a server sends unsigned.
bool authentic(const StunMessage& response, const std::uint8_t* data, std::size_t size,
               const std::string& key) {
    if (key.empty()) return true;
    const StunStatus status = decode(data, size, nullptr, key);
    if (status == StunStatus::kOk) return true;
    if (status != StunStatus::kNoIntegrity || stun_class(response.type) != kClassError) {
        return false;
    }
    const int code = response.error_code().value_or(0);
    return code == 400 || code == 401 || code == 438;
}

}  // namespace

bool StunClient::on_response(const StunMessage& response, const std::uint8_t* data,
                             std::size_t size, const sockaddr_in& from) {
    VEMBA_DCHECK_THREAD(timers_.on_loop_thread());
    const bool is_response = (response.type & 0x0100) != 0;  // class bit C1: success or error
    if (!is_response) return false;
    const std::int64_t now = zindrok::pr::steady_ms();
    forget_expired(now);
    auto it = running_.find(response.transaction_id);
    if (it == running_.end()) return answered_.count(response.transaction_id) != 0;
    if (!authentic(response, data, size, it->second.key)) {
        log_stack(2, "STUN: dropped a response of type 0x%04X that failed its integrity check",
                  response.type);
        return true;
    }
    if (it->second.timer != 0) timers_.cancel(it->second.timer);
    Completion done = std::move(it->second.done);
    running_.erase(it);
    answered_[response.transaction_id] = now + response_cache_ms_;
    if (done) done(0, response, from);
    return true;
}

void StunClient::forget_expired(std::int64_t now) {
    for (auto it = answered_.begin(); it != answered_.end();) {
        it = it->second <= now ? answered_.erase(it) : std::next(it);
    }
}

void StunClient::cancel_all() {
    VEMBA_DCHECK_THREAD(timers_.on_loop_thread());
    std::map<Id, Transaction> dropped;
    dropped.swap(running_);
    for (auto& [id, t] : dropped) {
        if (t.timer != 0) timers_.cancel(t.timer);
    }
}

}  // namespace stack::nat
