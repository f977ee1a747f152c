#include "stack/net/timer_heap.h"

#include <algorithm>
#include <utility>

namespace stack::net {

TimerHeap::TimerHeap(std::size_t initial_capacity) {
    heap_.reserve(initial_capacity);
    callbacks_.reserve(initial_capacity);
}

bool TimerHeap::later(const Node& a, const Node& b) {
    return a.expiry != b.expiry ? a.expiry > b.expiry : a.id > b.id;
}

TimerHeap::Id TimerHeap::schedule(std::int64_t expiry_ms, Callback callback) {
    VEMBA_DCHECK_THREAD(on_loop_thread());
    const Id id = next_id_++;
    callbacks_.emplace(id, std::move(callback));
    heap_.push_back(Node{expiry_ms, id});
    std::push_heap(heap_.begin(), heap_.end(), later);
    return id;
}

bool TimerHeap::cancel(Id id) {
    VEMBA_DCHECK_THREAD(on_loop_thread());
    if (callbacks_.erase(id) == 0) return false;
    drop_cancelled_top();
    // Cancelled nodes stay in the heap until they surface; rebuild when they
    // outnumber the live ones so arm/cancel cycles cannot grow it without bound.
    if (heap_.size() > 2 * callbacks_.size() + 32) compact();
    return true;
}

void TimerHeap::drop_cancelled_top() {
    while (!heap_.empty() && callbacks_.find(heap_.front().id) == callbacks_.end()) {
        std::pop_heap(heap_.begin(), heap_.end(), later);
        heap_.pop_back();
    }
}

void TimerHeap::compact() {
    std::erase_if(heap_,
                  [this](const Node& n) { return callbacks_.find(n.id) == callbacks_.end(); });
    std::make_heap(heap_.begin(), heap_.end(), later);
}

void TimerHeap::clear() {
    VEMBA_DCHECK_THREAD(on_loop_thread());
    // Callbacks may own objects whose destructors use the heap: destroy them
    // only once the heap is consistent again.
    std::unordered_map<Id, Callback> dropped;
    dropped.swap(callbacks_);
    heap_.clear();
}

std::optional<std::int64_t> TimerHeap::earliest_time() {
    VEMBA_DCHECK_THREAD(on_loop_thread());
    drop_cancelled_top();
    if (heap_.empty()) return std::nullopt;
    return heap_.front().expiry;
}

std::size_t TimerHeap::count() const {
    VEMBA_DCHECK_THREAD(on_loop_thread());
    return callbacks_.size();
}

std::size_t TimerHeap::poll(std::int64_t now_ms) {
    const loop::LoopThread::Scope polling(*loop_);
    return run_due(now_ms);
}

std::size_t TimerHeap::run_due(std::int64_t now_ms) {
    const Id last_id = next_id_ - 1;
    std::size_t ran = 0;
    std::vector<Node> deferred;
    for (;;) {
        drop_cancelled_top();
        if (heap_.empty() || heap_.front().expiry > now_ms) break;
        const Node node = heap_.front();
        std::pop_heap(heap_.begin(), heap_.end(), later);
        heap_.pop_back();
        if (node.id > last_id) {
            deferred.push_back(node);
            continue;
        }
        auto it = callbacks_.find(node.id);
        Callback callback = std::move(it->second);
        callbacks_.erase(it);
        ++ran;
        if (callback) callback();
    }
    for (const Node& node : deferred) {
        if (callbacks_.find(node.id) == callbacks_.end()) continue;
        heap_.push_back(node);
        std::push_heap(heap_.begin(), heap_.end(), later);
    }
    return ran;
}

}  // namespace stack::net
