// The states that carry a user from the registration form to a registered,
// validated account, and the personal-data screen of a signed-in user. The
// road: the form (30043 to the service), then, by the service's answers, the
// validation-required or code-required state; the account verification that
// has a code sent (waits 10 s for the outcome); the code entry that submits
// the code (waits 15 s for the reply); and, for a signed-in user who asks
// for a code (30083), the linking of accounts through the linking status.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client_core/session/media_engine/state_wait_timer.h"
#include "client_core/session/media_engine/ui_call_receivable_state.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace zindrok::xmpp {

// The account's form fields from the user-info store: names and e-mail (left
// out when empty unless `namesAlways`), own number and country, the address-
// book permissions (cloud storage only with `cloudStorage`), the
// registration mode and the country table.
void fillAccountForm(RegisterUserPayload* payload, bool namesAlways, bool cloudStorage);
// One entry per row of the country table, in table order: name, dial code
// and country id.
void addCountryRows(google::protobuf::RepeatedPtrField<CountryCode>* rows);
// 30084: the number formatted for its dial code (35087 to "ui").
void postFormattedPhone(const messaging::MsgPtr& message);

// The form's notice (text_7 of its 35031) when it comes back because the
// server refused the account's credentials.
inline constexpr const char* kSignedOutNotice = "signed_out";

// The registration form. Posts 35031; a submission (30043) arms a delayed
// 10115 in the engine's own queue, which the registration reply removes.
class UIRegisterUserState : public UICallReceivableState {
  public:
    static constexpr int64_t kRegisterTimeoutMs = 15000;
    UIRegisterUserState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
};

// The account's personal data. Posts 35027.
class UISetPersonalInfoState : public UICallReceivableState {
  public:
    UISetPersonalInfoState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
};

// The number must be validated (35051 was posted by its creator); 30063 or
// 30027 go back to the state that created it.
class UIRegistrationRequiredState : public UIState {
  public:
    explicit UIRegistrationRequiredState(UIStatePtr previous);
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override {}

  private:
    const UIStatePtr previous_;
};

// A validation code is required. Posts 35097 each time it becomes current.
class UIRegistrationCodeRequiredState : public UIState {
  public:
    UIRegistrationCodeRequiredState(UIStatePtr previous, int32_t requiredNumber);
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
    int32_t requiredNumber() const { return requiredNumber_; }

  private:
    const UIStatePtr previous_;  // kept alive only
    const int32_t requiredNumber_;
};

// Shows the number to verify; on 30098 waits 10 s for the outcome of the
// send-code request (10101; -2 is its own time-out). Posts 35051.
class UIRegistrationCodeRequiredAccountVerificationState : public UIState {
  public:
    static constexpr int64_t kWaitMs = 10000;
    UIRegistrationCodeRequiredAccountVerificationState(UIStatePtr previous, bool linkAccounts);
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;

  private:
    UIStatePtr leave(UIStatePtr next);

    const UIStatePtr previous_;
    const bool linkAccounts_;
    StateWaitTimer timer_;
};

// The code entry, first time or again (re-input): submits the code and waits
// 15 s for the registration reply. Posts 35098/35099, or 35109/35110 while
// waiting.
class UIRegistrationCodeEntryState : public UIState {
  public:
    static constexpr int64_t kWaitMs = 15000;
    UIRegistrationCodeEntryState(int32_t id, bool linkAccounts);
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
    bool reinput() const;

  private:
    UIStatePtr leave(UIStatePtr next);
    void backToEntry();

    const bool linkAccounts_;
    int32_t waitingForResult_ = 0;
    StateWaitTimer timer_;
};

class UIRegistrationCodeInputState : public UIRegistrationCodeEntryState {
  public:
    explicit UIRegistrationCodeInputState(bool linkAccounts);
};

class UIRegistrationCodeReinputState : public UIRegistrationCodeEntryState {
  public:
    explicit UIRegistrationCodeReinputState(bool linkAccounts);
};

// A signed-in user asked for a code (30083): asks the linking status of the
// number, then finishes, re-registers with the stored code, or asks whether
// another registered device exists.
class UIRegisterUserLinkAccountsState : public UIState {
  public:
    static constexpr int64_t kWaitMs = 15000;
    static constexpr int32_t kAskService = 0;
    static constexpr int32_t kAskOtherDevice = 1;
    static constexpr int32_t kRegistering = 2;
    static constexpr int32_t kVerifyWithOtherDevice = 3;

    UIRegisterUserLinkAccountsState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
    int32_t phase() const { return phase_; }

  private:
    UIStatePtr decide(int32_t type, const messaging::MsgPtr& message);

    int32_t phase_ = kAskService;
    bool otherDevice_ = false;
    StateWaitTimer timer_;
};

}  // namespace zindrok::xmpp
