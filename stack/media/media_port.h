// A media port: a producer and consumer of audio frames at a fixed format,
// which ports chain into (sound port -> echo port -> stream port).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace stack::media {

enum class FrameType { kNone, kAudio };

// A frame of 16-bit samples; `size` in bytes. The buffer belongs to the caller.
struct AudioFrame {
    FrameType type = FrameType::kNone;
    void* buf = nullptr;
    size_t size = 0;
    uint64_t timestamp = 0;
};

struct PortInfo {
    std::string name;
    uint32_t signature = 0;
    uint32_t clock_rate = 0;
    uint32_t channel_count = 1;
    uint32_t samples_per_frame = 0;
    uint32_t bits_per_sample = 16;
};

// Four letters as a port signature.
constexpr uint32_t port_signature(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) |
           (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}

// put_frame runs on the capture thread, get_frame on the playback thread.
class MediaPort {
  public:
    virtual ~MediaPort() = default;
    const PortInfo& info() const { return info_; }
    // Takes a captured frame. kOk or a status.
    virtual int put_frame(const AudioFrame& frame) = 0;
    // Fills frame->buf (frame->size bytes) with a frame to play.
    virtual int get_frame(AudioFrame* frame) = 0;

  protected:
    PortInfo info_;
};

}  // namespace stack::media
