// Rebuilds H.264 NAL units from received RTP packets (single NAL unit packets
// and FU-A fragments), optionally as an Annex-B byte stream, waits for the
// first SPS, watches the sender's SSRC for camera switches and hands complete
// units to the decoder. Its packet-loss monitor finds gaps in the sequence
// numbers, holds decoding back until an IDR picture arrives and asks the
// sender for one with "PacketLoss" control texts (channel packet type 131).
//
// Threads: addRTPPacket runs on the decoder-task thread; start, stop, pause,
// resume and setChannelNotifyCallback come from the render engine's callers.
// The mutex guards only the channel-notify callback and its target; the
// monitor's mutex guards its front end during a request.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "client_core/common/network/buffer.h"

namespace zindrok::qos {
class QOSController;
}

namespace zindrok {

class PacketLossMonitor {
  public:
    static constexpr int64_t kFirstIdrTimeoutMs = 20;
    static constexpr int64_t kIdrTimeoutMs = 400;

    void setFrontEnd(std::shared_ptr<qos::QOSController> qos);
    // Counters and time-outs back to their initial values; the front end stays.
    void reset();
    void addRTPPacket(uint16_t seq, uint32_t timestamp, uint8_t nalType);
    void idrComplete(uint32_t timestamp);
    bool lossMode() const { return m_lossMode; }

  private:
    void requestIDR(uint32_t timestamp);

    std::mutex m_lock;
    std::shared_ptr<qos::QOSController> m_qos;  // guarded by m_lock
    uint32_t m_lastTs = 0;
    int32_t m_lastSeq = -1;
    int64_t m_lastRequest = 0;
    int64_t m_startTime = 0;
    bool m_lossMode = false;
    bool m_gotFirstIdr = false;
};

class RTPDepacketizer {
  public:
    using output_function =
        std::function<int(uint32_t timestamp, size_t length, const uint8_t* data)>;
    using new_channel_function = std::function<int()>;
    using channel_notify = std::function<void()>;
    static constexpr size_t kInitialCapacity = 4096;
    static constexpr size_t kMaxCapacity = 524288;

    RTPDepacketizer() = default;
    RTPDepacketizer(const RTPDepacketizer&) = delete;
    RTPDepacketizer& operator=(const RTPDepacketizer&) = delete;

    void setOutput(output_function output) { m_output = std::move(output); }
    void setNewChannelFunction(new_channel_function fn) { m_newChannel = std::move(fn); }
    // Whether every NAL unit gets the start code 00 00 00 01 in front.
    void setAnnexB(bool on) { m_annexb = on; }
    PacketLossMonitor& lossMonitor() { return m_monitor; }

    int start();
    // Drops the monitor's front end and fires an armed
    // channel-notify callback once.
    void stop();
    void pause() { m_paused = true; }
    void resume();
    // One-shot: fires when the first packet with `targetSsrc` arrives (or at stop).
    void setChannelNotifyCallback(channel_notify callback, uint32_t targetSsrc);
    // 0, the output's result, or 1 when the unit outgrew the buffer limit.
    int addRTPPacket(const network::buffer& packet);

  private:
    bool append(const uint8_t* data, size_t length);
    void dropUnit();
    bool verifySequence(uint16_t seq, bool start, bool end);
    int deliver(uint32_t timestamp);
    // Drops the whole access unit after the buffer limit was hit; 1.
    int appendFailed();

    output_function m_output;
    new_channel_function m_newChannel;
    uint32_t m_ssrc = 0;
    std::mutex m_lock;
    channel_notify m_channelNotify;  // guarded by m_lock
    uint32_t m_targetSsrc = 0;       // guarded by m_lock
    PacketLossMonitor m_monitor;
    std::vector<uint8_t> m_buffer;
    size_t m_writePos = 0;
    long m_nalStart = -1;
    uint16_t m_prevSeq = 0;
    uint32_t m_frameTs = 0;
    bool m_haveSps = false;
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_resumed{false};  // resume asked: forget the SPS on the next packet
    bool m_annexb = true;
    bool m_fuStarted = false;
    bool m_fuBroken = false;
    bool m_dumping = false;  // the decoder-input dump is open
};

}  // namespace zindrok
