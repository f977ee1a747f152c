// One e-mail invitation: the sender and the people invited. Its id, the
// Base64 of the SHA-1 over the sender and each invitee's address and number,
// names the invitation towards the service; send() posts the list (30037) to
// the session processor and returns the id.
#pragma once

#include <string>
#include <vector>

#include "client_core/session/xmpp/tasks/invite_tasks.h"

namespace zindrok::messages {

class Invite {
  public:
    explicit Invite(std::string sender) : sender_(std::move(sender)) {}
    virtual ~Invite() = default;
    Invite(const Invite&) = delete;
    Invite& operator=(const Invite&) = delete;

    void addInvitee(const Invitee& invitee) { invitees_.push_back(invitee); }
    // The 28-character id; an empty text when the digest fails (logged).
    std::string id() const;
    // Posts 30037 with the id and the invitees' third and fourth texts to
    // "jingle"; returns the id.
    std::string send() const;

  private:
    std::string sender_;
    std::vector<Invitee> invitees_;
};

}  // namespace zindrok::messages
