#include "stack/media/sound_port.h"

#include <cstring>
#include <mutex>

#include "client_base/log/vemba_log.h"
#include "stack/media/status.h"

namespace stack::media {

int SoundPort::create(const AudioDeviceParam& param, std::unique_ptr<SoundPort>* out,
                      MediaPort* first) {
    if (!out || param.samples_per_frame == 0 || param.clock_rate == 0) return kInvalid;
    AudioDeviceFactory* factory = audio_subsystem_factory();
    if (!factory) return kNotReady;
    std::unique_ptr<SoundPort> port(new SoundPort());
    port->param_ = param;
    if (first) {
        const int connected = port->connect(first);
        if (connected != kOk) return connected;
    }
    int status = factory->op->create_stream(factory, &param, &SoundPort::on_capture,
                                            &SoundPort::on_playback, port.get(), &port->stream_);
    if (status != kOk) return status;
    status = port->stream_->op->start(port->stream_);
    if (status != kOk) {
        ZK_LOG_ERROR(pj, "sound port: device stream start() = %d", status);
        return status;  // the destructor destroys the stream
    }
    *out = std::move(port);
    return kOk;
}

SoundPort::~SoundPort() {
    if (stream_) {
        stream_->op->stop(stream_);
        stream_->op->destroy(stream_);
    }
}

int SoundPort::connect(MediaPort* port) {
    if (!port || port->info().clock_rate != param_.clock_rate ||
        port->info().samples_per_frame != param_.samples_per_frame) {
        return kInvalid;
    }
    std::unique_lock<std::shared_mutex> hold(port_lock_);
    port_ = port;
    return kOk;
}

void SoundPort::disconnect() {
    std::unique_lock<std::shared_mutex> hold(port_lock_);
    port_ = nullptr;
}

int SoundPort::on_capture(void* user, AudioFrame* frame) {
    auto* self = static_cast<SoundPort*>(user);
    std::shared_lock<std::shared_mutex> hold(self->port_lock_);
    if (!self->port_ || !frame) return kOk;
    return self->port_->put_frame(*frame);
}

int SoundPort::on_playback(void* user, AudioFrame* frame) {
    auto* self = static_cast<SoundPort*>(user);
    if (!frame || !frame->buf) return kInvalid;
    std::shared_lock<std::shared_mutex> hold(self->port_lock_);
    if (!self->port_) {
        std::memset(frame->buf, 0, frame->size);
        frame->type = FrameType::kAudio;
        return kOk;
    }
    return self->port_->get_frame(frame);
}

}  // namespace stack::media
