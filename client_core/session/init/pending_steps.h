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
namespace zindrok::animation {
class AnimationManager;
}
namespace zindrok::callstore {
class CallStore;
class UnreadMissedCallNumber;
}  // namespace zindrok::callstore

namespace zindrok::init::pending {

// vemba::vemba_push_service::initialize(service, server, port) / shutdown()
void pushServiceInitialize(const std::shared_ptr<network::network_service>& service,
                           const std::string& server, int port);
void pushServiceShutdown();

}  // namespace zindrok::init::pending
