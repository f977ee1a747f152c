#include "client_core/media/voip/voip_test_doubles.h"

#include <chrono>
#include <random>

#include "client_base/log/vemba_log.h"
#include "client_core/common/qos/QCTypes.h"

namespace zindrok::voip::testing {

// One direction of the link: what the stub sends goes, posted, to the other
// stub's receive handlers, unless the loss draw drops a media datagram.
// Sends and deliveries run on the poll thread.
class LinkedFrontEnds::Link : public network::QCChannelImplBase {
  public:
    Link(std::shared_ptr<network::QCStubChannel> stub,
         std::shared_ptr<network::network_service> service, bool lower, uint32_t seed)
        : QCChannelImplBase(std::move(stub), std::move(service)), lower_(lower), random_(seed) {}

    void connect(std::weak_ptr<network::QCStubChannel> peer_stub, bool to_far) {
        peer_stub_ = std::move(peer_stub);
        to_far_ = to_far;
    }
    void set_tap(DeliveryTap tap) { tap_ = std::move(tap); }
    void send_now(const network::buffers& packet, const send_completion& completion,
                  uint8_t type) override {
        pass(packet, completion, type);
    }
    void send_now_flagged(const network::buffers& packet, const send_completion& completion,
                          uint8_t type) override {
        pass(packet, completion, type);
    }
    bool is_lower_end() override { return lower_; }
    std::atomic<int> loss_percent{0};
    std::atomic<int> dropped{0};

  private:
    void pass(const network::buffers& packet, const send_completion& completion, uint8_t type) {
        std::string bytes;
        for (const auto& piece : packet)
            bytes.append(piece.data() ? piece.data() : "", piece.size());
        bool lost = false;
        if (type == network::QCStubChannel::kMediaType) {
            std::lock_guard<std::mutex> hold(random_lock_);
            lost = static_cast<int>(random_() % 100) < loss_percent.load();
        }
        if (lost) {
            ++dropped;
        } else if (m_service) {
            // Posted, as a transport channel delivers on the poll thread.
            m_service->post([stub = peer_stub_, bytes, type, tap = tap_, to_far = to_far_] {
                auto peer = stub.lock();
                if (!peer) return;
                peer->dispatch_received(network::buffer(bytes.data(), bytes.size()), type);
                if (tap && type == network::QCStubChannel::kMediaType) tap(to_far, bytes.size());
            });
        }
        if (completion) completion(true);
    }

    const bool lower_;
    std::weak_ptr<network::QCStubChannel> peer_stub_;
    bool to_far_ = false;
    DeliveryTap tap_;  // set before traffic
    std::mutex random_lock_;
    std::mt19937 random_;  // guarded by random_lock_
};

LinkedFrontEnds::LinkedFrontEnds() {
    service_ = network::network_service::create(64, 64, 0, 0);
    if (!service_ || !service_->start()) {
        ZK_LOG_ERROR(qosctrl, "the linked front ends' network service did not start");
        std::abort();
    }
    near_stub_ = network::QCStubChannel::create(service_);
    far_stub_ = network::QCStubChannel::create(service_);
    near_link_ = std::make_shared<Link>(near_stub_, service_, true, 20261212);
    far_link_ = std::make_shared<Link>(far_stub_, service_, false, 20261213);
    near_link_->connect(far_stub_, true);
    far_link_->connect(near_stub_, false);
    near_stub_->set_impl(near_link_);
    far_stub_->set_impl(far_link_);
    near_ = qos::QOSController::create(service_, near_stub_);
    far_ = qos::QOSController::create(service_, far_stub_);
    near_->start();
    far_->start();
}

LinkedFrontEnds::~LinkedFrontEnds() {
    near_->stop();
    far_->stop();
    near_stub_->close();
    far_stub_->close();
    near_link_.reset();
    far_link_.reset();
    service_->stop();
    service_->join();
}

void LinkedFrontEnds::listen_at_far_end() {
    far_->init_stream(qos::QC_STREAM_AUDIO, qos::QC_DIR_SEND);
    far_->init_stream(qos::QC_STREAM_AUDIO, qos::QC_DIR_RECV);
    far_->register_recv_callback(
        qos::QC_STREAM_AUDIO, [this](const network::buffer& payload, uint64_t seq, uint64_t ts) {
            Received r;
            const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());
            if (bytes) r.payload.assign(bytes, bytes + payload.size());
            r.sequence = seq;
            r.timestamp = ts;
            std::lock_guard<std::mutex> hold(lock_);
            received_.push_back(std::move(r));
            arrived_.notify_all();
        });
}

std::vector<Received> LinkedFrontEnds::take_received(size_t count) {
    std::unique_lock<std::mutex> hold(lock_);
    arrived_.wait_for(hold, std::chrono::seconds(20), [&] { return received_.size() >= count; });
    std::vector<Received> out;
    out.swap(received_);
    return out;
}

void LinkedFrontEnds::send_from_far_end(const std::vector<uint8_t>& payload) {
    ++far_sequence_;
    far_->enqueue(qos::QC_STREAM_AUDIO, payload.data(), payload.size(), far_sequence_,
                  far_sequence_ * 20, 0);
}

void LinkedFrontEnds::set_loss_percent(int percent) {
    near_link_->loss_percent = percent;
    far_link_->loss_percent = percent;
}

void LinkedFrontEnds::set_delivery_tap(DeliveryTap tap) {
    near_link_->set_tap(tap);
    far_link_->set_tap(std::move(tap));
}

void LinkedFrontEnds::disable_fec() {
    near_->enable_fec(false);
    far_->enable_fec(false);
}

int LinkedFrontEnds::dropped_datagrams() const {
    return near_link_->dropped.load() + far_link_->dropped.load();
}

void LinkedFrontEnds::run_on_poll(const std::function<void()>& work) {
    std::mutex done_lock;
    std::condition_variable done_cv;
    bool done = false;
    service_->post([&] {
        work();
        std::lock_guard<std::mutex> hold(done_lock);
        done = true;
        done_cv.notify_all();
    });
    std::unique_lock<std::mutex> hold(done_lock);
    done_cv.wait(hold, [&] { return done; });
}

bool RecorderDouble::init(const audio::PcmFormat* f, audio::AudioDataCallback callback,
                          void* user) {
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
    {
        std::lock_guard<std::mutex> hold(lock_);
        ++stops;
        started_ = false;
    }
    if (on_stop) on_stop();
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
