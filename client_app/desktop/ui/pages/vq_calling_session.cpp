#include "client_app/desktop/ui/pages/vq_calling_session.h"

#include "client_app/desktop/ui/kit/vq_timer.h"

namespace vemba_qt {

VQCallingSession::~VQCallingSession() {
    callback_ = nullptr;
    delete timer_;
}

void VQCallingSession::set_callback(std::function<void(int)> callback) {
    stop();
    callback_ = std::move(callback);
    timer_ = new VQTimer(nullptr);
    connect(timer_, &VQTimer::timeout, this, &VQCallingSession::update_calling_timer);
}

void VQCallingSession::start(int ms) {
    if (timer_ != nullptr && !timer_->is_active()) timer_->start(ms);
}

void VQCallingSession::stop() {
    if (timer_ == nullptr) return;
    timer_->stop();
    delete timer_;
    timer_ = nullptr;
    seconds_ = 0;
}

void VQCallingSession::update_calling_timer() {
    ++seconds_;
    if (callback_) callback_(seconds_);
}

}  // namespace vemba_qt
