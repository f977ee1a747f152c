#include "client_core/media/pipeline/VideoDelayCalc.h"

#include "client_base/sys/clock.h"
#include "client_base/util/singleton.h"
#include "client_core/common/stats_collector/stats_collector.h"

namespace zindrok::pipeline {

void VideoDelayCalc::initialize() { Singleton<VideoDelayCalc>::createLock(); }

void VideoDelayCalc::shutdown() { Singleton<VideoDelayCalc>::destroyInstanceAndLock(); }

VideoDelayCalc* VideoDelayCalc::getInstance() { return Singleton<VideoDelayCalc>::getInstance(); }

VideoDelayCalc* VideoDelayCalc::existingInstance() {
    return Singleton<VideoDelayCalc>::peekInstance();
}

VideoDelayCalc::VideoDelayCalc() : m_stages(std::make_shared<Stages>()) {}

VideoDelayCalc::~VideoDelayCalc() { stop(); }

VideoDelayCalc::StageTable* VideoDelayCalc::table(Stage stage) {
    if (stage < 0 || stage >= kStageCount) return nullptr;
    return &m_stages->table[static_cast<size_t>(stage)];
}

void VideoDelayCalc::start_item(Stage stage, uint64_t key) {
    StageTable* t = table(stage);
    if (t == nullptr) return;
    const int64_t now = pr::steady_ms();
    pr::scoped_lock guard(t->lock);
    t->started[key] = now;
}

void VideoDelayCalc::finish_item(Stage stage, uint64_t key) {
    StageTable* t = table(stage);
    if (t == nullptr) return;
    const int64_t now = pr::steady_ms();
    pr::scoped_lock guard(t->lock);
    auto it = t->started.find(key);
    if (it == t->started.end()) return;
    t->total += now > it->second ? static_cast<uint64_t>(now - it->second) : 0;
    ++t->count;
    t->started.erase(it);
}

void VideoDelayCalc::erase_items(Stage stage, uint64_t first, uint64_t last) {
    StageTable* t = table(stage);
    if (t == nullptr || first > last) return;
    pr::scoped_lock guard(t->lock);
    auto begin = t->started.lower_bound(first);
    auto end = t->started.upper_bound(last);
    t->started.erase(begin, end);
}

void VideoDelayCalc::reset_stage(Stage stage) {
    StageTable* t = table(stage);
    if (t == nullptr) return;
    pr::scoped_lock guard(t->lock);
    t->started.clear();
    t->total = 0;
    t->count = 0;
}

uint64_t VideoDelayCalc::average(Stage stage) {
    StageTable* t = table(stage);
    if (t == nullptr) return 0;
    pr::scoped_lock guard(t->lock);
    return t->count == 0 ? 0 : t->total / t->count;
}

void VideoDelayCalc::start() {
    std::lock_guard<std::mutex> guard(m_state_lock);
    if (m_active) return;
    m_active = true;
    if (auto collector = stats_collector::get_instance()) {
        std::shared_ptr<Stages> stages = m_stages;
        const uint32_t id = collector->register_report_callback(
            [stages](std::string& text) { stages->report(text); });
        m_stats_id = id == stats_collector::kNoProvider ? -1 : static_cast<int64_t>(id);
    }
}

void VideoDelayCalc::stop() {
    std::lock_guard<std::mutex> guard(m_state_lock);
    if (!m_active) return;
    m_active = false;
    if (m_stats_id != -1) {
        if (auto collector = stats_collector::get_instance())
            collector->unregister_report_callback(static_cast<uint32_t>(m_stats_id));
    }
    m_stats_id = -1;
}

bool VideoDelayCalc::active() {
    std::lock_guard<std::mutex> guard(m_state_lock);
    return m_active;
}

void VideoDelayCalc::report(std::string& text) { m_stages->report(text); }

void VideoDelayCalc::Stages::report(std::string& text) {
    uint64_t averages[kStageCount];
    for (size_t i = 0; i < kStageCount; ++i) {
        StageTable& t = table[i];
        pr::scoped_lock guard(t.lock);
        averages[i] = t.count == 0 ? 0 : t.total / t.count;
        t.started.clear();
        t.total = 0;
        t.count = 0;
    }
    // Stage 1 runs from capture to the encoder's acceptance, which includes
    // stage 0's encoding.
    const uint64_t packetize =
        averages[kPacketize] > averages[kEncode] ? averages[kPacketize] - averages[kEncode] : 0;
    text += "dlyenc=" + std::to_string(averages[kEncode]);
    text += "&dlypkt=" + std::to_string(packetize);
    text += "&dlyqos=" + std::to_string(averages[kQos]);
    text += "&dlyjbuf=" + std::to_string(averages[kJitterBuffer]);
    text += "&dlydec=" + std::to_string(averages[kDecode]);
    text += "&dlypresent=" + std::to_string(averages[kPresent]);
}

}  // namespace zindrok::pipeline
