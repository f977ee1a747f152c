// The starts asked of a call's network manager: the first one begins the
// negotiation, later ones asked before its result wait with it, and each
// waiting callback is answered once.
//
// Thread: none of its own; the manager calls it on the network poll thread.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "client_core/common/network/network_manager.h"

namespace zindrok::network {

class waiting_starts {
  public:
    using callback = network_manager::negotiation_callback;

    // No start was asked yet: the next one begins the negotiation.
    bool none_asked() const { return asked_ == 0; }
    void count_asked() { ++asked_; }

    void wait(std::uint32_t start_id, callback answer) { waiting_[start_id] = std::move(answer); }
    // The waiting callbacks that are set, by start id; none wait afterwards.
    std::vector<callback> take();
    // Forgets the waiting callbacks and the starts asked.
    void clear();

  private:
    std::map<std::uint32_t, callback> waiting_;
    int asked_ = 0;
};

}  // namespace zindrok::network
