// Steps of the common start-up and shut-down that belong to subsystems not
// built yet. Each function stands for the call named beside it; the product
// links none of them yet, the sequence tests link stand-ins
// (tests/init_standins). The issue that builds a subsystem replaces the call
// of its function in common_init.cpp with the real call, deletes the
// declaration here and deletes the stand-in.
//
// Singletons of those subsystems (pipeline::VideoDelayCalc) need no step
// here: the sequence makes their lock and destroys them through
// zindrok::Singleton<T>, and the real class implements getInstance() with
// Singleton<T>::getInstance().
#pragma once

namespace zindrok::pipeline {
class VideoDelayCalc;
}

namespace zindrok::init::pending {

// zindrok::init::DynamicCfg::init() / DynamicCfg::shutdown()
void dynamicCfgInit();
void dynamicCfgShutdown();

}  // namespace zindrok::init::pending
