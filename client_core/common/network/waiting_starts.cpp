#include "client_core/common/network/waiting_starts.h"

#include <utility>

namespace zindrok::network {

std::vector<waiting_starts::callback> waiting_starts::take() {
    std::vector<callback> taken;
    for (auto& entry : std::exchange(waiting_, {})) {
        if (entry.second) taken.push_back(std::move(entry.second));
    }
    return taken;
}

void waiting_starts::clear() {
    waiting_.clear();
    asked_ = 0;
}

}  // namespace zindrok::network
