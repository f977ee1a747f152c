#include "client_core/session/xmpp/handlers/alert_manager.h"

#include <atomic>
#include <mutex>

#include "client_base/log/vemba_log.h"

namespace zindrok::xmpp {
namespace {

std::atomic<AlertManager*> g_instance{nullptr};
std::mutex g_instance_lock;

bool isSignUpSeverity(int32_t severity) {
    switch (severity) {
        case 1:
        case 2:
        case 4:
        case 6:
        case 8:
        case 10:
            return true;
        default:
            return false;
    }
}

}  // namespace

AlertManager* AlertManager::getInstance() {
    AlertManager* instance = g_instance.load(std::memory_order_acquire);
    if (instance != nullptr) return instance;
    std::lock_guard<std::mutex> guard(g_instance_lock);
    instance = g_instance.load(std::memory_order_relaxed);
    if (instance == nullptr) {
        instance = new AlertManager();
        g_instance.store(instance, std::memory_order_release);
    }
    return instance;
}

void AlertManager::deleteInstance() {
    std::lock_guard<std::mutex> guard(g_instance_lock);
    delete g_instance.exchange(nullptr);
}

AlertManager::AlertManager() = default;
AlertManager::~AlertManager() = default;

void AlertManager::addAlert(const std::shared_ptr<VembaAlert>& alert) {
    if (!alert) return;
    pr::scoped_lock guard(lock_);
    if (alert->kind() == 1) alerts_.erase(1);
    // A multimap inserts after the equal keys already there.
    alerts_.emplace(alert->kind(), alert);
}

void AlertManager::removeAlerts(int32_t kind) {
    pr::scoped_lock guard(lock_);
    alerts_.erase(kind);
}

void AlertManager::removeServerValidationAndRegistration() {
    pr::scoped_lock guard(lock_);
    auto it = alerts_.lower_bound(kServerAlertKind);
    while (it != alerts_.end()) {
        const VembaAlert& alert = *it->second;
        if (it->first == kServerAlertKind && isSignUpSeverity(alert.severity())) {
            ZK_LOG_TRACE(jingle, "Removed VembaAlert: %d \"%s\" \"%s\"", alert.severity(),
                         alert.title().c_str(), alert.message().c_str());
            it = alerts_.erase(it);
        } else {
            ++it;
        }
    }
}

int AlertManager::fill(int requestType, AlertList* alerts) {
    if (alerts == nullptr) return 0;
    pr::scoped_lock guard(lock_);
    ZK_LOG_TRACE(jingle, "AlertManager::fill(request type = %d)", requestType);
    int count = 0;
    for (const auto& [kind, alert] : alerts_) {
        if (requestType != 0 && alert->displayed()) continue;
        ZK_LOG_TRACE(jingle, "alert %s added", alert->title().c_str());
        OperationalAlert* out = alerts->Add();
        out->set_alert_number(kind);
        out->set_text_2(alert->message());
        // The record's field is an enumeration: a severity it does not list
        // would be an invalid value on the wire, so it goes out as 0.
        if (OperationalAlert::Type_IsValid(alert->severity())) {
            out->set_alert_type(static_cast<OperationalAlert::Type>(alert->severity()));
        } else {
            out->set_alert_type(OperationalAlert::ALERT_TYPE_0);
        }
        out->set_text_4(alert->title());
        ++count;
    }
    return count;
}

int AlertManager::markAsDisplayed(const AlertList* alerts) {
    if (alerts == nullptr) return 0;
    pr::scoped_lock guard(lock_);
    ZK_LOG_TRACE(jingle, "AlertManager::markAsDisplayed()");
    for (const OperationalAlert& entry : *alerts) {
        ZK_LOG_TRACE(jingle, "alert to mark: type = %d title=%s", entry.alert_number(),
                     entry.text_4().c_str());
        for (auto& [kind, alert] : alerts_) {
            // The first one not yet shown: an entry per shown alert marks
            // each of two alerts of equal severity, not the first one twice.
            if (!alert->displayed() && alert->severity() == entry.alert_type()) {
                alert->setDisplayed(true);
                break;
            }
        }
    }
    return 0;
}

void AlertManager::dump() {
    pr::scoped_lock guard(lock_);
    for (const auto& [kind, alert] : alerts_) {
        ZK_LOG_TRACE(jingle, "VembaAlert: %d \"%s\" \"%s\"", alert->severity(),
                     alert->title().c_str(), alert->message().c_str());
    }
}

size_t AlertManager::size() {
    pr::scoped_lock guard(lock_);
    return alerts_.size();
}

}  // namespace zindrok::xmpp
