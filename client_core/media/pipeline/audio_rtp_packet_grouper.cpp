#include "client_core/media/pipeline/audio_rtp_packet_grouper.h"

#include <atomic>
#include <cstring>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"

namespace zindrok::packet_grouper {
namespace {

constexpr int kMaxOffsetWarnings = 200;
std::atomic<int> offset_warnings{0};

uint32_t read32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void write32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
void write16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Signed distance of b after a on the 32-bit timestamp circle.
int64_t distance(uint32_t a, uint32_t b) { return static_cast<int32_t>(b - a); }

}  // namespace

void PacketGrouper::reset() {
    count_ = 0;
    length_ = 0;
    first_ts_ = 0;
    held_.clear();
}

void PacketGrouper::begin(const uint8_t* packet) {
    first_ts_ = read32(packet + 4);
    ssrc_ = read32(packet + 8);
    std::memcpy(datagram_, packet, kRtpHeaderSize);
    std::memset(datagram_ + kRtpHeaderSize, 0, kHeaderAndTableSize - kRtpHeaderSize);
    length_ = kHeaderAndTableSize;
}

void PacketGrouper::flush() {
    std::memcpy(out_, datagram_, length_);
    out_size_ = length_;
    out_time_ = pr::steady_ms();
    count_ = 0;
    length_ = 0;
    first_ts_ = 0;
}

void PacketGrouper::add(const uint8_t* packet, size_t size, bool* flushed) {
    const uint32_t ts = read32(packet + 4);
    const size_t payload = size - kRtpHeaderSize;
    if (count_ == 0) begin(packet);
    const int64_t d = distance(first_ts_, ts);
    if (d < 0 && d > -kNewGroupDistance) {
        ZK_LOG_DEBUG(audio_pipeline,
                     "packet grouper: timestamp %u before the group's first %u, dropped", ts,
                     first_ts_);
        return;
    }
    const int64_t offset = (d + kOffsetUnit / 2) / kOffsetUnit;
    // The receiver numbers a group's packets from its first: a packet that
    // does not follow the one before (one was dropped or lost on the way)
    // cannot join it.
    const bool follows = count_ == 0 || read16(packet + 2) == static_cast<uint16_t>(last_seq_ + 1);
    // A new stream, a gap too long for the 8-bit offset (or a large jump back)
    // or a full datagram: send the group, this packet begins the next one.
    if (read32(packet + 8) != ssrc_ || !follows || d < 0 || d >= kNewGroupDistance ||
        offset > 255 || length_ + payload > kDatagramCapacity) {
        held_.assign(packet, packet + size);
        flush();
        *flushed = true;
        return;
    }
    uint8_t* entry = datagram_ + kRtpHeaderSize + 3 * count_;
    entry[0] = static_cast<uint8_t>(payload);
    entry[1] = static_cast<uint8_t>(offset);
    entry[2] = packet[1];
    std::memcpy(datagram_ + length_, packet + kRtpHeaderSize, payload);
    length_ += payload;
    ++count_;
    last_seq_ = read16(packet + 2);
    if (d % kOffsetUnit != 0 && offset_warnings.fetch_add(1) < kMaxOffsetWarnings) {
        ZK_LOG_WARN(audio_pipeline,
                    "cur_ts - m_first_ts_in_cur_group, i.e., %u - %u, not integral times of 160",
                    ts, first_ts_);
    }
    if (count_ >= kTableEntries || d > kSendGroupDistance) {
        flush();
        *flushed = true;
    }
}

GroupedDatagram PacketGrouper::group_packets(const uint8_t* packet, size_t size) {
    out_size_ = 0;
    if (!packet || size <= kRtpHeaderSize || size - kRtpHeaderSize > kMaxPayload) {
        ZK_LOG_ERROR(audio_pipeline,
                     "packet grouper: packet of %zu bytes cannot be grouped, dropped", size);
        return {};
    }
    bool flushed = false;
    if (!held_.empty()) {
        // Held means the previous group was just sent: it begins a new group.
        std::vector<uint8_t> held;
        held.swap(held_);
        add(held.data(), held.size(), &flushed);
    }
    flushed = false;
    add(packet, size, &flushed);
    if (!flushed) return {};
    return {out_, out_size_, out_time_};
}

std::vector<RtpPacketCopy> split(const uint8_t* datagram, size_t size) {
    std::vector<RtpPacketCopy> packets;
    if (!datagram || size < kHeaderAndTableSize) {
        ZK_LOG_ERROR(audio_pipeline, "grouped datagram of %zu bytes too short, dropped", size);
        return packets;
    }
    const uint16_t base_seq = read16(datagram + 2);
    const uint32_t base_ts = read32(datagram + 4);
    const uint32_t ssrc = read32(datagram + 8);
    size_t offset = kHeaderAndTableSize;
    for (size_t n = 0; n < kTableEntries; ++n) {
        const uint8_t* entry = datagram + kRtpHeaderSize + 3 * n;
        const size_t length = entry[0];
        if (length == 0) break;
        if (length > kSplitPayloadSlot || length > size - offset) {
            ZK_LOG_ERROR(
                audio_pipeline,
                "grouped datagram of %zu bytes: entry %zu claims %zu payload bytes at %zu, "
                "dropped from there",
                size, n, length, offset);
            break;
        }
        RtpPacketCopy packet;
        packet.bytes.resize(kRtpHeaderSize + length);
        uint8_t* h = packet.bytes.data();
        h[0] = datagram[0];
        h[1] = entry[2];
        write16(h + 2, static_cast<uint16_t>(base_seq + n));
        write32(h + 4, base_ts + uint32_t{entry[1]} * kOffsetUnit);
        write32(h + 8, ssrc);
        std::memcpy(h + kRtpHeaderSize, datagram + offset, length);
        offset += length;
        packets.push_back(std::move(packet));
    }
    return packets;
}

}  // namespace zindrok::packet_grouper
