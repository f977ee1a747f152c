// What decides a call's second channel and traversal: whether each side is
// behind a symmetric NAT (unknown until this side's detection ends and the
// peer's second candidates tell), and whether this side controls the
// negotiation (unknown until both candidate texts are there).
//
// Thread: none of its own; the manager calls it on the network poll thread.
#pragma once

#include <optional>
#include <string>

namespace zindrok::network {

class traversal_roles {
  public:
    // True when `local` sorts before `remote` as unsigned bytes.
    static bool controlling_for(const std::string& local, const std::string& remote);
    // Who sends the traversal start: true this side, false the peer or nobody.
    static bool sends_traversal_start(std::optional<bool> local_symmetric,
                                      std::optional<bool> remote_symmetric,
                                      std::optional<bool> controlling);

    void decide_controlling(const std::string& local, const std::string& remote) {
        controlling_ = controlling_for(local, remote);
    }
    void set_local_symmetric(bool symmetric) { local_symmetric_ = symmetric; }
    // This side's flag in its second candidates: 'Y', 'N', or 'U' unknown.
    char local_flag() const;
    // The peer's flag; anything but 'Y' or 'N' leaves it as it was.
    void read_remote_flag(char flag);

    // Both sides' NAT kinds are known.
    bool both_known() const { return local_symmetric_ && remote_symmetric_; }
    bool this_side_starts() const {
        return sends_traversal_start(local_symmetric_, remote_symmetric_, controlling_);
    }

    std::optional<bool> controlling() const { return controlling_; }
    std::optional<bool> local_symmetric() const { return local_symmetric_; }
    std::optional<bool> remote_symmetric() const { return remote_symmetric_; }

  private:
    std::optional<bool> controlling_;
    std::optional<bool> local_symmetric_;
    std::optional<bool> remote_symmetric_;
};

}  // namespace zindrok::network
