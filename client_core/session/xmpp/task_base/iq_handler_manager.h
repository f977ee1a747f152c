// The long-lived handlers of the service's replies on the current XMPP
// client: fifteen tasks at stanza-handler level 4, created in one fixed order
// on every new client and destroyed when its connection closes. The manager
// is their one owner: it destroys a held set before it creates the next, and
// what it holds when it is destroyed.
//
// Each handler's body belongs to the subsystem that reads its replies; that
// subsystem installs a maker for its slot (setFactory). A slot without a
// maker is left empty, except the default handler, which is built here.
//
// Thread: the processor thread "WorkingThread" (creation, destruction and the
// handlers themselves); the makers are installed under a lock of their own.
#pragma once

#include <array>
#include <functional>

#include "client_core/session/xmpp/task_base/vemba_xmpp_task.h"
#include "stack/loop/task.h"

namespace buzz {
class XmppClient;
}

namespace zindrok::xmpp {

// Clears the pending entry of every stanza it sees and passes it on.
class VembaDefaultHandler : public VembaReplyHandler {
  public:
    using VembaReplyHandler::VembaReplyHandler;
};

class IQHandlerManager {
  public:
    // Slots in the order the engine offers stanzas to the handlers.
    enum Slot {
        kRoster,
        kFilteredContacts,
        kRegistration,
        kValidation,
        kDynamicCfg,
        kDefault,
        kCallLog,
        kTurnAlloc,
        kFilterContactByAccountId,
        kContactSearch,
        kAddressBookSync,
        kContactAddition,
        kSendValidationCode,
        kUnreadMissedCallNumber,
        kLinkingStatus,
        kSlotCount
    };
    // Makes one handler on the client at level 4 (the client is its parent).
    using Factory = std::function<stack::loop::Task*(buzz::XmppClient*)>;

    IQHandlerManager() = default;
    virtual ~IQHandlerManager();
    IQHandlerManager(const IQHandlerManager&) = delete;
    IQHandlerManager& operator=(const IQHandlerManager&) = delete;

    // Installs (or, empty, removes) the maker of one slot.
    static void setFactory(Slot slot, Factory factory);

    // Destroys the set held, then makes the handlers on `client` in slot order.
    void createHandlers(buzz::XmppClient* client);
    // Deletes every handler held; nothing when empty.
    void destroyHandlers();

    stack::loop::Task* handler(Slot slot) const { return handlers_[slot]; }
    bool empty() const;

  private:
    std::array<stack::loop::Task*, kSlotCount> handlers_{};
};

}  // namespace zindrok::xmpp
