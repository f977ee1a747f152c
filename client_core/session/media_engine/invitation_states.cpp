#include "client_core/session/media_engine/invitation_states.h"

#include <algorithm>

#include "client_base/log/vemba_log.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/driver/dev_info.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/account/config/device_type.h"
#include "client_core/session/account/config/environment_config.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/media_engine/contact_search_states.h"
#include "client_core/session/media_engine/invite.h"
#include "client_core/session/media_engine/screen_states.h"
#include "client_core/session/media_engine/state_catalogue.h"
#include "client_core/session/media_engine/ui_call_state.h"
#include "client_core/session/media_engine/ui_login_completed_state.h"
#include "client_core/session/media_engine/video_mail_states.h"
#include "client_core/session/xmpp/catalogue/login_request.h"

namespace zindrok::xmpp {
namespace {

std::string nameOf(int32_t id) { return std::string(stateName(id)); }

std::string stored(std::string (UserInfo::*getter)() const) {
    UserInfo* info = UserInfo::getInstance();
    return info != nullptr ? (info->*getter)() : std::string();
}

std::string senderName() {
    return stored(&UserInfo::getFirstName) + " " + stored(&UserInfo::getLastName);
}

const init::DevInfo* devInfo() {
    return dynamic_cast<init::DevInfo*>(driver::getDriver(driver::kDevInfo));
}

// The rows every invitation screen shares with the other signed-in screens.
UIStatePtr navigation(int32_t type, const messaging::MsgPtr& message) {
    switch (type) {
        case message::CONTACTS_DISPLAY_MAIN_TYPE:
            return withTrigger<UILoginCompletedState>(message);
        case message::DISPLAY_SETTINGS_TYPE:
            return withTrigger<UISettingsState>(message);
        case message::REQUEST_CALL_LOG_TYPE:
            return withTrigger<UICallLogState>(message);
        case message::REQUEST_VIDEO_MAIL_TYPE:
            return withTrigger<UIVideoMailState>(message);
        default:
            return nullptr;
    }
}

// The e-mail composition of a 30061: the invitation is sent (30037) and the
// composer that follows reads its id from text_3 of its trigger message, a
// copy of the request.
UIStatePtr composeEmailInvitation(const messaging::MsgPtr& message,
                                  contacts::SelectableContactListPtr invitees, int32_t origin) {
    const auto* request = payloadFor<message::INVITE_EMAIL_COMPOSER_TYPE>(*message);
    if (request == nullptr) return nullptr;
    messages::Invite invite(stored(&UserInfo::getDeviceUsername));
    for (const Invitee& entry : request->invitees()) {
        invite.addInvitee(
            messages::Invitee(entry.text_1(), entry.text_2(), entry.text_3(), entry.text_4()));
    }
    auto composed = std::make_shared<CatalogueMessage<message::INVITE_EMAIL_COMPOSER_TYPE>>(
        message->sequence());
    composed->mutable_payload()->CopyFrom(*request);
    composed->mutable_payload()->set_text_3(invite.send());
    auto composer = std::make_shared<UIInviteEmailComposerState>(std::move(invitees), origin);
    composer->setMessage(composed);
    return composer;
}

// A new record with the picked contact's names and account id, for one
// address.
contacts::Contact pickedRecord(const Contact& picked) {
    contacts::Contact record;
    record.setFirstName(picked.first_name());
    record.setLastName(picked.last_name());
    record.setAccountId(picked.account_id());
    return record;
}

}  // namespace

UIStatePtr inviteOrSearchState(const messaging::MsgPtr& message) {
    UserInfo* info = UserInfo::getInstance();
    if (info != nullptr && info->getAddressBookSyncType() == 1) {
        return withTrigger<UIContactSearchMainState>(message);
    }
    return withTrigger<UIInviteMainState>(message);
}

UIStatePtr inviteContactState(const messaging::MsgPtr& message) {
    const auto* request = payloadFor<message::INVITE_CONTACT_TYPE>(*message);
    if (request == nullptr || request->contacts_size() == 0) {
        ZK_LOG_WARN(jingle, "%s: invite-contact request without a contact, ignored.",
                    "zindrok::xmpp::inviteContactState");
        return nullptr;
    }
    auto state = std::make_shared<UIInviteContactState>(request->contacts(0));
    state->setMessage(message);
    return state;
}

// --- UIInviteMainState

UIInviteMainState::UIInviteMainState()
    : UICallReceivableState(nameOf(state_id::kInviteMain), state_id::kInviteMain) {}

UIStatePtr UIInviteMainState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (!message) return self();
    if (UIStatePtr next = UICallReceivableState::handle(type, message)) return next;
    if (type == message::INVITE_EMAIL_SELECTION_TYPE) {
        auto selection = std::make_shared<UIInviteEmailSelectionState>(nullptr);
        selection->setMessage(message);
        return selection;
    }
    if (type == message::INVITE_SMS_SELECTION_TYPE) {
        return withTrigger<UIInviteSMSSelectionState>(message);
    }
    if (UIStatePtr next = navigation(type, message)) return next;
    return self();
}

void UIInviteMainState::broadcast() {
    auto event = std::make_shared<CatalogueMessage<event::INVITE_DISPLAY_MAIN_TYPE>>(0);
    const init::DevInfo* device = devInfo();
    const int32_t first = device != nullptr ? device->get_first_invite_option() : 1;
    const int32_t second = device != nullptr ? device->get_invite_mode() : 1;
    event->mutable_payload()->set_kind_2(static_cast<InviteOption>(first));
    event->mutable_payload()->set_kind_3(static_cast<InviteOption>(second));
    messaging::postMessage("ui", event);
}

// --- UIInviteEmailSelectionState

UIInviteEmailSelectionState::UIInviteEmailSelectionState(
    contacts::SelectableContactListPtr invitees)
    : UICallReceivableState(nameOf(state_id::kInviteEmailSelection),
                            state_id::kInviteEmailSelection),
      invitees_(std::move(invitees)) {}

UIStatePtr UIInviteEmailSelectionState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (!message) return self();
    if (UIStatePtr next = UICallReceivableState::handle(type, message)) return next;
    if (type == message::INVITE_DISPLAY_MAIN_TYPE) return withTrigger<UIInviteMainState>(message);
    if (type == message::INVITE_EMAIL_COMPOSER_TYPE) {
        if (UIStatePtr composer =
                composeEmailInvitation(message, invitees_, invite_origin::kSelection)) {
            return composer;
        }
    }
    return self();
}

void UIInviteEmailSelectionState::broadcast() {
    if (!invitees_) {
        // Read once: a list that comes back from the composer keeps its marks.
        invitees_ = std::make_shared<contacts::SelectableContactList>();
        if (contacts::ContactManager* manager = contacts::ContactManager::getInstance()) {
            EmailInviteeContactListAdapter adapter(invitees_.get(), self());
            manager->getInviteeContacts(adapter);
        }
    }
    auto event = std::make_shared<CatalogueMessage<event::INVITE_EMAIL_SELECTION_TYPE>>(0);
    fillContactPayload_(event->mutable_payload());
    messaging::postMessage("ui", event);
}

void UIInviteEmailSelectionState::fillContactPayload_(InviteEmailSelectionPayload* payload) const {
    if (!invitees_) return;
    for (const contacts::SelectableContactPtr& invitee : *invitees_) {
        const contacts::Contact& contact = invitee->contact();
        Contact* entry = payload->add_contacts();
        payload->add_selected(invitee->isSelected());
        if (!contact.getEmails().empty()) entry->set_email(contact.getEmails().front());
        entry->set_first_name(contact.getFirstName());
        entry->set_last_name(contact.getLastName());
        entry->set_account_id(contact.getAccountId());
        entry->set_device_contact_id(static_cast<int64_t>(contact.getContactId()));
        if (!contact.getPhoneNumbers().empty()) {
            const contacts::PhoneNumber& phone = contact.getPhoneNumbers().front();
            PhoneNumber* number = entry->mutable_phone_number();
            CountryCode* country = number->mutable_country_code();
            country->set_country_name(phone.getCountryCode());
            country->set_country_code(phone.getCountryCode());
            country->set_country_id(phone.getCountryCode());
            number->set_subscriber_number(phone.getSubscriberNumber());
        }
        ZK_LOG_TRACE(jingle, "%s: Added email-contact %s %s",
                     "zindrok::xmpp::UIInviteEmailSelectionState::fillContactPayload_",
                     contact.getFirstName().c_str(), contact.getLastName().c_str());
    }
}

// --- UIInviteEmailComposerState

UIInviteEmailComposerState::UIInviteEmailComposerState(contacts::SelectableContactListPtr invitees,
                                                       int32_t origin)
    : UICallReceivableState(nameOf(state_id::kInviteEmailComposer), state_id::kInviteEmailComposer),
      invitees_(std::move(invitees)),
      origin_(origin) {}

UIStatePtr UIInviteEmailComposerState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (!message) return self();
    if (UIStatePtr next = UICallReceivableState::handle(type, message)) return next;
    if (type != message::INVITE_EMAIL_SEND_TYPE) return self();
    switch (origin_) {
        case invite_origin::kInviteContact:
            return withTrigger<UILoginCompletedState>(message);
        case invite_origin::kSearchByEmail:
            return withTrigger<UIContactSearchMainState>(message);
        default:
            break;
    }
    const auto* send = payloadFor<message::INVITE_EMAIL_SEND_TYPE>(*message);
    if (send != nullptr && send->send_flag()) return withTrigger<UIInviteMainState>(message);
    auto selection = std::make_shared<UIInviteEmailSelectionState>(invitees_);
    selection->setMessage(message);
    return selection;
}

void UIInviteEmailComposerState::broadcast() {
    const auto* request =
        message() ? payloadFor<message::INVITE_EMAIL_COMPOSER_TYPE>(*message()) : nullptr;
    const InviteContactsSelectedPayload& composed =
        request != nullptr ? *request : InviteContactsSelectedPayload::default_instance();
    auto event = std::make_shared<CatalogueMessage<event::INVITE_EMAIL_COMPOSER_TYPE>>(0);
    InviteEmailComposerPayload* payload = event->mutable_payload();
    payload->set_text_4(senderName());
    payload->set_text_5(composed.text_4());
    payload->set_text_3(composed.text_3() + "@" + util::EnvironmentConfig::getInviteEmailDomain());
    if (invitees_) {
        for (const contacts::SelectableContactPtr& entry : *invitees_) entry->setSelected(false);
    }
    for (const Invitee& invitee : composed.invitees()) {
        Invitee* shown = payload->add_invitees();
        shown->set_text_3(invitee.text_3());
        shown->set_text_4(invitee.text_4());
        if (!invitees_) continue;
        // The first entry holding the address is the one the user chose.
        for (const contacts::SelectableContactPtr& entry : *invitees_) {
            const auto& emails = entry->contact().getEmails();
            if (std::find(emails.begin(), emails.end(), invitee.text_3()) != emails.end()) {
                entry->setSelected(true);
                break;
            }
        }
    }
    messaging::postMessage("ui", event);
}

// --- UIInviteSMSSelectionState

UIInviteSMSSelectionState::UIInviteSMSSelectionState()
    : UICallReceivableState(nameOf(state_id::kInviteSMSSelection), state_id::kInviteSMSSelection) {}

UIStatePtr UIInviteSMSSelectionState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (!message) return self();
    if (UIStatePtr next = UICallReceivableState::handle(type, message)) return next;
    if (type == message::INVITE_DISPLAY_MAIN_TYPE) return withTrigger<UIInviteMainState>(message);
    if (type == message::INVITE_SMS_SELECTED_TYPE) {
        auto instruction = std::make_shared<UIInviteSMSInstructionState>(invite_origin::kSelection);
        instruction->setMessage(message);
        return instruction;
    }
    return self();
}

void UIInviteSMSSelectionState::broadcast() {
    auto event = std::make_shared<CatalogueMessage<event::INVITE_SMS_SELECTION_TYPE>>(0);
    if (contacts::ContactManager* manager = contacts::ContactManager::getInstance()) {
        PhoneInviteeContactListAdapter adapter(event->mutable_payload(), self());
        manager->getInviteeContacts(adapter);
    }
    messaging::postMessage("ui", event);
}

// --- UIInviteSMSInstructionState

UIInviteSMSInstructionState::UIInviteSMSInstructionState(int32_t origin)
    : UICallReceivableState(nameOf(state_id::kInviteSMSInstruction),
                            state_id::kInviteSMSInstruction),
      origin_(origin) {}

UIStatePtr UIInviteSMSInstructionState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (!message) return self();
    if (UIStatePtr next = UICallReceivableState::handle(type, message)) return next;
    if (type == message::INVITE_DISPLAY_MAIN_TYPE) return withTrigger<UIInviteMainState>(message);
    if (type != message::INVITE_SMS_SEND_TYPE) return self();
    switch (origin_) {
        case invite_origin::kInviteContact:
            return withTrigger<UILoginCompletedState>(message);
        case invite_origin::kSearchByPhoneNumber:
            return withTrigger<UIContactSearchMainState>(message);
        default:
            return withTrigger<UIInviteMainState>(message);
    }
}

void UIInviteSMSInstructionState::broadcast() {
    const auto* request =
        message() ? payloadFor<message::INVITE_SMS_SELECTED_TYPE>(*message()) : nullptr;
    auto event = std::make_shared<CatalogueMessage<event::INVITE_SMS_INSTRUCTION_TYPE>>(0);
    InviteSMSSelectedPayload* payload = event->mutable_payload();
    if (request != nullptr) {
        for (const Contact& contact : request->contacts()) {
            Contact* entry = payload->add_contacts();
            if (contact.has_first_name()) entry->set_first_name(contact.first_name());
            if (contact.has_last_name()) entry->set_last_name(contact.last_name());
            if (contact.has_email()) entry->set_email(contact.email());
            if (contact.has_phone_number()) {
                entry->mutable_phone_number()->set_subscriber_number(
                    contact.phone_number().subscriber_number());
            }
        }
        payload->set_text_4(request->text_4());
    }
    payload->set_text_3(senderName());
    messaging::postMessage("ui", event);
}

// --- UIInviteContactState

UIInviteContactState::UIInviteContactState(const Contact& picked)
    : UICallReceivableState(nameOf(state_id::kInviteContact), state_id::kInviteContact),
      invitees_(std::make_shared<contacts::SelectableContactList>()) {
    const auto contactId = static_cast<int32_t>(static_cast<uint32_t>(picked.device_contact_id()));
    contacts::Contact found;
    contacts::ContactManager* manager = contacts::ContactManager::getInstance();
    if (manager == nullptr || !manager->getContactById(found, contactId)) {
        ZK_LOG_WARN(jingle, "%s: Contact not found by device-contact-id = %d",
                    "zindrok::xmpp::UIInviteContactState::UIInviteContactState", contactId);
        return;
    }
    for (const std::string& email : found.getEmails()) {
        contacts::Contact record = pickedRecord(picked);
        record.addEmail(email);
        invitees_->push_back(std::make_shared<contacts::SelectableContact>(record, false));
    }
    // A device that registers without a number of its own offers no SMS.
    if (registrationMode() == 1 && getDeviceTypeName() != "PC") return;
    for (const contacts::PhoneNumber& phone : found.getPhoneNumbers()) {
        contacts::Contact record = pickedRecord(picked);
        record.addPhoneNumber(phone);
        invitees_->push_back(std::make_shared<contacts::SelectableContact>(record, false));
    }
}

UIStatePtr UIInviteContactState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (!message) return self();
    if (UIStatePtr next = UICallReceivableState::handle(type, message)) return next;
    switch (type) {
        case message::END_STATE_NO_CHANGE_TYPE:
            return withTrigger<UILoginCompletedState>(message);
        case message::INVITE_EMAIL_COMPOSER_TYPE:
            if (UIStatePtr composer =
                    composeEmailInvitation(message, invitees_, invite_origin::kInviteContact)) {
                return composer;
            }
            return self();
        case message::INVITE_SMS_SELECTED_TYPE: {
            auto instruction =
                std::make_shared<UIInviteSMSInstructionState>(invite_origin::kInviteContact);
            instruction->setMessage(message);
            return instruction;
        }
        default:
            return self();
    }
}

void UIInviteContactState::broadcast() {
    auto event = std::make_shared<CatalogueMessage<event::DISPLAY_INVITE_CONTACT_TYPE>>(0);
    for (const contacts::SelectableContactPtr& invitee : *invitees_) {
        const contacts::Contact& contact = invitee->contact();
        Contact* entry = event->mutable_payload()->add_contacts();
        entry->set_first_name(contact.getFirstName());
        entry->set_last_name(contact.getLastName());
        if (!contact.getEmails().empty()) entry->set_email(contact.getEmails().front());
        const auto& phones = contact.getPhoneNumbers();
        if (phones.empty()) continue;
        // A number of type 1 first, else the first number.
        const contacts::PhoneNumber* chosen = &phones.front();
        for (const contacts::PhoneNumber& phone : phones) {
            if (phone.getType() == 1) {
                chosen = &phone;
                break;
            }
        }
        PhoneNumber* number = entry->mutable_phone_number();
        number->set_subscriber_number(chosen->getSubscriberNumber());
        number->set_type(static_cast<PhoneType>(contacts::toProtobufPhoneType(chosen->getType())));
    }
    messaging::postMessage("ui", event);
}

}  // namespace zindrok::xmpp
