#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "stack/loop/loop_thread.h"

namespace stack::net {

// A min-heap of one-shot timer entries on a caller-supplied time line (milliseconds
// of the caller's clock, so tests can drive it with a fake clock).
//
// Each schedule returns an id that is never reused, so a cancel can never hit a
// later entry by mistake. The heap grows as needed: no entry is ever refused.
//
// Thread: not thread-safe; the owner uses it from one thread (the poll thread).
// The heap checks it is used on the thread of its loop (its own polls unless
// `run_on` names another loop), or while that loop runs on no thread.
class TimerHeap {
  public:
    using Id = std::uint64_t;
    using Callback = std::function<void()>;

    explicit TimerHeap(std::size_t initial_capacity = 0);

    TimerHeap(const TimerHeap&) = delete;
    TimerHeap& operator=(const TimerHeap&) = delete;

    // Ties the heap to the loop that polls it along with other work (an I/O
    // queue's poll thread), so its checks hold for the loop's whole run. Call
    // before the loop starts; `loop` must outlive the heap's use.
    void run_on(loop::LoopThread& loop) { loop_ = &loop; }
    bool on_loop_thread() const { return loop_->calledOnValidThread(); }

    // Schedules `callback` to run from the first poll whose time is at or after
    // `expiry_ms`. Returns the entry's id (greater than 0).
    Id schedule(std::int64_t expiry_ms, Callback callback);

    // Removes a scheduled entry without running it. False when the id is not
    // scheduled (already run, cancelled or never issued).
    bool cancel(Id id);

    // Removes every entry without running it.
    void clear();

    // Expiry of the earliest scheduled entry; empty when nothing is scheduled.
    std::optional<std::int64_t> earliest_time();

    // Number of scheduled entries.
    std::size_t count() const;

    // Runs every entry due at `now_ms`, earliest first and in scheduling order
    // for equal times. Entries that callbacks schedule during this poll wait for
    // the next poll, so a callback that re-arms itself with no delay cannot
    // starve the caller. Returns the number of callbacks run.
    std::size_t poll(std::int64_t now_ms);

  private:
    struct Node {
        std::int64_t expiry;
        Id id;
    };
    static bool later(const Node& a, const Node& b);
    void drop_cancelled_top();
    void compact();
    std::size_t run_due(std::int64_t now_ms);

    std::vector<Node> heap_;  // may hold ids that were cancelled
    std::unordered_map<Id, Callback> callbacks_;
    Id next_id_ = 1;
    loop::LoopThread own_loop_;
    loop::LoopThread* loop_ = &own_loop_;
};

}  // namespace stack::net
