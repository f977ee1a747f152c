// Steps of the session start-up and shut-down that belong to subsystems not
// built yet. Each function stands for the call named beside it; the product
// links none of them yet, the sequence tests link stand-ins
// (tests/init_standins). The issue that builds a subsystem replaces the call
// of its function in session_init.cpp with the real call, deletes the
// declaration here and deletes the stand-in.
//
// The singletons' locks and instances need no step: the sequence makes and
// destroys them through zindrok::Singleton<T>, and each real class implements
// getInstance() with Singleton<T>::getInstance().
#pragma once

#include <memory>
#include <string>

namespace zindrok::network {
class network_service;
}
namespace zindrok::contacts {
class ContactManager;
}
namespace zindrok::xmpp {
class AlertManager;
class MediaEngineManager;
class XmppConnectionManager;
}  // namespace zindrok::xmpp
namespace zindrok::animation {
class AnimationManager;
}
namespace zindrok::callstore {
class CallStore;
class UnreadMissedCallNumber;
}  // namespace zindrok::callstore

namespace zindrok::init::pending {

// xmpp::MediaEngineManager::getInstance(): creates the manager, its XMPP
// session processor (registered under "jingle") and media engine.
void mediaEngineManagerGetInstance();
// xmpp::MediaEngineManager::getInstance()->startProcessor() / stopProcessor()
bool mediaEngineManagerStartProcessor();
void mediaEngineManagerStopProcessor();

}  // namespace zindrok::init::pending
