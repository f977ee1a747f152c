// The echo port "EC": sits between the sound port and a downstream (stream)
// port. Captured frames are echo-cancelled before they go downstream; frames
// taken from downstream for playback become the echo reference.
#pragma once

#include <memory>

#include "stack/media/echo_canceller.h"
#include "stack/media/media_port.h"

namespace stack::media {

class EchoPort : public MediaPort {
  public:
    // kInvalid without a downstream port of 16-bit samples or with a tail of 0;
    // else the canceller's creation status.
    static int create(MediaPort* downstream, uint32_t tail_ms, uint32_t latency_ms,
                      uint32_t options, std::unique_ptr<EchoPort>* out);

    int put_frame(const AudioFrame& frame) override;
    int get_frame(AudioFrame* frame) override;

    EchoCanceller* canceller() { return canceller_.get(); }

  private:
    EchoPort() = default;
    MediaPort* downstream_ = nullptr;
    std::unique_ptr<EchoCanceller> canceller_;
};

}  // namespace stack::media
