#include "client_core/media/pipeline/audio_media_pipeline.h"

#include <cstdio>
#include <limits>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/random.h"
#include "client_base/pr/thread.h"
#include "client_base/sys/clock.h"
#include "client_core/common/driver/audio_mode_manager.h"
#include "client_core/common/driver/dev_info.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/qos/QOSController.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "client_core/media/dynamic_cfg/DynamicCfg.h"
#include "client_core/media/voip/audio_processing.h"
#include "client_core/media/voip/trans_zindrok.h"
#include "client_core/media/voip/zindrok_audio_device.h"
#include "stack/media/audio_device.h"
#include "stack/media/audio_stream.h"
#include "stack/media/echo_port.h"
#include "stack/media/ilbc_adapter.h"
#include "stack/media/sound_port.h"
#include "stack/media/status.h"

namespace zindrok::pipeline {
namespace sm = stack::media;
namespace {

constexpr int32_t kAudioType = qos::QC_STREAM_AUDIO;
constexpr uint32_t kSpeexQuality = 8;
constexpr unsigned kIlbcFrameMs = 20;

// Serialises start and stop of every audio pipeline; lives for the process.
std::mutex& class_lock() {
    static std::mutex* lock = [] {
        ZK_LOG_DEBUG(audio_pipeline, "zindrok::pipeline::AudioMediaPipelineImpl::intialize");
        return new std::mutex();
    }();
    return *lock;
}

enum class Lookup { kConfig, kAudio, kExtended };

bool lookup(Lookup kind, const char* key, std::string* value) {
    init::DynamicCfg* store = init::DynamicCfg::get_instance();
    if (!store) return false;  // no store yet: every value keeps its default
    switch (kind) {
        case Lookup::kConfig:
            return store->get_cfg_attr(key, *value);
        case Lookup::kAudio:
            return store->get_audio_cfg_attr(key, *value);
        case Lookup::kExtended:
            return store->get_extended_cfg_attr(key, *value);
    }
    return false;
}

// A number within [min, max]; `def` when absent or not such a number.
int32_t lookup_int(Lookup kind, const char* key, int32_t def, int32_t min, int32_t max) {
    std::string value;
    return lookup(kind, key, &value) ? init::DynamicCfg::decimal_setting(key, value, min, max, def)
                                     : def;
}

constexpr int32_t kAnyNumber = std::numeric_limits<int32_t>::min();
constexpr int32_t kLargestNumber = std::numeric_limits<int32_t>::max();
// An echo tail beyond this is no room's echo, and the canceller's filter
// grows with it.
constexpr int32_t kLongestEchoTailMs = 2000;
// Up to 10 s at 16 kHz: the normalisation keeps a ring of this many samples.
constexpr int32_t kLongestNormalizationWindow = 160000;
constexpr int32_t kLargestSampleLevel = 32767;
constexpr int32_t kLargestAmplificationPercent = 1000;

int32_t echo_tail_setting(const char* key, int32_t def) {
    return lookup_int(Lookup::kAudio, key, def, 1, kLongestEchoTailMs);
}

int32_t volume_amp_setting() {
    return lookup_int(Lookup::kAudio, "volume_amp", 100, 0, kLargestAmplificationPercent);
}

// "audio" of the extended configuration, 0 when absent.
int32_t audio_setting() {
    return lookup_int(Lookup::kExtended, "audio", 0, kAnyNumber, kLargestNumber);
}

audio::AudioModeManager* audio_modes() {
    return dynamic_cast<audio::AudioModeManager*>(driver::getDriver(driver::kAudioModeManager));
}

void decoded_hook(voip::ProcessingContext* context, int16_t* samples, size_t count) {
    voip::zindrok_processing_decoded(context, samples, count);
}

}  // namespace

AudioMediaPipelineImpl::AudioMediaPipelineImpl(const std::string& session_name)
    : AudioMediaPipeline(session_name), engine_lock_("audio engine", true) {
    class_lock();
}

AudioMediaPipelineImpl::~AudioMediaPipelineImpl() {
    stop();
    destroy_transport();
}

void AudioMediaPipelineImpl::start(std::shared_ptr<qos::QOSController> qos) {
    ZK_LOG_TRACE(audio_pipeline, "AudioMediaPipelineImpl::start()");
    std::lock_guard<std::mutex> serial(class_lock());
    lock_.lock();
    if (report_callback_id_ == -1) {
        if (auto collector = stats_collector::get_instance()) {
            std::weak_ptr<MediaPipeline> weak = weak_from_this();
            report_callback_id_ =
                static_cast<int32_t>(collector->register_report_callback([weak](std::string& out) {
                    if (auto self = weak.lock())
                        static_cast<AudioMediaPipelineImpl*>(self.get())->collect_stats(out);
                }));
        }
    }
    if (stopped_) {
        stopped_ = false;
        negotiationDone(std::move(qos));
    }
    lock_.unlock();
}

bool AudioMediaPipelineImpl::handle_negotiation_done(std::shared_ptr<qos::QOSController> qos) {
    lock_.lock();
    if (stopped_) {
        ZK_LOG_ERROR(audio_pipeline,
                     "Now it is STOPPED state, but network manager calls back in "
                     "AudioMediaPipelineImpl::handle_negotiation_done, return directly");
        lock_.unlock();
        return true;
    }
    MediaPipeline::handle_negotiation_done(qos);
    if (!qos_) {
        reservedHook2();
        lock_.unlock();
        return false;
    }
    qos_->init_stream(kAudioType, qos::QC_DIR_SEND, 0, 0);
    qos_->init_stream(kAudioType, qos::QC_DIR_RECV, 0, 0);
    std::weak_ptr<MediaPipeline> weak = weak_from_this();
    qos_->register_qos_notify_callback([weak](int video_streams, int rate, int* audio_reserve) {
        if (auto self = weak.lock()) {
            static_cast<AudioMediaPipelineImpl*>(self.get())
                ->handle_qos_notify(video_streams, rate, audio_reserve);
        }
    });
    reservedHook1();
    // A new negotiation gets a new transport: the previous one and its hold on
    // the previous front end go.
    destroy_transport();
    sm::MediaTransport* transport = nullptr;
    const int status = voip::pjmedia_transport_zindrok_create(qos_, &transport);
    if (status != sm::kOk) {
        ZK_LOG_ERROR(audio_pipeline, "pjmedia_transport_zindrok_create() = %d", status);
        lock_.unlock();
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(stats_lock_);
        transport_ = transport;
    }
    ZK_LOG_TRACE(pipeline, "HERE: %s:%s:%d", __FILE__, __func__, __LINE__);
    lock_.unlock();
    if (audio_setting() == 1) {
        clock_rate_ = 16000;
        ZK_LOG_INFO(audio_pipeline, "AudioMediaPipeline using extendedconfig AUDIO = %d", 1);
    }
    return start_audio_engine();
}

void AudioMediaPipelineImpl::destroy_transport() {
    std::lock_guard<std::mutex> hold(stats_lock_);
    if (transport_) {
        transport_->op->destroy(transport_);
        transport_ = nullptr;
    }
}

int AudioMediaPipelineImpl::init_pjmedia_library() {
    ZK_LOG_INFO(audio_pipeline, "AudioMediaPipelineImpl::init_pjmedia_library()");
    engine_lock_.lock();
    int status = sm::audio_subsystem_init(voip::pjmedia_zindrok_factory);
    if (status != sm::kOk) {
        ZK_LOG_ERROR(audio_pipeline, "pjmedia_aud_subsys_init() = %d", status);
        engine_lock_.unlock();
        return status;
    }
    subsystem_ready_ = true;
    voip::register_echo_backends();
    status = init_codecs();
    if (status == sm::kOk) {
        voip::zindrok_set_normalization(
            lookup_int(Lookup::kAudio, "need_normalization", 0, kAnyNumber, kLargestNumber),
            lookup_int(Lookup::kConfig, "volume_normalize_max_loop", 4000, 1,
                       kLongestNormalizationWindow),
            lookup_int(Lookup::kConfig, "volume_normalize_factor", 10000, 0, kLargestSampleLevel));
        engine_initialized_ = true;
    }
    engine_lock_.unlock();
    return status;
}

int AudioMediaPipelineImpl::init_codecs() {
    std::string id;
    if (audio_setting() == 2) {
        int status = sm::ilbc_codec_init(kIlbcFrameMs);
        if (status != sm::kOk) {
            ZK_LOG_ERROR(audio_pipeline, "pjmedia_codec_ilbc_init() = %d", status);
            return status;
        }
        registered_ = Adapter::kIlbc;
        // iLBC codes 8 kHz only; a rate left from a wideband run goes.
        if (clock_rate_ != 8000) {
            ZK_LOG_ERROR(audio_pipeline,
                         "init_codecs ILBC clock rate not supported, falling back to 8KHz");
            clock_rate_ = 8000;
        }
        id = "iLBC/8000";
    } else {
        const uint32_t options = static_cast<uint32_t>(
            lookup_int(Lookup::kConfig, "speex_codec_options", 0, 0, kLargestNumber));
        int status = sm::speex_codecs_init(options, kSpeexQuality, -1);
        if (status != sm::kOk) {
            ZK_LOG_ERROR(audio_pipeline, "pjmedia_codec_speex_init() = %d", status);
            return status;
        }
        registered_ = Adapter::kSpeex;
        id = clock_rate_ == 16000 ? "speex/16000" : "speex/8000";
    }
    const int status = sm::find_codec_by_id(id, &codec_);
    if (status != sm::kOk) {
        ZK_LOG_ERROR(audio_pipeline, "pjmedia_codec_mgr_find_codecs_by_id() = %d", status);
    } else {
        ZK_LOG_INFO(audio_pipeline, "init_codecs using %s", id.c_str());
    }
    return status;
}

bool AudioMediaPipelineImpl::create_pjmedia_stream() {
    sm::StreamInfo info;
    info.codec = codec_;
    info.tx_payload_type = codec_.payload_type;
    info.ssrc = (pr::rand32() & ~0xFFu) | (clock_rate_ / 8000);
    ZK_LOG_INFO(audio_pipeline, "new ssrc %08X", info.ssrc);
    std::unique_ptr<sm::AudioStream> stream;
    const int status = sm::AudioStream::create(info, transport_, &stream);
    if (status != sm::kOk) {
        ZK_LOG_ERROR(audio_pipeline, "pjmedia_stream_create() = %d", status);
        return false;
    }
    stream->set_coded_dumps(voip::shared_dump_file(log::mod::audioInCodedDump),
                            voip::shared_dump_file(log::mod::audioOutCodedDump));
    std::lock_guard<std::mutex> hold(stats_lock_);
    stream_ = std::move(stream);
    return true;
}

bool AudioMediaPipelineImpl::start_audio_engine() {
    lock_.lock();
    ZK_LOG_INFO(audio_pipeline, "AudioMediaPipelineImpl::start_audio_engine");
    auto* dev_info = dynamic_cast<init::DevInfo*>(driver::getDriver(driver::kDevInfo));
    audio::AudioModeManager* modes = audio_modes();
    int32_t status = kRunning;
    int code = sm::kOk;
    do {
        if (!transport_ || init_pjmedia_library() != sm::kOk) {
            status = kLibraryFailed;
            break;
        }
        if (!create_pjmedia_stream()) {
            status = kStreamFailed;
            break;
        }
        sm::MediaPort* stream_port = stream_->port();
        if (!stream_port) {
            ZK_LOG_ERROR(audio_pipeline, "pjmedia_stream_get_port() = %d", sm::kInvalid);
            status = kStreamPortFailed;
            break;
        }
        // The stream and the transport run before the device starts, and the
        // device feeds the stream from its first frame: what is said as the
        // call shows connected goes out while the echo arrangement is made
        // (tens of milliseconds); it joins in then.
        code = stream_->start();
        if (code != sm::kOk) {
            ZK_LOG_ERROR(audio_pipeline, "pjmedia_stream_start() = %d", code);
            status = kStreamStartFailed;
            break;
        }
        voip::pjmedia_transport_zindrok_start(transport_);
        sm::AudioDeviceParam param;
        param.dir = sm::kDirCaptureAndPlayback;
        param.clock_rate = clock_rate_;
        param.channel_count = 1;
        param.samples_per_frame = clock_rate_ / 50;
        param.bits_per_sample = 16;
        std::unique_ptr<sm::SoundPort> sound_port;
        code = sm::SoundPort::create(param, &sound_port, stream_port);
        if (code != sm::kOk) {
            ZK_LOG_ERROR(audio_pipeline, "pjmedia_snd_port_create() = %d", code);
            status = kSoundPortFailed;
            break;
        }
        {
            std::lock_guard<std::mutex> hold(stats_lock_);
            sound_port_ = std::move(sound_port);
        }
        // The echo arrangement by device class.
        const int32_t device_class = dev_info ? dev_info->get_device_class() : -1;
        bool echo = false;
        int32_t option = 0, tail = 0, amp = 100;
        if (device_class == 0) {
            echo = true;
            option = lookup_int(Lookup::kAudio, "echo_algo", 1, 0, kLargestNumber);
            tail = option == 1 ? echo_tail_setting("bulk_delay", 60)
                               : echo_tail_setting("echo_tail", 500);
            amp = dev_info->get_full_type().find("Bliss") != std::string::npos
                      ? 60
                      : volume_amp_setting();
        } else if (device_class == 5 && modes && modes->isProcessingAllowed()) {
            echo = true;
            option = 1;
            tail = 20;
            amp = volume_amp_setting();
        } else if (device_class == 3) {
            echo = true;
            option = 8;
            tail = echo_tail_setting("echo_tail", 500);
            amp = 120;
        }
        sm::MediaPort* connected = stream_port;
        if (echo) {
            std::unique_ptr<voip::ProcessingContext> processing;
            code = voip::zindrok_processing_create(&processing);
            if (code != sm::kOk) {
                ZK_LOG_ERROR(audio_pipeline, "zindrok_processing_create() = %d", code);
                status = kProcessingFailed;
                break;
            }
            voip::ProcessingContext* context = processing.get();
            stream_->set_decoded_hook([context](int16_t* samples, size_t count) {
                decoded_hook(context, samples, count);
            });
            std::unique_ptr<sm::EchoPort> echo_port;
            code = sm::EchoPort::create(stream_port, static_cast<uint32_t>(tail), 0,
                                        static_cast<uint32_t>(option), &echo_port);
            if (code != sm::kOk) {
                ZK_LOG_ERROR(audio_pipeline, "pjmedia_echo_port_create() = %d", code);
                status = kEchoPortFailed;
                std::lock_guard<std::mutex> hold(stats_lock_);
                processing_ = std::move(processing);
                break;
            }
            echo_port->canceller()->set_dumps(voip::shared_dump_file(log::mod::audioInDump),
                                              voip::shared_dump_file(log::mod::audioOutDump));
            voip::zindrok_processing_set_volumeamp(context, amp);
            connected = echo_port.get();
            {
                std::lock_guard<std::mutex> hold(stats_lock_);
                processing_ = std::move(processing);
                echo_port_ = std::move(echo_port);
            }
            if (device_class == 3) {
                ZK_LOG_INFO(audio_pipeline, "AudioMediaPipelineImpl:: setting Windows AEC");
            } else {
                ZK_LOG_INFO(audio_pipeline,
                            "AudioMediaPipelineImpl:: echo_tail=%d echo_algo=%d volume_amp=%d",
                            tail, option, amp);
            }
        }
        if (connected != stream_port) {
            code = sound_port_->connect(connected);
            if (code != sm::kOk) {
                ZK_LOG_ERROR(audio_pipeline, "pjmedia_snd_port_connect() = %d", code);
                status = kConnectFailed;
                break;
            }
        }
        if (const char* interval = std::getenv("ZK_PIPELINE_REPORT_INTERVAL_MS")) {
            const int64_t ms = std::atoll(interval);
            {
                std::lock_guard<std::mutex> hold(report_lock_);
                report_stop_ = false;
            }
            report_thread_ = std::make_unique<pr::thread>([this, ms] { reporting_worker(ms); },
                                                          "mediapipelinereport");
            if (!report_thread_->is_valid()) {
                ZK_LOG_ERROR(audio_pipeline, "pj_thread_create() = %d", sm::kNoMemory);
                report_thread_.reset();
            }
        }
    } while (false);
    engine_status_ = status;
    if (status != kRunning) {
        ZK_LOG_ERROR(audio_pipeline, "AudioMediaPipelineImpl::start_audio_engine failed");
        stop_audio_engine();
        lock_.unlock();
        return false;
    }
    lock_.unlock();
    return true;
}

void AudioMediaPipelineImpl::stop_audio_engine() {
    ZK_LOG_INFO(audio_pipeline, "AudioMediaPipelineImpl::stop_audio_engine()");
    engine_lock_.lock();
    // The report thread reads the stream: it ends before the stream goes.
    if (report_thread_) {
        {
            std::lock_guard<std::mutex> hold(report_lock_);
            report_stop_ = true;
        }
        report_wake_.notify_all();
        report_thread_->join();
        report_thread_.reset();
    }
    std::unique_ptr<sm::SoundPort> sound_port;
    std::unique_ptr<sm::EchoPort> echo_port;
    std::unique_ptr<sm::AudioStream> stream;
    std::unique_ptr<voip::ProcessingContext> processing;
    {
        std::lock_guard<std::mutex> hold(stats_lock_);
        sound_port = std::move(sound_port_);
        echo_port = std::move(echo_port_);
        stream = std::move(stream_);
        processing = std::move(processing_);
    }
    // The device stops first, so nothing runs the ports any more.
    sound_port.reset();
    echo_port.reset();
    stream.reset();
    processing.reset();
    if (registered_ == Adapter::kSpeex) {
        const int status = sm::speex_codecs_deinit();
        if (status != sm::kOk)
            ZK_LOG_ERROR(audio_pipeline, "pjmedia_codec_speex_deinit() = %d", status);
    } else if (registered_ == Adapter::kIlbc) {
        const int status = sm::ilbc_codec_deinit();
        if (status != sm::kOk)
            ZK_LOG_ERROR(audio_pipeline, "pjmedia_codec_ilbc_deinit() = %d", status);
    }
    registered_ = Adapter::kNone;
    if (subsystem_ready_) {
        sm::audio_subsystem_shutdown();
        subsystem_ready_ = false;
    }
    engine_initialized_ = false;
    engine_lock_.unlock();
}

void AudioMediaPipelineImpl::restart_audio_engine() {
    ZK_LOG_INFO(audio_pipeline, "AudioMediaPipelineImpl::restart_audio_engine");
    lock_.lock();
    std::shared_ptr<qos::QOSController> qos = qos_;
    const bool stopped = stopped_;
    lock_.unlock();
    if (stopped) return;  // a notification racing with stop
    if (qos) {
        qos->pause_stream(kAudioType, qos::QC_DIR_SEND);
        qos->pause_stream(kAudioType, qos::QC_DIR_RECV);
    }
    stop_audio_engine();
    start_audio_engine();
    if (qos) {
        qos->resume_stream(kAudioType, qos::QC_DIR_RECV);
        qos->resume_stream(kAudioType, qos::QC_DIR_SEND);
    }
}

void AudioMediaPipelineImpl::handle_qos_notify(int video_streams, int, int* audio_reserve) {
    ZK_LOG_INFO(audio_pipeline, "handle_qos_notify triggered");
    const int32_t audio = audio_setting();
    if (audio == 0 || audio == 2) return;
    if (video_streams > 0 && clock_rate_ == 16000) {
        ZK_LOG_INFO(audio_pipeline,
                    "handle_qos_notify restart audio engine to decrease clock rate");
        clock_rate_ = 8000;
        if (audio_reserve) *audio_reserve = 12000;
        restart_audio_engine();
    } else if (video_streams == 0 && clock_rate_ == 8000) {
        ZK_LOG_INFO(audio_pipeline,
                    "handle_qos_notify restart audio engine to increase clock rate");
        clock_rate_ = 16000;
        if (audio_reserve) *audio_reserve = 28000;
        restart_audio_engine();
    }
}

void AudioMediaPipelineImpl::stop() {
    ZK_LOG_DEBUG(audio_pipeline, "stop");
    std::lock_guard<std::mutex> serial(class_lock());
    if (report_callback_id_ != -1) {
        if (auto collector = stats_collector::get_instance()) {
            collector->unregister_report_callback(static_cast<uint32_t>(report_callback_id_));
        }
        report_callback_id_ = -1;
    }
    ZK_LOG_INFO(audio_pipeline, "AudioMediaPipelineImpl::stop() begin");
    lock_.lock();
    std::shared_ptr<qos::QOSController> qos = std::move(qos_);
    lock_.unlock();
    // The front end's calls wait for the quality-control thread, which may be
    // waiting for the pipeline lock in a notification: call them without it,
    // and end the notifications before the engine stops under the lock.
    if (qos) qos->register_qos_notify_callback({});
    lock_.lock();
    if (!stopped_) {
        stopped_ = true;
        stop_audio_engine();
    }
    lock_.unlock();
    // The streams go once the engine sends no more: a frame it sent last
    // would otherwise meet a stream that is gone.
    if (qos) {
        qos->stop_stream(kAudioType, qos::QC_DIR_SEND);
        qos->stop_stream(kAudioType, qos::QC_DIR_RECV);
    }
    lock_.lock();
    // No call's front end stays alive through the last transport.
    destroy_transport();
    markStopped();
    lock_.unlock();
    ZK_LOG_INFO(audio_pipeline, "AudioMediaPipelineImpl::stop() end");
}

bool AudioMediaPipelineImpl::is_audio_muted() {
    audio::AudioModeManager* modes = audio_modes();
    return modes && modes->isMuted();
}

std::string AudioMediaPipelineImpl::infoText(const std::string&) { return "Just Speex!"; }
std::string AudioMediaPipelineImpl::statusText() { return "Just Speex!"; }
void AudioMediaPipelineImpl::commandText(const std::string&) {}

void AudioMediaPipelineImpl::collect_stats(std::string& out) {
    std::string line;
    char buffer[512];
    std::lock_guard<std::mutex> hold(stats_lock_);
    if (stream_) {
        const sm::AudioCounters c = stream_->take_counters();
        std::snprintf(buffer, sizeof buffer,
                      "afnormal=%u&afbuf=%u&afrecover=%u&aflost=%u&afrecord=%u&afdecoded=%u"
                      "&afdecodeerr=%u&afrec_audible=%u&afdec_audible=%u&afsent=%u&afrecved=%u"
                      "&ap_status=%d&amute=%s",
                      c.normal, c.buf, c.recover, c.lost, c.record, c.decoded, c.decode_err,
                      c.rec_audible, c.dec_audible, c.sent, c.recved, engine_status_.load(),
                      is_audio_muted() ? "Y" : "N");
        line += buffer;
        if (echo_port_) {
            const auto e = echo_port_->canceller()->take_counters();
            std::snprintf(buffer, sizeof buffer, "&ec_unchanged=%u&ec_changed=%u&ec_suppressed=%u",
                          e.unchanged, e.changed, e.suppressed);
            line += buffer;
        }
        if (transport_) {
            const auto t = voip::zindrok_transport_take_counters(transport_);
            std::snprintf(buffer, sizeof buffer, "&transrs=%u&transgs=%u&transrr=%u&transgr=%u",
                          t.transrs, t.transgs, t.transrr, t.transgr);
            line += buffer;
        }
    }
    const int32_t peak = voip::zindrok_get_normalization_peak();
    if (peak != 0) line += "&normcoef=" + std::to_string(peak);
    out = line;
}

void AudioMediaPipelineImpl::reporting_worker(int64_t interval_ms) {
    if (interval_ms == 0) {
        ZK_LOG_ERROR(audio_pipeline, "Reporting thread failed.");
        return;
    }
    std::unique_lock<std::mutex> lock(report_lock_);
    while (!report_stop_) {
        lock.unlock();
        sm::JitterBufferStats s;
        {
            std::lock_guard<std::mutex> hold(stats_lock_);
            if (stream_) s = stream_->jitter_stats();
        }
        std::fprintf(stderr,
                     ">>>> Jitter buffer report\nframe_size = %u\nmin_prefetch = %u\n"
                     "max_prefetch = %u\nprefetch = %u\nsize = %u\naverage delay = %u\n"
                     "min delay = %u\nmax delay = %u\ndev delay = %u\navg burst = %u\nlost = %u\n"
                     "discard = %u\nempty = %u\nJitter buffer report <<<<\n",
                     s.frame_size, s.min_prefetch, s.max_prefetch, s.prefetch, s.size, s.avg_delay,
                     s.min_delay, s.max_delay, s.dev_delay, s.avg_burst, s.lost, s.discard,
                     s.empty);
        lock.lock();
        pr::wait_until(lock, report_wake_, pr::deadline_after(interval_ms),
                       [this] { return report_stop_; });
    }
}

uint32_t AudioMediaPipelineImpl::clock_rate() { return clock_rate_; }
int32_t AudioMediaPipelineImpl::engine_status() { return engine_status_; }
uint32_t AudioMediaPipelineImpl::ssrc() {
    std::lock_guard<std::mutex> hold(stats_lock_);
    return stream_ ? stream_->ssrc() : 0;
}
std::string AudioMediaPipelineImpl::codec_id() {
    engine_lock_.lock();
    std::string id = codec_.id;
    engine_lock_.unlock();
    return id;
}

}  // namespace zindrok::pipeline
