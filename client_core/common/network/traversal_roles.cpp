#include "client_core/common/network/traversal_roles.h"

namespace zindrok::network {

bool traversal_roles::controlling_for(const std::string& local, const std::string& remote) {
    // std::string compares through char_traits<char>, which orders as unsigned bytes.
    return local.compare(remote) < 0;
}

bool traversal_roles::sends_traversal_start(std::optional<bool> local_symmetric,
                                            std::optional<bool> remote_symmetric,
                                            std::optional<bool> controlling) {
    if (!local_symmetric || !remote_symmetric) return false;
    if (*remote_symmetric) return false;
    return *local_symmetric || controlling.value_or(false);
}

char traversal_roles::local_flag() const {
    if (!local_symmetric_) return 'U';
    return *local_symmetric_ ? 'Y' : 'N';
}

void traversal_roles::read_remote_flag(char flag) {
    if (flag == 'Y') remote_symmetric_ = true;
    if (flag == 'N') remote_symmetric_ = false;
}

}  // namespace zindrok::network
