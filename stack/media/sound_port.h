// The sound port: opens a device stream through the audio subsystem and runs
// the connected media port from the device's callbacks (captured frames to
// its put_frame, playback buffers from its get_frame).
//
// Threads: create, connect, disconnect and destroy on the owner's thread; the
// device callbacks on the device's threads. port_lock_ keeps a port from
// being disconnected while a callback uses it; both directions take it shared,
// so that a capture step (echo cancellation, gain control, encoding) never
// holds playback up.
#pragma once

#include <memory>
#include <shared_mutex>

#include "stack/media/audio_device.h"
#include "stack/media/media_port.h"

namespace stack::media {

class SoundPort {
  public:
    // Opens and starts the stream on the subsystem's factory; kNotReady
    // before the subsystem is initialised, else the factory's status. A
    // `port` given is connected before the stream starts, so that it has the
    // device's first frames (a device may hand over at once what it captured
    // since it opened).
    static int create(const AudioDeviceParam& param, std::unique_ptr<SoundPort>* out,
                      MediaPort* port = nullptr);
    // Stops and destroys the device stream.
    ~SoundPort();

    int connect(MediaPort* port);
    void disconnect();
    AudioDeviceStream* device_stream() { return stream_; }

  private:
    SoundPort() = default;
    static int on_capture(void* user, AudioFrame* frame);
    static int on_playback(void* user, AudioFrame* frame);

    AudioDeviceParam param_;
    AudioDeviceStream* stream_ = nullptr;
    std::shared_mutex port_lock_;
    MediaPort* port_ = nullptr;  // guarded by port_lock_
};

}  // namespace stack::media
