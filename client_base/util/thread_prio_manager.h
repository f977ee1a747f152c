// Throttle between the video encoder and the receive side of a call: the
// encoding thread pauses after each frame for as long as the frame presenter
// is behind (load delay), while the decoder has queued work (busy bits), and
// while it sends far more frames than it receives (balance delay).
#pragma once

#include <cstdint>

#include "client_base/pr/condition.h"
#include "client_base/pr/mutex.h"

namespace zindrok {

class thread_prio_manager {
  public:
    // The process-wide instance lives from initialize to shutdown; instance()
    // is null outside that span.
    static void initialize();
    static void shutdown();
    static thread_prio_manager* instance();

    thread_prio_manager();

    thread_prio_manager(const thread_prio_manager&) = delete;
    thread_prio_manager& operator=(const thread_prio_manager&) = delete;

    // Back to the initial state; wakes a waiting encoder.
    void reset();
    // The network statistics' feedback run, `interval_ms` late (negative when
    // early): a lateness above 18 ms on average raises the load delay.
    void reportTimerInterval(int32_t interval_ms);
    // The frame presenter's pause before each frame.
    void loadSleep();
    void frameSent();
    void frameReceived();
    // The encoding thread's pauses after each frame, in this order after
    // frameSent.
    void waitAfterEncode();
    void balanceSleep();
    void setBusy(int bit);
    void clearBusy(int bit);

    // Readings for diagnostics.
    int32_t loadDelay();
    int32_t balanceDelay();
    int32_t sentCount();
    int32_t receivedCount();

    static constexpr int32_t kMaxLoadDelayMs = 20;
    static constexpr int32_t kMaxBalanceDelayMs = 500;
    static constexpr int32_t kWaitTimeoutMs = 200;

  private:
    friend class thread_prio_manager_test_peer;

    void resetLocked();
    void updateBalanceLocked();

    pr::mutex lock_;
    pr::condition wake_;
    // All guarded by lock_.
    int32_t smoothed_interval_ = 0;
    int32_t load_delay_ = 0;
    int32_t balance_delay_ = 0;
    int32_t wait_timeout_ = kWaitTimeoutMs;
    uint32_t busy_ = 0;
    uint32_t history_ = 0;  // newest event in bit 0: 1 sent, 0 received
    int32_t sent_ = 0;
    int32_t received_ = 0;
};

}  // namespace zindrok
