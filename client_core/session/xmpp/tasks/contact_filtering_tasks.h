// Contact filtering: the address book goes to the service in compressed
// chunks of at most 200 contacts, one IQ per chunk (15000 ms time-out), all
// chunks of a pass under one session id; and the address-book sync request
// that asks for the stored address book page by page.
// Runs on the processor thread "WorkingThread"; the pass itself (cursor,
// request id, batch sequence) is the contact manager's, under its lock,
// because the address-book loader replaces the book from its own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client_core/common/contacts/contact_adapter.h"
#include "client_core/session/xmpp/task_base/vemba_xmpp_task.h"
#include "client_core/session/xmpp/tasks/request_common.h"
#include "stack/xmpp/stanza_task.h"

namespace zindrok::xmpp {

class ProcessorImpl;

// Writes contacts of the manager's book into a borrowed `contact_list`
// element; the manager hands it the book and its filtering cursor.
class ContactsForFilteringAdapter : public contacts::ContactAdapterInterface {
  public:
    explicit ContactsForFilteringAdapter(stack::xml::Element* list) : list_(list) {}

    // Every contact, with its hash, e-mails and phone numbers only.
    size_t addAllContacts(const contacts::ContactMap& contacts);
    // Up to `maximum` contacts from `cursor` on, in full; moves the cursor.
    size_t adaptRange(contacts::ContactMap& contacts, contacts::ContactMap::iterator& cursor,
                      size_t maximum) override;
    // The list compressed as `zipped_contact_list`; null when compression failed.
    std::unique_ptr<stack::xml::Element> getZippedElement() const;

  private:
    stack::xml::Element* list_;
};

// Where one filtering request stands in its pass.
struct ContactFilteringChunk {
    std::string sessionId;
    uint32_t number = 0;
    bool multiGroup = false;
    bool moreGroup = false;
};

// The filtering request around a compressed list.
std::unique_ptr<stack::xml::Element> buildContactFilteringIq(
    const ContactFilteringChunk& chunk, const StoredAccount& account,
    std::unique_ptr<stack::xml::Element> zippedList, const std::string& id);

class ContactFilteringTask : public VembaXmppTask {
  public:
    static constexpr int32_t kTimeoutMs = 15000;
    using Zipper = std::function<std::unique_ptr<stack::xml::Element>(const stack::xml::Element&,
                                                                      const stack::xml::QName&)>;

    // Takes its batch from the contact manager; `zipper` defaults to the
    // compressed element.
    ContactFilteringTask(ProcessorImpl* processor, stack::loop::TaskParent* parent,
                         Zipper zipper = {});

  protected:
    int processStart() override;

  private:
    ProcessorImpl* processor_;
    Zipper zipper_;
    std::string taskId_ = makeTaskId();
};

struct AddressBookSyncData {
    int64_t sequence = 0;
    std::string offset;
    std::string accountId;
    std::string requestId;

    AddressBookSyncData(int64_t sequence, uint32_t offset, uint32_t accountId, uint32_t requestId);
};

std::unique_ptr<stack::xml::Element> buildAddressBookSyncIq(const AddressBookSyncData& data,
                                                            const std::string& id);

class AddressBookSyncTask : public stack::xmpp::StanzaTask {
  public:
    AddressBookSyncTask(ProcessorImpl* processor, stack::loop::TaskParent* parent,
                        const AddressBookSyncData& data);

  protected:
    int processStart() override;

  private:
    ProcessorImpl* processor_;
    AddressBookSyncData data_;
    std::string taskId_ = makeTaskId();
};

}  // namespace zindrok::xmpp
