#include "platform/audio/sound_server.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <cstdint>
#include <mutex>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"

namespace zindrok::wave {

namespace {

// A local server answers in milliseconds; one that does not answer within
// this many poll slices is treated as absent, so that listing never hangs.
constexpr int kPollSliceUs = 50 * 1000;
constexpr int kMaxSlices = 40;
// A server that let that whole wait pass is left alone this long: a page
// showing lists the devices several times, and each ask of a silent server
// would cost the caller (the GUI thread) the whole wait again.
constexpr int64_t kSilentHoldMs = 60 * 1000;

std::mutex silentLock;
int64_t silentUntilMs = 0;  // guarded by silentLock

enum class Outcome { listed, absent, silent };

struct Listing {
    Direction direction;
    std::vector<ServerDevice>* devices;
    bool done = false;
};

void addSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* listing = static_cast<Listing*>(userdata);
    if (eol != 0 || info == nullptr) {
        listing->done = true;
        return;
    }
    listing->devices->push_back({info->name, info->description ? info->description : info->name});
}

void addSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* listing = static_cast<Listing*>(userdata);
    if (eol != 0 || info == nullptr) {
        listing->done = true;
        return;
    }
    // A sink's monitor records what plays, not a microphone; desktops hide it.
    if (info->monitor_of_sink != PA_INVALID_INDEX) return;
    listing->devices->push_back({info->name, info->description ? info->description : info->name});
}

// Runs the loop for one slice; false when the loop failed.
bool iterate(pa_mainloop* loop) {
    if (pa_mainloop_prepare(loop, kPollSliceUs) < 0) return false;
    if (pa_mainloop_poll(loop) < 0) return false;
    return pa_mainloop_dispatch(loop) >= 0;
}

Outcome listFrom(pa_mainloop* loop, pa_context* context, Listing* listing) {
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return Outcome::absent;
    }
    int slices = 0;
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state) || !iterate(loop)) return Outcome::absent;
        if (++slices > kMaxSlices) {
            ZK_LOG_WARN(win_phone, "the sound server did not answer");
            return Outcome::silent;
        }
    }
    pa_operation* op = listing->direction == Direction::playback
                           ? pa_context_get_sink_info_list(context, addSink, listing)
                           : pa_context_get_source_info_list(context, addSource, listing);
    if (op == nullptr) return Outcome::absent;
    while (!listing->done && pa_operation_get_state(op) == PA_OPERATION_RUNNING &&
           ++slices <= kMaxSlices && iterate(loop)) {
    }
    pa_operation_unref(op);
    if (!listing->done) {
        ZK_LOG_WARN(win_phone, "the sound server did not list its %s devices",
                    listing->direction == Direction::playback ? "playback" : "capture");
        return slices > kMaxSlices ? Outcome::silent : Outcome::absent;
    }
    return Outcome::listed;
}

}  // namespace

bool soundServerDevices(Direction direction, std::vector<ServerDevice>* devices) {
    devices->clear();
    {
        std::lock_guard<std::mutex> guard(silentLock);
        if (pr::steady_ms() < silentUntilMs) return false;
    }
    pa_mainloop* loop = pa_mainloop_new();
    if (loop == nullptr) return false;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Vemba device list");
    Outcome outcome = Outcome::absent;
    if (context != nullptr) {
        Listing listing{direction, devices};
        outcome = listFrom(loop, context, &listing);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    if (outcome == Outcome::silent) {
        std::lock_guard<std::mutex> guard(silentLock);
        silentUntilMs = pr::steady_ms() + kSilentHoldMs;
    }
    if (outcome != Outcome::listed) devices->clear();
    return outcome == Outcome::listed;
}

}  // namespace zindrok::wave
