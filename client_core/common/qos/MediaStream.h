// The quality-controlled media packet, its 6-byte header and the extender that
// rebuilds 64-bit sequence numbers and timestamps from the header's 16 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "client_base/pr/runtime.h"
#include "client_core/common/network/buffer.h"
#include "client_core/common/qos/QCTypes.h"

namespace zindrok::qos {

// Three 16-bit words, each least significant byte first whatever the host:
// type (bits 15..12) and payload length (bits 11..0), timestamp, sequence.
struct QCHeader {
    static constexpr size_t kSize = 6;
    static constexpr uint32_t kMaxType = 0xF;
    static constexpr uint32_t kMaxLength = 0xFFF;

    int32_t type = 0;
    uint32_t length = 0;
    uint16_t timestamp = 0;
    uint16_t sequence = 0;

    // QC_ERROR when the output is shorter than 6 bytes, or when the type or
    // length does not fit its field (it would corrupt the other field).
    int32_t write(uint8_t* out, size_t out_len) const;
    // QC_ERROR when the input is shorter than 6 bytes.
    int32_t read(const uint8_t* in, size_t in_len);
};

// Reads the first 6 bytes as a header; sequence and timestamp come back with
// their upper 48 bits zero. QC_ERROR when fewer than 6 bytes are given.
int32_t parse_qc_header(const uint8_t* data, size_t len, int32_t& type, uint32_t& length,
                        uint64_t& sequence, uint64_t& timestamp);

// Immutable once built; shared between threads as a pointer to const.
struct MediaPacket {
    using ptr = std::shared_ptr<const MediaPacket>;
    // Rebuilds a 64-bit value from a header's 16-bit one; empty leaves it.
    using extender = std::function<uint64_t(uint64_t)>;
    // Flag of a packet that belongs to a key frame (sending side only).
    static constexpr int32_t kKeyFrameFlag = 2;

    int32_t m_type = 0;
    network::buffer m_payload;
    network::buffer m_header;
    uint64_t m_seq = 0;
    uint64_t m_timestamp = 0;
    int32_t m_flags = 0;

    // Copies the bytes into a new payload. Empty when the header cannot hold
    // the type or length.
    static std::shared_ptr<MediaPacket> create(int32_t type, const void* bytes, size_t length,
                                               uint64_t sequence, uint64_t timestamp,
                                               int32_t flags);
    // Shares the payload buffer. Empty when the header cannot hold the type or
    // length.
    static std::shared_ptr<MediaPacket> create_from_buffer(int32_t type,
                                                           const network::buffer& payload,
                                                           uint64_t sequence, uint64_t timestamp,
                                                           int32_t flags);
    // A received packet: shares both buffers. Empty when the header is
    // shorter than 6 bytes.
    static std::shared_ptr<MediaPacket> parse(const network::buffer& payload,
                                              const network::buffer& header,
                                              const extender& sequence_extender,
                                              const extender& timestamp_extender, int32_t flags);

    // Makes the header 6 bytes and writes type, payload length, timestamp and
    // sequence into it; QC_ERROR when they do not fit.
    int32_t write_header();
    // The RTP timestamp of the carried packet (payload bytes 4..7, big-endian);
    // 0 when the payload is shorter than 8 bytes.
    uint32_t rtp_timestamp() const;
};

// Rebuilds a counter of `bits` bits that wraps into 64 bits: values within half
// the range behind the reference are late ones of the same epoch, a larger
// step backwards is a wrap.
class SeqUnwrapper {
  public:
    explicit SeqUnwrapper(unsigned bits = 16)
        : m_range(uint64_t{1} << bits), m_half_range(uint64_t{1} << (bits - 1)) {}

    uint64_t unwrap(uint64_t value);
    uint64_t last() const { return m_last; }

  private:
    uint64_t m_last = 0;
    uint64_t m_epoch = 0;
    uint64_t m_range;
    uint64_t m_half_range;
};

class StreamStat;
class TraceRecorder;

using PacketList = std::deque<MediaPacket::ptr>;

// One quality-controlled stream of one packet type in one direction of a
// call. Sending: a queue with pacing and expiry, and the history of the last
// 128 packets sent for retransmissions. Receiving: aligns its clock with the
// sender's timestamps at the first packet, counts every packet and hands it
// to the pipeline's callback at once, without reordering.
//
// Runs on the network poll thread only; no locks. The callbacks are called
// there too.
class MediaStream : public pr::object, public std::enable_shared_from_this<MediaStream> {
  public:
    using recv_callback =
        std::function<void(const network::buffer& payload, uint64_t seq, uint64_t timestamp)>;
    using frame_drop_callback = std::function<void(uint64_t rtp_timestamp)>;

    static constexpr size_t kSentHistory = 128;
    // A receiving stream's clock runs this far ahead of the sender's first
    // timestamp, so transit samples stay positive.
    static constexpr int64_t kRecvClockLead = 500000;
    // The budget of an audio round when "send_audio_anyway" is set.
    static constexpr int32_t kAudioAnywayBudget = 1000000;
    // A sending audio stream's clock follows a slow source once per this
    // much of the source's time, to the least late packet in it.
    static constexpr uint64_t kAudioClockWindowMs = 1000;
    static constexpr uint32_t kNoDropPts = 1;

    // Empty for the FEC types 3 and 4 (FECStream) and types above 5.
    static std::shared_ptr<MediaStream> create(int32_t type, int32_t direction,
                                               std::shared_ptr<StreamStat> stat,
                                               std::shared_ptr<TraceRecorder> recorder);
    ~MediaStream() override;

    virtual void stop();
    virtual void pause() { m_active = false; }
    virtual void resume() { m_active = true; }
    // Expires, then takes the head packets while taken + length stays below
    // the budget (signed). `now` is the monotonic time in ms.
    virtual void get_packets_to_send(PacketList& out, uint64_t now, int32_t budget, int32_t& taken);
    virtual void drop_expired(int64_t elapsed);
    virtual void on_recv_pkt(const MediaPacket::ptr& packet, bool from_network);
    virtual bool covered_by_fec(const MediaPacket::ptr& media, const MediaPacket::ptr& fec);

    void enqueue(const MediaPacket::ptr& packet);
    MediaPacket::ptr get_sent_packet(uint64_t seq) const;
    // The base is signed: a sender timestamp above the local uptime must not
    // wrap the stream's clock.
    void sync_timestamp(uint64_t now, uint64_t timestamp);
    uint64_t extend_seq(uint64_t value) { return m_seq_unwrapper.unwrap(value); }
    uint64_t extend_ts(uint64_t value) { return m_ts_unwrapper.unwrap(value); }
    // The extenders bound to a shared pointer to this stream.
    MediaPacket::extender seq_extender();
    MediaPacket::extender ts_extender();
    void set_recv_callback(recv_callback callback) { m_recv_callback = std::move(callback); }
    void set_frame_drop_callback(frame_drop_callback callback) {
        m_frame_drop_callback = std::move(callback);
    }
    // Asks the sender for a key frame whatever it dropped: the callback gets
    // kAnyFrame, which forces one. False without a callback.
    static constexpr uint64_t kAnyFrame = 1;
    bool request_key_frame() {
        if (!m_frame_drop_callback) return false;
        m_frame_drop_callback(kAnyFrame);
        return true;
    }

    // The stream's clock: now minus the base, 0 before it.
    int64_t elapsed(uint64_t now) const;
    int32_t type() const { return m_type; }
    int32_t direction() const { return m_direction; }
    bool active() const { return m_active; }
    int64_t base_time() const { return m_base_time; }
    const std::shared_ptr<StreamStat>& stream_stat() const { return m_stream_stat; }
    const PacketList& send_queue() const { return m_send_queue; }
    size_t sent_history_size() const { return m_sent_history.size(); }
    bool first_packet() const { return m_first_packet; }

  protected:
    MediaStream(int32_t type, int32_t direction, std::shared_ptr<StreamStat> stat,
                std::shared_ptr<TraceRecorder> recorder);
    // The receive path shared with the FEC stream.
    void receive(const MediaPacket::ptr& packet, bool from_network);
    void record(int action, const MediaPacket::ptr& packet);

    std::shared_ptr<TraceRecorder> m_recorder;
    int32_t m_type;
    int32_t m_direction;
    bool m_active = true;
    std::shared_ptr<StreamStat> m_stream_stat;
    SeqUnwrapper m_seq_unwrapper;
    SeqUnwrapper m_ts_unwrapper;
    int32_t m_max_queue_delay = 400;
    int32_t m_drop_target = 150;
    int64_t m_base_time = 0;
    // The least lag of a sending audio stream's packets in the window that
    // started at the source's time m_window_start (INT64_MAX: none yet).
    int64_t m_window_least = INT64_MAX;
    uint64_t m_window_start = 0;
    PacketList m_send_queue;
    bool m_first_packet = true;
    bool m_dropping = false;
    uint32_t m_last_drop_pts = kNoDropPts;
    recv_callback m_recv_callback;
    frame_drop_callback m_frame_drop_callback;
    bool m_send_audio_anyway = false;
    std::map<uint64_t, MediaPacket::ptr> m_sent_history;

  private:
    // The base of the stream's clock, shared with its statistics.
    void set_base_time(int64_t base);
    void on_drop_pkt(const MediaPacket::ptr& packet);
    void on_drop_notify(const MediaPacket::ptr& packet);
    void on_sent(const MediaPacket::ptr& packet);
};

}  // namespace zindrok::qos
