// Audio packet grouping: up to five consecutive RTP packets of one stream share
// one datagram through quality control, and the receiving side splits such a
// datagram back into RTP packets. A packet whose sequence number does not
// follow the group's last begins the next group: the receiver numbers a
// group's packets from its first.
//
// Datagram: the first packet's 12-byte RTP header, a table of five 3-byte
// entries (payload length, timestamp offset in units of 160 ticks, header byte
// 1), then the payloads back to back. Timestamps compare as signed 32-bit
// distances, so a wrap of the RTP timestamp inside a group is an ordinary step.
//
// Thread: a grouper belongs to the send side of one transport (one thread at a
// time); split is a pure function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zindrok::packet_grouper {

inline constexpr size_t kRtpHeaderSize = 12;
inline constexpr size_t kTableEntries = 5;
inline constexpr size_t kHeaderAndTableSize = kRtpHeaderSize + 3 * kTableEntries;  // 27
inline constexpr size_t kDatagramCapacity = 512;
inline constexpr size_t kMaxPayload = 255;
// What the receive side keeps of one packet's payload.
inline constexpr size_t kSplitPayloadSlot = 244;
inline constexpr uint32_t kOffsetUnit = 160;
// A packet this far (or farther) after the group's first begins a new group.
inline constexpr int64_t kNewGroupDistance = 40960;
// A packet farther than this after the group's first sends the group.
inline constexpr int64_t kSendGroupDistance = 16000;

struct GroupedDatagram {
    const uint8_t* data = nullptr;  // valid until the next call of the grouper
    size_t size = 0;
    int64_t completed_ms = 0;  // steady clock reading when it was completed
};

class PacketGrouper {
  public:
    PacketGrouper() = default;

    // Takes one whole RTP packet (header included). Returns a completed
    // datagram or one with size 0. Packets shorter than an RTP header and
    // payloads above 255 bytes are dropped with an ERROR line.
    GroupedDatagram group_packets(const uint8_t* packet, size_t size);

    // Empties the grouper: no open group, no held packet.
    void reset();

    // Packets in the open group (0 to 5).
    size_t count() const { return count_; }

  private:
    // One packet through the grouping steps; sets *flushed when the datagram
    // completed.
    void add(const uint8_t* packet, size_t size, bool* flushed);
    void begin(const uint8_t* packet);
    void flush();

    uint8_t datagram_[kDatagramCapacity] = {};
    size_t length_ = 0;
    size_t count_ = 0;
    uint32_t first_ts_ = 0;
    uint32_t ssrc_ = 0;
    uint16_t last_seq_ = 0;      // of the group's last packet
    std::vector<uint8_t> held_;  // a packet waiting to begin the next group

    // The completed datagram handed out by the last call.
    uint8_t out_[kDatagramCapacity] = {};
    size_t out_size_ = 0;
    int64_t out_time_ = 0;
};

struct RtpPacketCopy {
    std::vector<uint8_t> bytes;  // 12-byte header and payload
};

// The RTP packets of a grouped datagram, in order. Entries whose payload does
// not fit the datagram or the 244-byte slot end the split with a log line; what
// was rebuilt before them is returned.
std::vector<RtpPacketCopy> split(const uint8_t* datagram, size_t size);

}  // namespace zindrok::packet_grouper
