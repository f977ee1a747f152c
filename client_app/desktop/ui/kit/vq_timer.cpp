#include "client_app/desktop/ui/kit/vq_timer.h"

#include <algorithm>

namespace vemba_qt {

namespace {

bool g_manual = false;
std::vector<VQTimer*>& registry() {
    static std::vector<VQTimer*> timers;
    return timers;
}

}  // namespace

VQTimer::VQTimer(QObject* parent) : QObject(parent) {
    connect(&real_, &QTimer::timeout, this, &VQTimer::on_real_timeout);
    registry().push_back(this);
}

VQTimer::~VQTimer() {
    auto& timers = registry();
    timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
}

void VQTimer::start(int ms) {
    interval_ = ms;
    active_ = true;
    if (g_manual) {
        real_.stop();
        return;
    }
    real_.setSingleShot(single_shot_);
    real_.start(ms);
}

void VQTimer::stop() {
    active_ = false;
    real_.stop();
}

void VQTimer::set_manual(bool manual) { g_manual = manual; }
bool VQTimer::manual() { return g_manual; }
const std::vector<VQTimer*>& VQTimer::live() { return registry(); }

void VQTimer::fire() {
    if (single_shot_) stop();
    emit timeout();
}

void VQTimer::on_real_timeout() {
    if (single_shot_) active_ = false;
    emit timeout();
}

}  // namespace vemba_qt
