// The search-and-add screens: the choice between a search by e-mail address
// and by phone number, the two forms, and the found account, which the user
// adds to the contacts. The search request itself (30093) goes from the user
// interface to the session processor; these states only follow its answer
// (10119 found, 10120 the user's own account, 10121 nobody), and a search that
// finds nobody leads to an invitation already filled in.
#pragma once

#include "client_core/session/media_engine/ui_call_receivable_state.h"

namespace zindrok::xmpp {

// The choice of search (35094).
class UIContactSearchMainState : public UICallReceivableState {
  public:
    UIContactSearchMainState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
};

// The e-mail form (35104).
class UIContactSearchByEmailState : public UICallReceivableState {
  public:
    UIContactSearchByEmailState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
};

// The phone-number form with the country list and the user's own country
// (35105).
class UIContactSearchByPhoneNumberState : public UICallReceivableState {
  public:
    UIContactSearchByPhoneNumberState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
};

// The account an e-mail search found (35106); its trigger message is the
// 10119 that created it.
class UIContactSearchEmailResultState : public UICallReceivableState {
  public:
    UIContactSearchEmailResultState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
};

// The account a phone-number search found (35107); its trigger message is the
// 10119 that created it.
class UIContactSearchPhoneNumberResultState : public UICallReceivableState {
  public:
    UIContactSearchPhoneNumberResultState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
};

}  // namespace zindrok::xmpp
