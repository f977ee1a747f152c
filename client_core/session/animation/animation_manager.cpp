#include "client_core/session/animation/animation_manager.h"

#include <memory>

#include "client_base/log/vemba_log.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/media/dynamic_cfg/DynamicCfg.h"
#include "client_core/session/host/session_host.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace zindrok::animation {
namespace {

constexpr int32_t kAnimationControlType = 10113;
constexpr int32_t kInCallAlertType = 10104;
constexpr const char* kUpgradeText = "Callee needs to upgrade";

messaging::MsgPtr animationMessage(bool on) {
    auto message = std::make_shared<xmpp::CatalogueMessage<kAnimationControlType>>(0);
    message->mutable_payload()->set_animation_flag(on);
    return message;
}

messaging::MsgPtr warningMessage(bool hide) {
    auto message = std::make_shared<xmpp::CatalogueMessage<kInCallAlertType>>(0);
    xmpp::InCallAlertPayload* payload = message->mutable_payload();
    payload->set_hide(hide ? 1 : 0);
    if (!hide) payload->set_text(kUpgradeText);
    payload->set_type(xmpp::InCallAlertPayload::IN_CALL_ALERT_UPGRADE_WARNING);
    return message;
}

std::shared_ptr<messaging::MessageJingleThread> mediaEngine() {
    session::EngineHost* host = session::engineHost();
    return host != nullptr ? host->engineThread() : nullptr;
}

}  // namespace

AnimationManager* AnimationManager::getInstance() { return Singleton::getInstance(); }

void AnimationManager::handleRequest() {
    std::string value;
    init::DynamicCfg* config = init::DynamicCfg::get_instance();
    if (config == nullptr || !config->get_cfg_attr(kFeatureKey, value)) {
        ZK_LOG_WARN(jingle, "AnimationManager feature not enabled");
        return;
    }
    if (value == "available") {
        startAnimation();
    } else if (value == "callee_upgrade") {
        startWarning();
    } else {
        ZK_LOG_WARN(jingle, "AnimationManager %s:%s", kFeatureKey, value.c_str());
    }
}

bool AnimationManager::isFeatureAvailable(const std::string& key) {
    if (key.empty()) return false;
    init::DynamicCfg* config = init::DynamicCfg::get_instance();
    std::string value;
    return config != nullptr && config->get_cfg_attr(key, value) && value == "available";
}

bool AnimationManager::isActive() {
    pr::scoped_lock guard(lock_);
    return effect_ != kIdle;
}

void AnimationManager::startAnimation() {
    pr::scoped_lock guard(lock_);
    if (effect_ != kIdle) return;
    ZK_LOG_TRACE(jingle, "Start animation");
    start(kAnimating, kAnimationMs);
}

void AnimationManager::startWarning() {
    pr::scoped_lock guard(lock_);
    if (effect_ != kIdle) return;
    ZK_LOG_TRACE(jingle, "start warning");
    start(kWarningShown, kWarningMs);
}

void AnimationManager::onAnimationCompleted() {
    pr::scoped_lock guard(lock_);
    if (effect_ != kAnimating) return;
    ZK_LOG_TRACE(jingle, "stop animation");
    end(kAnimating);
}

void AnimationManager::onDismissWarning() {
    pr::scoped_lock guard(lock_);
    if (effect_ != kWarningShown) return;
    ZK_LOG_TRACE(jingle, "stop warning");
    end(kWarningShown);
}

void AnimationManager::stopAll() {
    onAnimationCompleted();
    onDismissWarning();
}

void AnimationManager::start(int32_t effect, uint64_t delayMs) {
    // Without the engine no timer could end the effect: it is not started.
    std::shared_ptr<messaging::MessageJingleThread> engine = mediaEngine();
    if (!engine) {
        ZK_LOG_WARN(jingle, "AnimationManager: no media engine, effect %d not started", effect);
        return;
    }
    messaging::postMessage("jingle",
                           effect == kAnimating ? animationMessage(true) : warningMessage(false));
    const uint64_t generation = ++generation_;
    // The manager may be gone at shut-down before a late timer runs.
    timerId_ = engine->startTimer(delayMs, [generation, effect] {
        if (AnimationManager* manager = peekInstance()) manager->expire(generation, effect);
    });
    effect_ = effect;
}

void AnimationManager::end(int32_t effect) {
    messaging::postMessage("jingle",
                           effect == kAnimating ? animationMessage(false) : warningMessage(true));
    if (std::shared_ptr<messaging::MessageJingleThread> engine = mediaEngine())
        engine->cancelTimer(timerId_);
    effect_ = kIdle;
}

void AnimationManager::expire(uint64_t generation, int32_t effect) {
    pr::scoped_lock guard(lock_);  // re-entered by the end below
    if (generation != generation_ || effect_ != effect) return;
    if (effect == kAnimating) {
        onAnimationCompleted();
    } else {
        onDismissWarning();
    }
}

}  // namespace zindrok::animation
