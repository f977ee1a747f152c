// Contact filtering: the address book goes to the service in compressed
// chunks of at most 200 contacts, one IQ per chunk (15000 ms time-out), all
// chunks of a pass under one session id; and the address-book sync request
// that asks for the stored address book page by page.
// Runs on the processor thread "WorkingThread"; the pass state is locked
// because the address-book loader fills it from its own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/session/xmpp/task_base/vemba_xmpp_task.h"
#include "client_core/session/xmpp/tasks/request_common.h"
#include "stack/xmpp/stanza_task.h"

namespace zindrok::xmpp {

class ProcessorImpl;

struct FilterPhoneNumber {
    std::string countryCode;
    std::string subscriberNumber;
    int32_t type = 0;
};

struct FilterContact {
    std::string firstName;
    std::string lastName;
    std::vector<std::string> emails;
    std::vector<FilterPhoneNumber> phoneNumbers;
};

// Keyed by the contact's checksum text.
using FilterContactMap = std::map<std::string, FilterContact>;

// Fills a borrowed `contact_list` element.
class ContactsForFilteringAdapter {
  public:
    static constexpr size_t kChunkSize = 200;

    explicit ContactsForFilteringAdapter(stack::xml::Element* list) : list_(list) {}
    virtual ~ContactsForFilteringAdapter() = default;

    // Every contact, with its hash, e-mails and phone numbers only.
    virtual size_t addAllContacts(const FilterContactMap& contacts);
    // Up to `maximum` contacts from `cursor` on; moves the cursor.
    virtual size_t addContacts(const FilterContactMap& contacts,
                               FilterContactMap::const_iterator& cursor, size_t maximum);
    // The list compressed as `zipped_contact_list`; null when compression failed.
    std::unique_ptr<stack::xml::Element> getZippedElement() const;

  private:
    stack::xml::Element* list_;
};

// One filtering pass: the contacts, the cursor, the session id and the chunk
// counter. Thread-safe.
class ContactFilteringPass {
  public:
    struct Chunk {
        std::string sessionId;
        uint32_t number = 0;
        bool multiGroup = false;
        bool moreGroup = false;
        size_t added = 0;
    };

    static ContactFilteringPass* getInstance();

    // A new pass over `contacts`: cursor at the first, counter 0.
    void reset(FilterContactMap contacts, std::string sessionId);
    // The next chunk appended through the adapter; advances cursor and counter.
    Chunk takeChunk(ContactsForFilteringAdapter& adapter);
    // Starts the same pass over from the first contact, so that a chunk that
    // never reached the service is sent again.
    void restart();
    void setFilterStanzaId(const std::string& id);
    std::string filterStanzaId() const;

  private:
    mutable std::mutex lock_;
    FilterContactMap contacts_;
    FilterContactMap::const_iterator cursor_ = contacts_.cend();
    std::string sessionId_;
    uint32_t counter_ = 0;
    std::string stanzaId_;
};

// The filtering request around a compressed list.
std::unique_ptr<stack::xml::Element> buildContactFilteringIq(
    const ContactFilteringPass::Chunk& chunk, const StoredAccount& account,
    std::unique_ptr<stack::xml::Element> zippedList, const std::string& id);

class ContactFilteringTask : public VembaXmppTask {
  public:
    static constexpr int32_t kTimeoutMs = 15000;
    using Zipper = std::function<std::unique_ptr<stack::xml::Element>(const stack::xml::Element&,
                                                                      const stack::xml::QName&)>;

    // `pass` defaults to the process-wide one, `zipper` to the compressed element.
    ContactFilteringTask(ProcessorImpl* processor, stack::loop::TaskParent* parent,
                         ContactFilteringPass* pass = nullptr, Zipper zipper = {});

  protected:
    int processStart() override;

  private:
    ProcessorImpl* processor_;
    ContactFilteringPass* pass_;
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
