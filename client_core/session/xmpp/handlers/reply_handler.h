// Base of the long-lived handlers of the service's account replies, and the
// environment they act on. A handler sits on the XMPP client at level 4 and
// is offered every stanza no earlier handler took; it takes a reply by its
// child element in the service namespace, never by stanza id.
//
// The environment gathers what the replies change outside the handler (the
// account store, the contact list, the media engine's queue, the message bus)
// so that the owner wires the real services and tests wire recorders.
//
// Thread: the processor thread "WorkingThread".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client_core/common/messaging/message.h"
#include "client_core/session/call_store/call_record.h"
#include "client_core/session/xmpp/handlers/alert_manager.h"
#include "client_core/session/xmpp/handlers/service_reply.h"
#include "client_core/session/xmpp/task_base/vemba_xmpp_task.h"
#include "stack/xml/element.h"
#include "stack/xmpp/jid.h"

namespace zindrok::xmpp {

// One contact of an address-book sync page.
struct SyncedContact {
    struct Phone {
        std::string countryCode;
        std::string number;
    };
    std::string firstName;
    std::string lastName;
    std::string accountId;
    std::vector<std::string> emails;
    std::vector<Phone> phones;
};

class AccountReplyEnvironment {
  public:
    // The device class of a personal computer, the desktop's.
    static constexpr int32_t kDesktopDeviceClass = 3;

    virtual ~AccountReplyEnvironment() = default;

    // Hands a message to the bus ("jingle" or "ui").
    virtual void post(const std::string& endpoint, messaging::MsgPtr message) = 0;
    // The signed-in JID (invalid while there is none).
    virtual stack::xmpp::Jid selfJid() = 0;
    virtual int32_t deviceClass() = 0;
    virtual AlertManager& alerts() = 0;

    // Account store: "registered" true (also clears the pending submission
    // and the validation code, and saves).
    virtual void setRegistered() = 0;
    virtual std::string deviceToken(int32_t* type) = 0;
    // In memory only.
    virtual void setAccountId(const std::string& id) = 0;
    virtual std::string accountId() = 0;

    // Contact manager: forget the product contacts.
    virtual void resetContacts() = 0;
    // Contact manager: the names of the address-book contact registered under
    // that account id; false when it knows none.
    virtual bool addressBookNames(const std::string& accountId, std::string* first,
                                  std::string* last) = 0;
    // Address-book sync (contact manager, account store, statistics).
    virtual void appendSyncedContacts(std::vector<SyncedContact> contacts) = 0;
    virtual void contactListReceived() = 0;  // "contact_ls_recved" statistics
    virtual void restartSyncTimeout() = 0;
    // Last page: store the sync type, commit, mark idle, cancel the time-out.
    virtual void finishAddressBookSync(int32_t syncType) = 0;
    // Call store and unread missed-call counter.
    // Address-book contact id of an account, -1 when none.
    virtual int64_t contactIdByAccountId(const std::string& accountId) = 0;
    virtual void replaceCallLog(std::vector<callstore::CallRecord> records) = 0;
    virtual void callLogResponse(bool success) = 0;
    virtual void updateUnreadMissedCalls(int32_t number, uint64_t timestamp) = 0;
    // The number set locally (no stamp from the service).
    virtual void setUnreadMissedCalls(uint32_t number) = 0;
    // Media engine: drop the queued messages of one type.
    virtual void clearQueuedMessages(int32_t type) = 0;

    // Sign-in outcomes (validation replies).
    // Account store: "UpgradeMessage" and "UpgradeAction" in one save.
    virtual void setUpgradeInfo(const std::string& message, const std::string& action) = 0;
    // Connection manager.
    virtual void onValidated(int32_t timestamp) = 0;
    virtual void onValidationFailed() = 0;
    // Processor: drop its queued messages and log out (service unavailable).
    virtual void dropQueuedAndLogout() = 0;
    virtual void startContactFilter() = 0;
    // Contact manager: show the product users (flag, contacts source).
    virtual void updateVembaUsersToUI(bool flag, int32_t source) = 0;
    // Statistics collector: one line to the server, and a time mark unless
    // `timeMark` is empty.
    virtual void reportLogin(const std::string& line, const std::string& timeMark) = 0;
};

class AccountReplyHandler : public VembaXmppTask {
  public:
    AccountReplyHandler(stack::loop::TaskParent* parent,
                        std::shared_ptr<AccountReplyEnvironment> env)
        : VembaXmppTask(parent, kHandlerLevel), env_(std::move(env)) {}

  protected:
    // Never started: a handler acts only when the client offers it a stanza.
    int processStart() override { return kBlocked; }

    // The common gate: clears the request's pending entry (its answer has
    // come whoever takes it); then findServiceReply with our JID.
    const stack::xml::Element* serviceReply(const stack::xml::Element* stanza,
                                            const stack::xml::QName& child, ReplyAddress address);
    // Keeps a call-to-action alert of the service (kind 2), logged first;
    // `unique` marks the single alert a reply carries in its own attributes.
    void addServerAlert(int32_t severity, const std::string& title, const std::string& text,
                        bool unique = false);

    AccountReplyEnvironment& env() { return *env_; }

  private:
    std::shared_ptr<AccountReplyEnvironment> env_;
};

// Reads a number the way the service's counters are written: optional sign
// and leading digits, anything after them ignored; no digits give 0 (atoi),
// and values beyond 32 bits are clamped rather than overflowing.
int32_t leadingInt(const std::string& text);

}  // namespace zindrok::xmpp
