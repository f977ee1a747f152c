#include "stack/media/echo_port.h"

#include <cstring>

#include "stack/media/status.h"

namespace stack::media {

int EchoPort::create(MediaPort* downstream, uint32_t tail_ms, uint32_t latency_ms, uint32_t options,
                     std::unique_ptr<EchoPort>* out) {
    if (!downstream || !out || tail_ms == 0 || downstream->info().bits_per_sample != 16) {
        return kInvalid;
    }
    std::unique_ptr<EchoPort> port(new EchoPort());
    port->info_ = downstream->info();
    port->info_.name = "EC";
    port->info_.signature = port_signature('E', 'C', 'H', 'O');
    port->downstream_ = downstream;
    const int status = EchoCanceller::create(port->info_.clock_rate, port->info_.channel_count,
                                             port->info_.samples_per_frame, tail_ms, latency_ms,
                                             options, &port->canceller_);
    if (status != kOk) return status;
    *out = std::move(port);
    return kOk;
}

int EchoPort::put_frame(const AudioFrame& frame) {
    if (info_.signature != port_signature('E', 'C', 'H', 'O')) return kInvalid;
    if (frame.type == FrameType::kAudio) {
        if (frame.size != info_.samples_per_frame * 2 || !frame.buf) return kInvalid;
        canceller_->capture(static_cast<int16_t*>(frame.buf));
    }
    return downstream_->put_frame(frame);
}

int EchoPort::get_frame(AudioFrame* frame) {
    if (!frame || !frame->buf || frame->size < info_.samples_per_frame * 2) return kInvalid;
    const int status = downstream_->get_frame(frame);
    if (status != kOk || frame->type != FrameType::kAudio) {
        std::memset(frame->buf, 0, info_.samples_per_frame * 2);
        frame->type = FrameType::kAudio;
        frame->size = info_.samples_per_frame * 2;
    }
    canceller_->playback(static_cast<const int16_t*>(frame->buf));
    return status;
}

}  // namespace stack::media
