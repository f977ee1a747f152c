// The service's answers about which contacts use it:
// - FilteredContactsHandler reads the answer to each chunk of the contact
//   filtering pass, lets the contact manager mark the recognised contacts,
//   asks the processor for the next chunk (10110) and, after the last chunk,
//   announces the complete list (10079, the user list to the user interface),
//   reports a summary to the service and starts a known premium contact's
//   call (10112).
// - FilterContactByAccountIdHandler hands the callee's device ids, or the
//   failure to find any, to the call session manager, with the id of the
//   request answered.
//
// Thread: the processor thread "WorkingThread".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "client_core/common/contacts/filtering_contacts.h"
#include "client_core/common/messaging/message.h"
#include "client_core/session/xmpp/task_base/vemba_xmpp_task.h"
#include "stack/xmpp/jid.h"

namespace zindrok::xmpp {

// Message data of the filtering summary: two leading values kept at 0 and
// never sent, then the address book's size and the service's users in it.
struct CFResultData {
    int32_t value_1 = 0;
    int32_t value_2 = 0;
    int32_t total = 0;
    int32_t vemba = 0;
};

// The filtering summary request; built on the spot, its start operation is
// called directly and nothing waits for an answer.
class SendContactFilterResultTask : public stack::xmpp::StanzaTask {
  public:
    SendContactFilterResultTask(stack::loop::TaskParent* parent, const CFResultData& data);

    // Sends the summary: kError when the send failed, else kResponse.
    int ProcessStart();
    bool sent() const { return sent_; }

    // <iq type="set" id=... to=""><stats xmlns=service><cf_summary xmlns=""
    // total=... vemba=.../></stats></iq>
    static std::unique_ptr<stack::xml::Element> buildSummaryIq(const CFResultData& data,
                                                               const std::string& id);

  protected:
    int processStart() override { return ProcessStart(); }

  private:
    CFResultData data_;
    int32_t value_ = 0;
    bool sent_ = false;
    std::string taskId_;
};

class FilteredContactsHandler : public VembaXmppTask {
  public:
    // `contacts` outlives the handler.
    FilteredContactsHandler(stack::loop::TaskParent* parent, FilteringContacts* contacts);

    // True when a filtering reply of type "result" was read.
    bool HandleStanza(const stack::xml::Element* stanza) override;
    // Always true.
    bool handleContact(const stack::xml::Element* filterAccount);

  protected:
    int processStart() override { return kBlocked; }
    virtual stack::xmpp::Jid ownJid() const;
    // Builds the summary task on the client and runs its start operation.
    virtual void sendSummary(const CFResultData& data);
    // Posts to "jingle".
    virtual void post(const messaging::MsgPtr& message);

  private:
    FilteringContacts* contacts_;
};

}  // namespace zindrok::xmpp

namespace vemba {

class FilterContactByAccountIdHandler : public zindrok::xmpp::VembaXmppTask {
  public:
    explicit FilterContactByAccountIdHandler(stack::loop::TaskParent* parent)
        : VembaXmppTask(parent, kHandlerLevel) {}

    // Always false.
    bool HandleStanza(const stack::xml::Element* stanza) override;

  protected:
    int processStart() override { return kBlocked; }
    virtual stack::xmpp::Jid ownJid() const;
};

}  // namespace vemba
