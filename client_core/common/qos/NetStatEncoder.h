// The encoder's bandwidth: the send rate less the audio reserve, smoothed so
// that it rises by at most 15 % per step once the first 10 s of video have
// passed; it falls at once.
#pragma once

#include <cstdint>

namespace zindrok::qos {

class NetStatEncoder {
  public:
    // Bits per second kept for audio; the audio pipeline rewrites it through
    // the slot.
    int32_t audio_reserve() const { return m_audio_reserve; }
    int32_t* audio_reserve_slot() { return &m_audio_reserve; }
    uint32_t last_encode_rate() const { return m_last_encode_rate; }
    bool in_video_initial() const { return m_in_video_initial; }

    void on_video_send_start(int64_t now) { m_video_send_start_time = now; }
    void on_video_send_stop();
    // The bandwidth to give the encoder for the target `bw` (bits per second);
    // `bw` becomes the target.
    int64_t smooth_encoder_bandwidth(int64_t bw, int64_t now);
    // The bandwidth last given is short of the target: a rise held back at a
    // rate that then stays would keep the encoder below the rate for good.
    bool behind_target() const;
    int64_t target() const { return m_target; }

  private:
    int32_t m_audio_reserve = 12000;
    int64_t m_video_send_start_time = 0;
    uint32_t m_last_encode_rate = 0;
    int64_t m_target = 0;
    bool m_in_video_initial = true;
};

}  // namespace zindrok::qos
