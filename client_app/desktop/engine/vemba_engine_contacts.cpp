#include "client_app/desktop/engine/vemba_engine_contacts.h"

namespace zindrok::vemba_pc {

namespace msg = xmpp::message;
namespace ev = xmpp::event;
using xmpp::InviteSendPayload;

void VembaEngineContacts::request_contacts() {
    ZK_LOG_DEBUG(win_ui, "send REQUEST_FILTER_CONTACT_TYPE message");
    post_request<msg::REQUEST_FILTER_CONTACT_TYPE>();
}

void VembaEngineContacts::request_call_log() { post_request<msg::REQUEST_CALL_LOG_TYPE>(); }

void VembaEngineContacts::delete_call_log() {
    post_request<msg::DELETE_CALL_LOG_TYPE>(
        [](xmpp::DeleteCallEntriesPayload& p) { p.set_delete_all(true); });
}

void VembaEngineContacts::invite_display_main() { post_request<msg::INVITE_DISPLAY_MAIN_TYPE>(); }
void VembaEngineContacts::invite_email_selection() {
    post_request<msg::INVITE_EMAIL_SELECTION_TYPE>();
}
void VembaEngineContacts::invite_sms_selection() { post_request<msg::INVITE_SMS_SELECTION_TYPE>(); }

void VembaEngineContacts::compose_email_invite(const std::set<std::string>& email_addresses) {
    post_request<msg::INVITE_EMAIL_COMPOSER_TYPE>([&](xmpp::InviteContactsSelectedPayload& p) {
        for (const std::string& address : email_addresses) p.add_invitees()->set_text_3(address);
    });
}

void VembaEngineContacts::compose_email_invite_to_contact(const xmpp::Contact& contact) {
    post_request<msg::INVITE_EMAIL_COMPOSER_TYPE>([&](xmpp::InviteContactsSelectedPayload& p) {
        p.add_invitees()->set_text_3(contact.email());
    });
}

void VembaEngineContacts::send_email_invite() {
    post_request<msg::INVITE_EMAIL_SEND_TYPE>([](InviteSendPayload& p) { p.set_send_flag(false); });
}

void VembaEngineContacts::send_composed_email_invite(const Repeated<xmpp::Invitee>& invitees,
                                                     std::string first_text,
                                                     std::string second_text) {
    post_request<msg::INVITE_EMAIL_SEND_TYPE>([&](InviteSendPayload& p) {
        p.clear_invitees();
        p.mutable_invitees()->CopyFrom(invitees);
        p.set_text_5(first_text);
        p.set_text_6(second_text);
        p.set_send_flag(true);
    });
}

void VembaEngineContacts::select_sms_invitee(const xmpp::Contact& contact) {
    post_request<msg::INVITE_SMS_SELECTED_TYPE>(
        [&](xmpp::InviteSMSSelectedPayload& p) { p.add_contacts()->CopyFrom(contact); });
}

void VembaEngineContacts::select_sms_invitees(const std::set<std::string>& phone_numbers) {
    post_request<msg::INVITE_SMS_SELECTED_TYPE>([&](xmpp::InviteSMSSelectedPayload& p) {
        for (const std::string& number : phone_numbers)
            p.add_contacts()->mutable_phone_number()->set_subscriber_number(number);
    });
}

void VembaEngineContacts::send_sms_invite() {
    post_request<msg::INVITE_SMS_SEND_TYPE>([](InviteSendPayload& p) { p.set_send_flag(false); });
}

void VembaEngineContacts::send_composed_sms_invite(const Repeated<xmpp::Contact>& contacts,
                                                   std::string text) {
    post_request<msg::INVITE_SMS_SEND_TYPE>([&](InviteSendPayload& p) {
        for (const xmpp::Contact& contact : contacts) {
            xmpp::Invitee* invitee = p.add_invitees();
            invitee->set_text_3("");
            invitee->set_text_4(contact.phone_number().subscriber_number());
        }
        p.set_text_6(text);
        p.set_send_flag(true);
    });
}

void VembaEngineContacts::invite_contact(const xmpp::Contact& contact) {
    post_request<msg::INVITE_CONTACT_TYPE>(
        [&](xmpp::ContactsPayload& p) { p.add_contacts()->CopyFrom(contact); });
}

void VembaEngineContacts::search_and_add_display_main() {
    post_request<msg::SEARCH_AND_ADD_DISPLAY_MAIN_TYPE>();
}
void VembaEngineContacts::email_contact_search() { post_request<msg::EMAIL_CONTACT_SEARCH_TYPE>(); }
void VembaEngineContacts::phonenumber_contact_search() {
    post_request<msg::PHONENUMBER_CONTACT_SEARCH_TYPE>();
}

void VembaEngineContacts::switch_contact_search_type(int search_type) {
    post_request<msg::CONTACT_SEARCH_TYPE_SWITCH_TYPE>(
        [&](xmpp::ContactSearchSwitchTypePayload& p) { p.set_search_type(search_type); });
}

void VembaEngineContacts::search_contact_by_email(const std::string& email) {
    post_request<msg::CONTACT_SEARCH_REQUEST_TYPE>(
        [&](xmpp::ContactSearchPayload& p) { p.set_email(email); });
}

void VembaEngineContacts::search_contact_by_phone(const std::string& subscriber_number,
                                                  const std::string& country_id,
                                                  const std::string& country_code,
                                                  const std::string& country_name) {
    post_request<msg::CONTACT_SEARCH_REQUEST_TYPE>([&](xmpp::ContactSearchPayload& p) {
        xmpp::PhoneNumber* number = p.mutable_phone_number();
        number->set_subscriber_number(subscriber_number);
        xmpp::CountryCode* country = number->mutable_country_code();
        country->set_country_code(country_code);
        country->set_country_id(country_id);
        country->set_country_name(country_name);
    });
}

void VembaEngineContacts::cancel_contact_search() {
    post_request<msg::CONTACT_SEARCH_CANCEL_TYPE>();
}

void VembaEngineContacts::add_contact(const xmpp::Contact& contact) {
    post_request<msg::ADD_CONTACT_REQUEST_TYPE>(
        [&](xmpp::ContactSearchResultPayload& p) { p.mutable_contact()->CopyFrom(contact); });
}

int VembaEngineContacts::handle_message(MsgPtr event) {
    if (!event) return 0;
    const messaging::Message& e = *event;
    auto call = [](const auto& callback) {
        return [&callback](const auto&) { return callback(); };
    };
    switch (e.type()) {
        case ev::UPDATE_VEMBA_USERS_TYPE:
            return deliver_event<ev::UPDATE_VEMBA_USERS_TYPE>(
                e, on_update_vemba_users, [&](const xmpp::ContactsPayload& p) {
                    ZK_LOG_DEBUG(win_engine, "update %d vemba users", p.contacts_size());
                    return on_update_vemba_users(p.source(), p.contacts());
                });
        case ev::INVITE_DISPLAY_MAIN_TYPE:
            return deliver_event<ev::INVITE_DISPLAY_MAIN_TYPE>(e, on_invite_display_main,
                                                               call(on_invite_display_main));
        case ev::INVITE_EMAIL_SELECTION_TYPE:
            return deliver_event<ev::INVITE_EMAIL_SELECTION_TYPE>(
                e, on_invite_email_selection, [&](const xmpp::InviteEmailSelectionPayload& p) {
                    return on_invite_email_selection(p.contacts(), p.selected());
                });
        case ev::INVITE_EMAIL_COMPOSER_TYPE:
            return deliver_event<ev::INVITE_EMAIL_COMPOSER_TYPE>(
                e, on_invite_email_composer, [&](const xmpp::InviteEmailComposerPayload& p) {
                    return on_invite_email_composer(p.text_4(), p.invitees(), p.text_5());
                });
        case ev::INVITE_SEND_RESULT_TYPE:
            return deliver_event<ev::INVITE_SEND_RESULT_TYPE>(
                e, on_invite_send_result, [&](const xmpp::ErrorPayload& p) {
                    return on_invite_send_result(p.error_code(), p.error_message());
                });
        case ev::INVITE_SMS_SELECTION_TYPE:
            return deliver_event<ev::INVITE_SMS_SELECTION_TYPE>(
                e, on_invite_sms_selection, [&](const xmpp::ContactsPayload& p) {
                    return on_invite_sms_selection(p.contacts());
                });
        case ev::INVITE_SMS_INSTRUCTION_TYPE:
            return deliver_event<ev::INVITE_SMS_INSTRUCTION_TYPE>(
                e, on_invite_sms_instruction, [&](const xmpp::InviteSMSSelectedPayload& p) {
                    return on_invite_sms_instruction(p.text_3(), p.contacts(), p.text_4());
                });
        case ev::DISPLAY_INVITE_CONTACT_TYPE:
            return deliver_event<ev::DISPLAY_INVITE_CONTACT_TYPE>(
                e, on_display_invite_contact, [&](const xmpp::ContactsPayload& p) {
                    return on_display_invite_contact(p.contacts());
                });
        case ev::DISPLAY_CALL_LOG_TYPE:
            return deliver_event<ev::DISPLAY_CALL_LOG_TYPE>(e, on_display_call_log,
                                                            call(on_display_call_log));
        case ev::UPDATE_CALL_LOG_TYPE:
            return deliver_event<ev::UPDATE_CALL_LOG_TYPE>(
                e, on_update_call_log,
                [&](const xmpp::CallEntriesPayload& p) { return on_update_call_log(p.entries()); });
        case ev::SEARCH_AND_ADD_MAIN_TYPE:
            return deliver_event<ev::SEARCH_AND_ADD_MAIN_TYPE>(e, on_search_and_add_main,
                                                               call(on_search_and_add_main));
        case ev::EMAIL_CONTACT_SEARCH_TYPE:
            return deliver_event<ev::EMAIL_CONTACT_SEARCH_TYPE>(e, on_email_contact_search,
                                                                call(on_email_contact_search));
        case ev::PHONENUMBER_CONTACT_SEARCH_TYPE:
            return deliver_event<ev::PHONENUMBER_CONTACT_SEARCH_TYPE>(
                e, on_phonenumber_contact_search, [&](const xmpp::ContactSearchPayload& p) {
                    return on_phonenumber_contact_search(
                        p.country_codes(),
                        p.has_selected_country_code() ? &p.selected_country_code() : nullptr);
                });
        case ev::EMAIL_CONTACT_SEARCH_RESULT_TYPE:
            return deliver_event<ev::EMAIL_CONTACT_SEARCH_RESULT_TYPE>(
                e, on_email_contact_search_result, [&](const xmpp::ContactSearchResultPayload& p) {
                    return on_email_contact_search_result(p.contact());
                });
        case ev::PHONENUMBER_CONTACT_SEARCH_RESULT_TYPE:
            return deliver_event<ev::PHONENUMBER_CONTACT_SEARCH_RESULT_TYPE>(
                e, on_phonenumber_contact_search_result,
                [&](const xmpp::ContactSearchResultPayload& p) {
                    return on_phonenumber_contact_search_result(p.contact());
                });
        case ev::CONTACT_SEARCH_RESULT_FOUND_SELF_TYPE:
            return deliver_event<ev::CONTACT_SEARCH_RESULT_FOUND_SELF_TYPE>(
                e, on_contact_search_result_found_self, call(on_contact_search_result_found_self));
        default:
            return 0;
    }
}

}  // namespace zindrok::vemba_pc
