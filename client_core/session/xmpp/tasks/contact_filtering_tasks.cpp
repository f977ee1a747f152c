#include "client_core/session/xmpp/tasks/contact_filtering_tasks.h"

#include "client_base/log/vemba_log.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "client_core/session/xmpp/tasks/zipped_xml_element.h"
#include "client_core/session/xmpp/vocabulary/vocabulary.h"

namespace zindrok::xmpp {

namespace {
using stack::xml::Element;
namespace v = vocab;

Element* addContact(Element* list, const std::string& key, const FilterContact& contact,
                    bool full) {
    Element* element = list->AddElement(v::kPlainContact);
    if (full) {
        element->SetAttr(v::kAttrFirstName, contact.firstName);
        element->SetAttr(v::kAttrLastName, contact.lastName);
    }
    element->SetAttr(v::kAttrHash, key);
    for (const std::string& email : contact.emails) {
        element->AddElement(v::kPlainEmail)->SetBodyText(email);
    }
    for (const FilterPhoneNumber& number : contact.phoneNumbers) {
        Element* phone = element->AddElement(v::kPlainPhoneNumber);
        phone->SetAttr(v::kAttrCountryCode, number.countryCode);
        phone->SetAttr(v::kAttrSubscriberNumber, number.subscriberNumber);
        if (full) phone->SetAttr(v::kAttrType, std::to_string(number.type));
    }
    return element;
}
}  // namespace

size_t ContactsForFilteringAdapter::addAllContacts(const FilterContactMap& contacts) {
    for (const auto& [key, contact] : contacts) addContact(list_, key, contact, false);
    return contacts.size();
}

size_t ContactsForFilteringAdapter::addContacts(const FilterContactMap& contacts,
                                                FilterContactMap::const_iterator& cursor,
                                                size_t maximum) {
    size_t added = 0;
    while (added < maximum && cursor != contacts.end()) {
        addContact(list_, cursor->first, cursor->second, true);
        ++cursor;
        ++added;
    }
    return added;
}

std::unique_ptr<Element> ContactsForFilteringAdapter::getZippedElement() const {
    ZK_LOG_TRACE(jingle, "Contact Filtering Query Stanza (unzipped) %s", list_->Str().c_str());
    return makeZippedXmlElement(*list_, v::kServiceZippedContactList);
}

ContactFilteringPass* ContactFilteringPass::getInstance() {
    static ContactFilteringPass pass;
    return &pass;
}

void ContactFilteringPass::reset(FilterContactMap contacts, std::string sessionId) {
    std::lock_guard<std::mutex> guard(lock_);
    contacts_ = std::move(contacts);
    cursor_ = contacts_.cbegin();
    sessionId_ = std::move(sessionId);
    counter_ = 0;
    stanzaId_.clear();
}

ContactFilteringPass::Chunk ContactFilteringPass::takeChunk(ContactsForFilteringAdapter& adapter) {
    std::lock_guard<std::mutex> guard(lock_);
    Chunk chunk;
    chunk.number = counter_++;
    chunk.sessionId = sessionId_;
    chunk.multiGroup = contacts_.size() > ContactsForFilteringAdapter::kChunkSize;
    chunk.added = adapter.addContacts(contacts_, cursor_, ContactsForFilteringAdapter::kChunkSize);
    chunk.moreGroup = cursor_ != contacts_.cend();
    return chunk;
}

void ContactFilteringPass::restart() {
    std::lock_guard<std::mutex> guard(lock_);
    cursor_ = contacts_.cbegin();
    counter_ = 0;
}

void ContactFilteringPass::setFilterStanzaId(const std::string& id) {
    std::lock_guard<std::mutex> guard(lock_);
    stanzaId_ = id;
}

std::string ContactFilteringPass::filterStanzaId() const {
    std::lock_guard<std::mutex> guard(lock_);
    return stanzaId_;
}

std::unique_ptr<Element> buildContactFilteringIq(const ContactFilteringPass::Chunk& chunk,
                                                 const StoredAccount& account,
                                                 std::unique_ptr<Element> zippedList,
                                                 const std::string& id) {
    auto iq = makeRequestIq("set", id);
    Element* filter = iq->AddElement(v::kServiceFilterAccount, true);
    filter->SetAttr(v::kAttrSessionId, chunk.sessionId);
    filter->SetAttr(v::kAttrChunkSeqNumber, std::to_string(chunk.number));
    filter->SetAttr(v::kAttrMultiGroup, chunk.multiGroup ? "1" : "0");
    filter->SetAttr(v::kAttrMoreGroup, chunk.moreGroup ? "1" : "0");
    filter->SetAttr(v::kAttrCountryId, account.countryId);
    filter->SetAttr(v::kAttrSubscriberNumber, account.phoneNumber);
    filter->SetAttr(v::kAttrEmail, account.email);
    filter->AddElement(v::kServiceIsocc, true)->SetAttr(v::kAttrCountry, account.isoCountryCode);
    if (zippedList) filter->AddElement(std::move(zippedList));
    return iq;
}

ContactFilteringTask::ContactFilteringTask(ProcessorImpl* processor,
                                           stack::loop::TaskParent* parent,
                                           ContactFilteringPass* pass, Zipper zipper)
    : VembaXmppTask(parent, kRequestLevel),
      processor_(processor),
      pass_(pass != nullptr ? pass : ContactFilteringPass::getInstance()),
      zipper_(zipper ? std::move(zipper) : Zipper(&makeZippedXmlElement)) {}

int ContactFilteringTask::processStart() {
    if (auto stats = stats_collector::get_instance()) {
        stats->log_time("time_to_tryToFilterMoreContancts", "");
    }
    Element list(v::kPlainContactList);
    ContactsForFilteringAdapter adapter(&list);
    ContactFilteringPass::Chunk chunk = pass_->takeChunk(adapter);
    ZK_LOG_TRACE(jingle, "Contact Filtering Query Stanza (unzipped) %s", list.Str().c_str());
    std::unique_ptr<Element> zipped = zipper_(list, v::kServiceZippedContactList);
    if (!zipped) {
        // An empty list would tell the service this chunk had no contacts.
        ZK_LOG_ERROR(jingle,
                     "%s: the contact list of chunk %u could not be compressed; "
                     "nothing sent, the pass starts over",
                     "zindrok::xmpp::ContactFilteringTask::ProcessStart", chunk.number);
        pass_->restart();
        return kError;
    }
    auto iq = buildContactFilteringIq(chunk, StoredAccount::fromUserInfo(), std::move(zipped),
                                      makeStanzaId(taskId_, ""));
    std::string id;
    if (SendStanzaWithTimeout(iq.get(), kTimeoutMs, "", true, &id) != 0) {
        // The cursor already moved past this chunk: go back so no contact is lost.
        ZK_LOG_WARN(jingle, "%s: sending chunk %u failed; the pass starts over",
                    "zindrok::xmpp::ContactFilteringTask::ProcessStart", chunk.number);
        pass_->restart();
        return kError;
    }
    pass_->setFilterStanzaId(id);
    return kResponse;
}

AddressBookSyncData::AddressBookSyncData(int64_t sequence, uint32_t offset, uint32_t accountId,
                                         uint32_t requestId)
    : sequence(sequence),
      offset(std::to_string(offset)),
      accountId(std::to_string(accountId)),
      requestId(std::to_string(requestId)) {}

std::unique_ptr<Element> buildAddressBookSyncIq(const AddressBookSyncData& data,
                                                const std::string& id) {
    auto iq = makeRequestIq("get", id);
    Element* sync = iq->AddElement(v::kServiceAddressBookSync, true);
    sync->SetAttr(v::kAttrType, "request");
    sync->SetAttr(v::kAttrOffset, data.offset);
    sync->SetAttr(v::kAttrAccountId, data.accountId);
    sync->SetAttr(v::kAttrRequestId, data.requestId);
    return iq;
}

AddressBookSyncTask::AddressBookSyncTask(ProcessorImpl* processor, stack::loop::TaskParent* parent,
                                         const AddressBookSyncData& data)
    : StanzaTask(parent, VembaXmppTask::kRequestLevel), processor_(processor), data_(data) {}

int AddressBookSyncTask::processStart() {
    auto iq = buildAddressBookSyncIq(data_, makeStanzaId(taskId_, ""));
    return SendStanza(iq.get()) == 0 ? kResponse : kError;
}

}  // namespace zindrok::xmpp
