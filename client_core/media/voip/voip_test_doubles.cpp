#include "client_core/media/voip/voip_test_doubles.h"

#include <map>

namespace zindrok::voip::testing {
namespace {

std::mutex doubles_lock;
std::map<const qos::QOSController*, std::shared_ptr<FrontEndDouble>> doubles;

std::shared_ptr<FrontEndDouble> double_of(const qos::QOSController* front_end) {
    std::lock_guard<std::mutex> hold(doubles_lock);
    return doubles.at(front_end);
}

}  // namespace

std::shared_ptr<qos::QOSController> make_front_end(std::shared_ptr<FrontEndDouble>* state) {
    auto front_end = std::shared_ptr<qos::QOSController>(new qos::QOSController(), [](qos::QOSController* p) {
        std::lock_guard<std::mutex> hold(doubles_lock);
        doubles.erase(p);
        delete p;
    });
    auto made = std::make_shared<FrontEndDouble>();
    {
        std::lock_guard<std::mutex> hold(doubles_lock);
        doubles[front_end.get()] = made;
    }
    if (state) *state = made;
    return front_end;
}

void FrontEndDouble::deliver(const std::vector<uint8_t>& payload) {
    qos::QCRecvCallback callback;
    {
        std::lock_guard<std::mutex> hold(lock);
        callback = recv;
    }
    if (callback) {
        network::buffer buffer(reinterpret_cast<const char*>(payload.data()), payload.size());
        callback(buffer, 0, 0);
    }
}

std::vector<Enqueued> FrontEndDouble::take_sent() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<Enqueued> out;
    out.swap(sent);
    return out;
}

std::vector<std::string> FrontEndDouble::take_calls() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::string> out;
    out.swap(calls);
    return out;
}

bool FrontEndDouble::notify_qos(int video_streams, int rate, int* audio_reserve) {
    qos::QCQosNotifyCallback callback;
    {
        std::lock_guard<std::mutex> hold(lock);
        callback = notify;
    }
    if (!callback) return false;
    callback(video_streams, rate, audio_reserve);
    return true;
}

bool RecorderDouble::init(const audio::PcmFormat* f, audio::AudioDataCallback callback, void* user) {
    std::lock_guard<std::mutex> hold(lock_);
    ++inits;
    if (!init_result) return false;
    format = *f;
    callback_ = callback;
    user_ = user;
    return true;
}
void RecorderDouble::uninit() {
    std::lock_guard<std::mutex> hold(lock_);
    ++uninits;
    callback_ = nullptr;
    started_ = false;
}
bool RecorderDouble::start() {
    std::lock_guard<std::mutex> hold(lock_);
    ++starts;
    started_ = start_result;
    return start_result;
}
void RecorderDouble::stop() {
    std::lock_guard<std::mutex> hold(lock_);
    ++stops;
    started_ = false;
}
int RecorderDouble::deliver(std::vector<int16_t>& samples) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!started_ || !callback_) return -1;
    return callback_(samples.data(), static_cast<uint32_t>(samples.size() * 2), user_);
}

bool PlayerDouble::init(const audio::PcmFormat*, audio::AudioDataCallback callback, void* user) {
    std::lock_guard<std::mutex> hold(lock_);
    ++inits;
    if (!init_result) return false;
    callback_ = callback;
    user_ = user;
    return true;
}
void PlayerDouble::uninit() {
    std::lock_guard<std::mutex> hold(lock_);
    ++uninits;
    callback_ = nullptr;
    started_ = false;
}
bool PlayerDouble::start() {
    std::lock_guard<std::mutex> hold(lock_);
    ++starts;
    started_ = start_result;
    return start_result;
}
void PlayerDouble::stop() {
    std::lock_guard<std::mutex> hold(lock_);
    ++stops;
    started_ = false;
}
std::vector<int16_t> PlayerDouble::pull(size_t samples) {
    std::vector<int16_t> out(samples, 0x7777);
    std::lock_guard<std::mutex> hold(lock_);
    if (started_ && callback_) callback_(out.data(), static_cast<uint32_t>(samples * 2), user_);
    return out;
}

}  // namespace zindrok::voip::testing

namespace zindrok::qos {

QCError QOSController::enqueue(int32_t type, const void* payload, size_t length, uint64_t sequence,
                               uint64_t timestamp, uint32_t) {
    auto state = voip::testing::double_of(this);
    voip::testing::Enqueued e;
    e.type = type;
    e.payload.assign(static_cast<const uint8_t*>(payload), static_cast<const uint8_t*>(payload) + length);
    e.sequence = sequence;
    e.timestamp = timestamp;
    if (state->forward) {
        state->forward(e);
        return QC_OK;
    }
    std::lock_guard<std::mutex> hold(state->lock);
    state->sent.push_back(std::move(e));
    return QC_OK;
}

QCError QOSController::register_recv_callback(int32_t type, QCRecvCallback callback) {
    auto state = voip::testing::double_of(this);
    std::lock_guard<std::mutex> hold(state->lock);
    state->recv_type = type;
    state->recv = std::move(callback);
    return QC_OK;
}

}  // namespace zindrok::qos

namespace zindrok::qos {
namespace {
void record(const QOSController* front_end, const std::string& call) {
    auto state = voip::testing::double_of(front_end);
    std::lock_guard<std::mutex> hold(state->lock);
    state->calls.push_back(call);
}
std::string stream(const char* op, int32_t type, int32_t direction) {
    return std::string(op) + " " + std::to_string(type) + "/" + std::to_string(direction);
}
}  // namespace

QCError QOSController::init_stream(int32_t type, int32_t direction, uint64_t, uint64_t) {
    record(this, stream("init", type, direction));
    return QC_OK;
}
void QOSController::stop_stream(int32_t type, int32_t direction) {
    record(this, stream("stop", type, direction));
}
void QOSController::pause_stream(int32_t type, int32_t direction) {
    record(this, stream("pause", type, direction));
}
void QOSController::resume_stream(int32_t type, int32_t direction) {
    record(this, stream("resume", type, direction));
}
void QOSController::register_qos_notify_callback(QCQosNotifyCallback callback) {
    auto state = voip::testing::double_of(this);
    std::lock_guard<std::mutex> hold(state->lock);
    state->calls.push_back(callback ? "notify set" : "notify cleared");
    state->notify = std::move(callback);
}

}  // namespace zindrok::qos
