#include "client_app/desktop/ui/kit/vq_notification_delegate.h"

namespace vemba_qt {

VQNotificationDelegate::VQNotificationDelegate(QObject* parent) : QObject(parent) {}

void VQNotificationDelegate::set_count(int count) {
    count_ = count;
    announce();
}

void VQNotificationDelegate::add_count(int amount) {
    count_ += amount;
    announce();
}

void VQNotificationDelegate::clear_count() {
    count_ = 0;
    announce();
}

void VQNotificationDelegate::announce() {
    emit set_notification(count_ == 0 ? QString() : QString("%1").arg(count_));
}

}  // namespace vemba_qt
