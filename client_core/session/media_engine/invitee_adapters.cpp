#include "client_core/session/media_engine/invitee_adapters.h"

#include "client_base/log/vemba_log.h"
#include "client_base/util/strings.h"
#include "client_core/common/util/mail_validator.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/xmpp/schema/session.pb.h"

namespace zindrok::xmpp {
namespace {

std::string storedPhoneNumber() {
    UserInfo* info = UserInfo::getInstance();
    return info != nullptr ? info->getPhoneNumber() : std::string();
}

std::string storedEmail() {
    UserInfo* info = UserInfo::getInstance();
    return info != nullptr ? info->getEmail() : std::string();
}

std::string digitsOf(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') digits += c;
    }
    return digits;
}

}  // namespace

void PhoneInviteeContactListAdapter::adapt(contacts::ContactMap& contacts) {
    added_ = 0;
    const std::string own = storedPhoneNumber();
    const std::string ownDigits = digitsOf(own);
    ZK_LOG_DEBUG(jingle, "PhoneInvite: convert myNumber: %s => %s", own.c_str(), ownDigits.c_str());
    for (const auto& [key, contact] : contacts) {
        const std::string first = pr::trimmed(contact.getFirstName());
        const std::string last = pr::trimmed(contact.getLastName());
        for (const contacts::PhoneNumber& phone : contact.getPhoneNumbers()) {
            // The contact's number is compared as stored: only an exact copy
            // of the own digits is the user's own.
            if (phone.getSubscriberNumber() == ownDigits) continue;
            Contact* entry = out_->add_contacts();
            const bool nameless = first.empty() && last.empty();
            entry->set_first_name(nameless ? pr::trimmed(phone.getSubscriberNumber()) : first);
            entry->set_last_name(last);
            entry->set_account_id(contact.getAccountId());
            PhoneNumber* number = entry->mutable_phone_number();
            CountryCode* country = number->mutable_country_code();
            country->set_country_id(phone.getCountryCode());
            country->set_country_name(phone.getCountryCode());
            country->set_country_code(phone.getCountryCode());
            number->set_subscriber_number(phone.getSubscriberNumber());
            number->set_type(
                static_cast<PhoneType>(contacts::toProtobufPhoneType(phone.getType())));
            if (!contact.getEmails().empty()) entry->set_email(contact.getEmails().front());
            entry->set_device_contact_id(static_cast<int64_t>(contact.getContactId()));
            ++added_;
            ZK_LOG_TRACE(jingle, "PhoneInvite: ... %s %s %s", entry->first_name().c_str(),
                         last.c_str(), phone.getSubscriberNumber().c_str());
        }
    }
}

void EmailInviteeContactListAdapter::adapt(contacts::ContactMap& contacts) {
    added_ = 0;
    ZK_LOG_TRACE(jingle, " EmailInviteeContactListAdapter::adapt()");
    const std::string own = storedEmail();
    for (const auto& [key, contact] : contacts) {
        for (const std::string& email : contact.getEmails()) {
            // The own address is skipped before the validator sees it.
            if (email == own) continue;
            if (!mail_validator::is_valid_email(email.c_str())) continue;
            ZK_LOG_TRACE(jingle, "EmailInvite: found valid email %s for %s %s", email.c_str(),
                         contact.getFirstName().c_str(), contact.getLastName().c_str());
            contacts::Contact entry;
            const std::string first = pr::trimmed(contact.getFirstName());
            const std::string last = pr::trimmed(contact.getLastName());
            entry.setFirstName(first.empty() && last.empty() ? pr::trimmed(email) : first);
            entry.setLastName(last);
            entry.setAccountId(contact.getAccountId());
            entry.setContactId(contact.getContactId());
            entry.addEmail(email);
            if (!contact.getPhoneNumbers().empty()) {
                entry.addPhoneNumber(contact.getPhoneNumbers().front());
            }
            out_->push_back(std::make_shared<contacts::SelectableContact>(entry, false));
            ++added_;
        }
    }
}

}  // namespace zindrok::xmpp
