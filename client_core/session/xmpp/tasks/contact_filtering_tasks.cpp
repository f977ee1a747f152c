#include "client_core/session/xmpp/tasks/contact_filtering_tasks.h"

#include "client_base/log/vemba_log.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "client_core/session/xmpp/tasks/zipped_xml_element.h"
#include "client_core/session/xmpp/vocabulary/vocabulary.h"

namespace zindrok::xmpp {

namespace {
using stack::xml::Element;
namespace v = vocab;

Element* addContact(Element* list, const std::string& key, const contacts::Contact& contact,
                    bool full) {
    Element* element = list->AddElement(v::kPlainContact);
    if (full) {
        element->SetAttr(v::kAttrFirstName, contact.getFirstName());
        element->SetAttr(v::kAttrLastName, contact.getLastName());
    }
    element->SetAttr(v::kAttrHash, key);
    for (const std::string& email : contact.getEmails()) {
        element->AddElement(v::kPlainEmail)->SetBodyText(email);
    }
    for (const contacts::PhoneNumber& number : contact.getPhoneNumbers()) {
        Element* phone = element->AddElement(v::kPlainPhoneNumber);
        phone->SetAttr(v::kAttrCountryCode, number.getCountryCode());
        phone->SetAttr(v::kAttrSubscriberNumber, number.getSubscriberNumber());
        if (full) phone->SetAttr(v::kAttrType, std::to_string(number.getType()));
    }
    return element;
}
}  // namespace

size_t ContactsForFilteringAdapter::addAllContacts(const contacts::ContactMap& contacts) {
    for (const auto& [key, contact] : contacts) addContact(list_, key, contact, false);
    return contacts.size();
}

size_t ContactsForFilteringAdapter::adaptRange(contacts::ContactMap& contacts,
                                               contacts::ContactMap::iterator& cursor,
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

std::unique_ptr<Element> buildContactFilteringIq(const ContactFilteringChunk& chunk,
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
                                           stack::loop::TaskParent* parent, Zipper zipper)
    : VembaXmppTask(parent, kRequestLevel),
      processor_(processor),
      zipper_(zipper ? std::move(zipper) : Zipper(&makeZippedXmlElement)) {}

int ContactFilteringTask::processStart() {
    if (auto stats = stats_collector::get_instance()) {
        stats->log_time("time_to_tryToFilterMoreContancts", "");
    }
    contacts::ContactManager* manager = contacts::ContactManager::getInstance();
    if (manager == nullptr) return kError;
    Element list(v::kPlainContactList);
    ContactsForFilteringAdapter adapter(&list);
    ContactFilteringChunk chunk;
    int32_t sequence = 0;
    manager->nextFilterBatch(adapter, &chunk.sessionId, &chunk.multiGroup, &chunk.moreGroup,
                             &sequence);
    chunk.number = static_cast<uint32_t>(sequence);
    ZK_LOG_TRACE(jingle, "Contact Filtering Query Stanza (unzipped) %s", list.Str().c_str());
    std::unique_ptr<Element> zipped = zipper_(list, v::kServiceZippedContactList);
    if (!zipped) {
        // An empty list would tell the service this chunk had no contacts.
        ZK_LOG_ERROR(jingle,
                     "%s: the contact list of chunk %u could not be compressed; "
                     "nothing sent, the pass starts over",
                     "zindrok::xmpp::ContactFilteringTask::ProcessStart", chunk.number);
        manager->rewindFilterPass();
        return kError;
    }
    auto iq = buildContactFilteringIq(chunk, StoredAccount::fromUserInfo(), std::move(zipped),
                                      makeStanzaId(taskId_, ""));
    std::string id;
    if (SendStanzaWithTimeout(iq.get(), kTimeoutMs, "", true, &id) != 0) {
        // The cursor already moved past this chunk: go back so no contact is lost.
        ZK_LOG_WARN(jingle, "%s: sending chunk %u failed; the pass starts over",
                    "zindrok::xmpp::ContactFilteringTask::ProcessStart", chunk.number);
        manager->rewindFilterPass();
        return kError;
    }
    manager->setFilterState(id);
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
    // No pending entry guards this request: a sync whose replies stop counts
    // idle after the manager's time-out.
    if (contacts::ContactManager* manager = contacts::ContactManager::getInstance()) {
        manager->startSyncTimeout_();
    }
    auto iq = buildAddressBookSyncIq(data_, makeStanzaId(taskId_, ""));
    return SendStanza(iq.get()) == 0 ? kResponse : kError;
}

}  // namespace zindrok::xmpp
