#include "client_core/media/voip/trans_zindrok.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_core/common/driver/audio_mode_manager.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/network/poll_thread.h"
#include "client_core/common/qos/QOSController.h"
#include "client_core/common/util/global_config.h"
#include "client_core/media/pipeline/audio_rtp_packet_grouper.h"
#include "stack/loop/thread_checker.h"
#include "stack/media/status.h"

namespace zindrok::voip {
namespace sm = stack::media;
namespace {

constexpr int32_t kAudioType = qos::QC_STREAM_AUDIO;

// The receive half: shared with the front end's callback, which holds it
// weakly, so a callback after destroy finds nothing. `lock` keeps the stream
// from detaching while a packet is being delivered to it.
struct Receiver {
    std::mutex lock;
    void* user_data = nullptr;                 // guarded by lock
    sm::TransportRxCallback rtp_cb = nullptr;  // guarded by lock
    std::atomic<uint32_t> transrr{0};
    std::atomic<uint32_t> transgr{0};
};

struct ZindrokTransport : sm::MediaTransport {
    std::shared_ptr<qos::QOSController> front_end;
    std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();
    // Send side: the stream's capture thread, and start resetting the grouper.
    std::mutex send_lock;
    packet_grouper::PacketGrouper grouper;  // guarded by send_lock
    int64_t base_time = 0;                  // guarded by send_lock
    uint64_t send_sequence = 0;             // guarded by send_lock
    std::atomic<uint32_t> transrs{0};
    std::atomic<uint32_t> transgs{0};
    uint32_t loss_percent[2] = {0, 0};
};

ZindrokTransport* self(sm::MediaTransport* tp) { return static_cast<ZindrokTransport*>(tp); }

bool group_audio_packets() {
    config::Config* config = util::GlobalConfig::getInstance()->getConfig();
    return config ? config->getBool("media.group_audio_packet", true) : true;
}

bool muted() {
    auto* modes =
        dynamic_cast<audio::AudioModeManager*>(driver::getDriver(driver::kAudioModeManager));
    return modes && modes->isMuted();
}

void hand_to_front_end(ZindrokTransport* tp, const uint8_t* data, size_t size, int64_t time_ms) {
    if (tp->base_time == 0) tp->base_time = time_ms;
    ++tp->transgs;
    ++tp->send_sequence;
    tp->front_end->enqueue(kAudioType, data, size, tp->send_sequence,
                           static_cast<uint64_t>(time_ms - tp->base_time), 0);
}

void receive_rtp_cb(const std::weak_ptr<Receiver>& weak, const network::buffer& buffer) {
    std::shared_ptr<Receiver> receiver = weak.lock();
    if (!receiver) return;
    ++receiver->transgr;
    const auto* data = reinterpret_cast<const uint8_t*>(buffer.data());
    std::lock_guard<std::mutex> hold(receiver->lock);
    if (group_audio_packets()) {
        auto packets = packet_grouper::split(data, buffer.size());
        receiver->transrr += static_cast<uint32_t>(packets.size());
        for (const auto& packet : packets) {
            ZK_LOG_TRACE(audio_pipeline, "audio pipeline, packet received, size %lu",
                         static_cast<unsigned long>(buffer.size()));
            if (receiver->rtp_cb) {
                receiver->rtp_cb(receiver->user_data, packet.bytes.data(), packet.bytes.size());
            }
        }
    } else {
        ZK_LOG_TRACE(audio_pipeline, "audio pipeline, packet received, size %lu",
                     static_cast<unsigned long>(buffer.size()));
        ++receiver->transrr;
        if (receiver->rtp_cb && data) receiver->rtp_cb(receiver->user_data, data, buffer.size());
    }
}

int transport_get_info(sm::MediaTransport* tp, void* info) {
    return tp && info ? sm::kOk : sm::kInvalid;
}

int transport_attach(sm::MediaTransport* tp, void* user_data, const void*, const void*, unsigned,
                     sm::TransportRxCallback rtp_cb, sm::TransportRxCallback) {
    if (!tp || !user_data) return sm::kInvalid;
    Receiver& r = *self(tp)->receiver;
    std::lock_guard<std::mutex> hold(r.lock);
    r.user_data = user_data;
    r.rtp_cb = rtp_cb;  // RTCP is never delivered
    return sm::kOk;
}

void transport_detach(sm::MediaTransport* tp, void* user_data) {
    // The stream must not be called once it has gone.
    if (!tp) return;
    Receiver& r = *self(tp)->receiver;
    std::lock_guard<std::mutex> hold(r.lock);
    if (r.user_data == user_data) {
        r.user_data = nullptr;
        r.rtp_cb = nullptr;
    }
}

int transport_send_rtp(sm::MediaTransport* t, const void* packet, size_t size) {
    if (!t || !packet) return sm::kInvalid;
    ZindrokTransport* tp = self(t);
    ZK_LOG_TRACE(audio_pipeline, "audio rtp packetizer output, packet size %lu",
                 static_cast<unsigned long>(size));
    ++tp->transrs;
    std::lock_guard<std::mutex> hold(tp->send_lock);
    if (group_audio_packets()) {
        packet_grouper::GroupedDatagram datagram =
            tp->grouper.group_packets(static_cast<const uint8_t*>(packet), size);
        if (datagram.data && datagram.size > 0 && !muted()) {
            hand_to_front_end(tp, datagram.data, datagram.size, datagram.completed_ms);
        }
    } else {
        const int64_t now = pr::steady_ms();
        if (!muted()) hand_to_front_end(tp, static_cast<const uint8_t*>(packet), size, now);
    }
    return sm::kOk;
}

int transport_send_rtcp(sm::MediaTransport*, const void*, size_t) { return sm::kOk; }
int transport_send_rtcp2(sm::MediaTransport*, const void*, unsigned, const void*, size_t) {
    return sm::kOk;
}
int transport_media_create(sm::MediaTransport*, void*, unsigned, const void*, unsigned) {
    return sm::kOk;
}
int transport_encode_sdp(sm::MediaTransport*, void*, void*, const void*, unsigned) {
    return sm::kOk;
}
int transport_media_start(sm::MediaTransport* tp, void* pool, const void* local_sdp, const void*,
                          unsigned) {
    return tp && pool && local_sdp ? sm::kOk : sm::kInvalid;
}
int transport_media_stop(sm::MediaTransport* tp) { return tp ? sm::kOk : sm::kInvalid; }

int transport_simulate_lost(sm::MediaTransport* tp, unsigned dir, unsigned percent) {
    if (!tp || percent > 100) return sm::kInvalid;
    if (dir & 1) self(tp)->loss_percent[0] = percent;
    if (dir & 2) self(tp)->loss_percent[1] = percent;
    return sm::kOk;
}

int transport_destroy(sm::MediaTransport* tp) {
    if (!tp) return sm::kInvalid;
    delete self(tp);
    return sm::kOk;
}

const sm::MediaTransportOps transport_ops = {
    transport_get_info,    transport_attach,     transport_detach,        transport_send_rtp,
    transport_send_rtcp,   transport_send_rtcp2, transport_media_create,  transport_encode_sdp,
    transport_media_start, transport_media_stop, transport_simulate_lost, transport_destroy};

}  // namespace

int pjmedia_transport_zindrok_create(std::shared_ptr<qos::QOSController> front_end,
                                     sm::MediaTransport** out) {
    if (!front_end || !out) return sm::kInvalid;
    auto* tp = new ZindrokTransport();
    std::snprintf(tp->name, sizeof tp->name, "%s", "trans_zindrok");
    tp->type = sm::kTransportTypeUser;
    tp->op = &transport_ops;
    tp->front_end = std::move(front_end);
    *out = tp;
    return sm::kOk;
}

int pjmedia_transport_zindrok_start(sm::MediaTransport* t) {
    if (!t) return sm::kInvalid;
    ZindrokTransport* tp = self(t);
    {
        std::lock_guard<std::mutex> hold(tp->send_lock);
        tp->grouper.reset();
    }
    std::weak_ptr<Receiver> weak = tp->receiver;
    // The front end delivers on its network service's poll thread.
    std::weak_ptr<network::network_service> service;
    if (auto channel = tp->front_end->get_channel()) service = channel->service();
    tp->front_end->register_recv_callback(
        kAudioType, [weak, service](const network::buffer& buffer, uint64_t, uint64_t) {
            VEMBA_DCHECK_THREAD(network::on_poll_thread(service.lock()));
            receive_rtp_cb(weak, buffer);
        });
    return sm::kOk;
}

TransportCounters zindrok_transport_take_counters(sm::MediaTransport* t) {
    TransportCounters c;
    if (!t) return c;
    ZindrokTransport* tp = self(t);
    c.transrs = tp->transrs.exchange(0);
    c.transgs = tp->transgs.exchange(0);
    c.transrr = tp->receiver->transrr.exchange(0);
    c.transgr = tp->receiver->transgr.exchange(0);
    return c;
}

}  // namespace zindrok::voip
