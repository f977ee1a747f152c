// Puts a call's received video RTP packets back into sequence order before
// they are depacketised. Packets are handed, one at a time and in increasing
// sequence order, to the output function; each sequence number at most once.
// A gap is given up when the first packet behind it has waited 300 ms (an
// SPS: 20 ms). There is no timer: every decision follows a stored packet.
//
// Threads: the caller serialises start, stop and enqueue (the render engine
// holds its engine mutex); the output is called synchronously from enqueue.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>

#include "client_core/common/network/buffer.h"

namespace zindrok {

// One stored packet.
struct PktInfo {
    network::buffer packet;
    int64_t arrival = 0;   // monotonic ms
    int64_t deadline = 0;  // monotonic ms
};

// A fixed window of 256 slots indexed by extended sequence number.
class JitterBufferDeque {
  public:
    static constexpr uint64_t kSize = 256;

    JitterBufferDeque();
    // False when seq lies below the base or its slot is taken; slides the
    // window forward (deleting what falls out) for a seq beyond it.
    bool store(uint64_t seq, std::unique_ptr<PktInfo>& info);
    // The stored packet of seq, or null.
    PktInfo* at(uint64_t seq) const;
    std::unique_ptr<PktInfo> take(uint64_t seq);
    bool contains(uint64_t seq) const { return seq >= base_ && seq < base_ + kSize; }
    // Every slot emptied, base 0.
    void clear();
    uint64_t base() const { return base_; }

  private:
    std::deque<std::unique_ptr<PktInfo>> slots_;
    uint64_t base_ = 0;
};

// 16-bit RTP sequence numbers to a 64-bit count that keeps increasing across
// wraps. Seeded from the first number it sees, so a stream that starts in the
// upper half of the sequence space survives its first wrap. The count starts
// one cycle in, so a packet from before the first one (a number just below it
// across the wrap) maps below it, into the past, and not a cycle ahead.
class SequenceUnwrapper {
  public:
    uint64_t unwrap(uint16_t seq);

  private:
    bool seeded_ = false;
    uint16_t last_seq16_ = 0;
    uint64_t cycles_ = 65536;
};

class JitterBuffer {
  public:
    using output_function = std::function<void(const network::buffer& packet)>;
    static constexpr uint64_t kInfinity = ~uint64_t{0};
    static constexpr int64_t kSpsTimeoutMs = 20;
    static constexpr int64_t kPacketTimeoutMs = 300;
    // A packet must be longer than this to carry an RTP header and payload.
    static constexpr size_t kMinPacketLength = 13;

    JitterBuffer() = default;
    JitterBuffer(const JitterBuffer&) = delete;
    JitterBuffer& operator=(const JitterBuffer&) = delete;

    // Installs the output and empties the window; 0.
    int start(output_function output);
    // Empties the output (packets are then refused) and the window.
    void stop();
    void enqueue(const network::buffer& packet);

  private:
    void check_to_push(uint64_t seq);
    void find_first_waiting();
    void push_pkts(uint64_t seq);
    // The first stored packet of the window, kInfinity when none.
    uint64_t first_stored() const;

    SequenceUnwrapper unwrapper_;
    JitterBufferDeque window_;
    output_function output_;
    bool first_phase_ = true;
    uint8_t buffered_count_ = 0;
    uint64_t first_seq_ = kInfinity;
    uint64_t highest_seq_ = 0;
    uint64_t last_pushed_ = kInfinity;
    uint64_t first_waiting_ = kInfinity;
    std::set<uint64_t> pending_sps_;
};

}  // namespace zindrok
