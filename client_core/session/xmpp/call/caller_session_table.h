// The caller sessions of an outgoing call, one per callee device, by the
// device's full JID.
//
// Thread: the owner's (the call-session manager's processor thread).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vemba {

class vemba_caller_session;

class caller_session_table {
  public:
    using sessions = std::map<std::string, std::shared_ptr<vemba_caller_session>>;

    std::shared_ptr<vemba_caller_session> find(const std::string& address) const;
    bool contains(const std::string& address) const { return sessions_.count(address) != 0; }
    void add(const std::string& address, std::shared_ptr<vemba_caller_session> session);
    // Drops `session` from the table and resets it.
    void remove(const std::shared_ptr<vemba_caller_session>& session);
    // Empties the table first, then resets every session it held.
    void reset_all();
    // A copy: a session's event may change the table.
    std::vector<std::shared_ptr<vemba_caller_session>> legs() const;
    // Every leg but `session` ends; `with_accept` when `session` was accepted.
    void end_others(const std::shared_ptr<vemba_caller_session>& session, bool with_accept) const;

    // The first leg by address; null when empty.
    std::shared_ptr<vemba_caller_session> first() const;
    size_t size() const { return sessions_.size(); }
    bool empty() const { return sessions_.empty(); }
    const sessions& entries() const { return sessions_; }

  private:
    sessions sessions_;
};

}  // namespace vemba
