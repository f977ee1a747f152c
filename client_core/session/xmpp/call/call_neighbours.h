// Services of neighbouring subsystems that the call session manager calls and
// that are not built yet: the per-call network manager. The sound effects are
// the real SoundEffManager.
// Only what the manager uses is declared here; the subsystems that own these
// classes define them, and until they exist the tests link stand-ins
// (tests/standins/call_standins.*).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client_core/session/sound_eff/sound_eff_manager.h"

namespace zindrok::network {

// Gathers a call's local candidates and negotiates its media channel. Every
// public operation runs on the network poll thread; its callbacks run there.
class network_manager {
  public:
    // Called once with the local candidate description, "" on failure.
    using candidates_callback = std::function<void(const std::string& candidates)>;

    // The product's one factory: a manager for the relay of the current call.
    static std::shared_ptr<network_manager> create(const std::string& relay_server,
                                                   const std::string& relay_credential);

    virtual ~network_manager() = default;
    virtual void get_local_p2p_candidates(candidates_callback callback, bool use_udp) = 0;
    // Blocks the calling thread until the network thread has closed the manager.
    virtual void close() = 0;
};

}  // namespace zindrok::network

