// The invitation screens: the main screen with the device's invite options,
// the e-mail road (choose invitees, then the composed invitation), the SMS
// road (choose numbers, then the instruction) and the invitation of one
// contact picked on the contacts screen. The states prepare what the user
// interface shows; the session processor delivers the invitations.
#pragma once

#include "client_core/session/media_engine/invitee_adapters.h"
#include "client_core/session/media_engine/ui_call_receivable_state.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace zindrok::xmpp {

// Who opened a composer or an SMS instruction: the road back depends on it.
namespace invite_origin {
inline constexpr int32_t kSelection = 0;
inline constexpr int32_t kInviteContact = 38;
inline constexpr int32_t kSearchByPhoneNumber = 41;
inline constexpr int32_t kSearchByEmail = 42;
}  // namespace invite_origin

// The invitation main screen (35039).
class UIInviteMainState : public UICallReceivableState {
  public:
    UIInviteMainState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
};

// The e-mail invitees (35041). The list is read from the address book once
// and shared with the composer it opens, which marks the chosen entries.
class UIInviteEmailSelectionState : public UICallReceivableState {
  public:
    explicit UIInviteEmailSelectionState(contacts::SelectableContactListPtr invitees);
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
    void fillContactPayload_(InviteEmailSelectionPayload* payload) const;

  private:
    contacts::SelectableContactListPtr invitees_;
};

// The composed e-mail invitation (35057); its trigger message is the 30061
// request, whose text_3 holds the invitation id.
class UIInviteEmailComposerState : public UICallReceivableState {
  public:
    UIInviteEmailComposerState(contacts::SelectableContactListPtr invitees, int32_t origin);
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
    int32_t origin() const { return origin_; }

  private:
    contacts::SelectableContactListPtr invitees_;
    const int32_t origin_;
};

// The SMS invitees (35059), read from the address book at every broadcast.
class UIInviteSMSSelectionState : public UICallReceivableState {
  public:
    UIInviteSMSSelectionState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
};

// The SMS invitation ready to be sent (35061); its trigger message is the
// 30067 request.
class UIInviteSMSInstructionState : public UICallReceivableState {
  public:
    explicit UIInviteSMSInstructionState(int32_t origin);
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
    int32_t origin() const { return origin_; }

  private:
    const int32_t origin_;
};

// One picked contact with one entry per e-mail address and phone number
// (35091), built once from the address book.
class UIInviteContactState : public UICallReceivableState {
  public:
    explicit UIInviteContactState(const Contact& picked);
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
    const contacts::SelectableContactList& invitees() const { return *invitees_; }

  private:
    contacts::SelectableContactListPtr invitees_;
};

// 30049 from a signed-in screen: the contact search when the address book is
// synchronised with the service (sync type 1), else the invitations.
UIStatePtr inviteOrSearchState(const messaging::MsgPtr& message);
// 30090 from the main screens: the invitation of the request's first contact;
// without one the state stays (WARN line) and null is returned.
UIStatePtr inviteContactState(const messaging::MsgPtr& message);

}  // namespace zindrok::xmpp
