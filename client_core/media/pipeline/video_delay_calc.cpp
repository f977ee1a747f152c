#include "client_core/media/pipeline/video_delay_calc.h"

#include "client_core/common/init/singleton.h"
#include "client_core/common/stats_collector/stats_collector.h"

namespace zindrok::pipeline {

VideoDelayCalc* VideoDelayCalc::getInstance() { return Singleton<VideoDelayCalc>::getInstance(); }

VideoDelayCalc::~VideoDelayCalc() { stop_report(); }

void VideoDelayCalc::stamp_frame(int32_t index, uint32_t frame, uint64_t time_ms) {
    if (index < 0 || index >= kStages) return;
    stage& s = stages_[static_cast<size_t>(index)];
    pr::scoped_lock guard(s.lock);
    s.frames[frame] = time_ms;
}

void VideoDelayCalc::add_delay(int32_t index, uint64_t delay_ms) {
    if (index < 0 || index >= kStages) return;
    stage& s = stages_[static_cast<size_t>(index)];
    pr::scoped_lock guard(s.lock);
    s.sum += delay_ms;
    ++s.count;
}

void VideoDelayCalc::start_report() {
    std::lock_guard<std::mutex> guard(report_lock_);
    if (started_) return;
    started_ = true;
    if (auto collector = stats_collector::get_instance()) {
        provider_ = collector->register_report_callback([this](std::string& out) { report(out); });
    }
}

void VideoDelayCalc::stop_report() {
    std::lock_guard<std::mutex> guard(report_lock_);
    if (!started_) return;
    started_ = false;
    if (provider_ != kNone) {
        if (auto collector = stats_collector::get_instance()) {
            collector->unregister_report_callback(provider_);
        }
    }
    provider_ = kNone;
}

uint32_t VideoDelayCalc::average(int32_t index) {
    stage& s = stages_[static_cast<size_t>(index)];
    pr::scoped_lock guard(s.lock);
    return s.count == 0 ? 0u : static_cast<uint32_t>(s.sum / s.count);
}

void VideoDelayCalc::report(std::string& out) {
    const uint32_t encode = average(kEncode);
    const uint32_t packet = average(kPacket);
    out += "dlyenc=" + std::to_string(encode);
    out += "&dlypkt=" + std::to_string(packet > encode ? packet - encode : 0u);
    out += "&dlyqos=" + std::to_string(average(kQos));
    out += "&dlyjbuf=" + std::to_string(average(kJitterBuffer));
    out += "&dlydec=" + std::to_string(average(kDecode));
    out += "&dlypresent=" + std::to_string(average(kPresent));
    reset();
}

void VideoDelayCalc::reset() {
    for (stage& s : stages_) {
        pr::scoped_lock guard(s.lock);
        s.frames.clear();
        s.sum = 0;
        s.count = 0;
    }
}

}  // namespace zindrok::pipeline
