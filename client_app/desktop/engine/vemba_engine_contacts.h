// The contacts part of the engine bridge: contact list, call log,
// invitations and contact search requests of the pages, and their events
// handed to page callbacks. No state of its own; GUI thread only.
#pragma once

#include <set>
#include <string>

#include "client_app/desktop/engine/engine_messages.h"
#include "client_app/desktop/engine/vemba_engine_user.h"
#include "client_core/session/xmpp/schema/session.pb.h"

namespace zindrok::vemba_pc {

class VembaEngineContacts {
  public:
    VembaEngineContacts() = default;
    virtual ~VembaEngineContacts() = default;

    VembaEngineContacts(const VembaEngineContacts&) = delete;
    VembaEngineContacts& operator=(const VembaEngineContacts&) = delete;

    // Requests, each posted to "jingle". Sets are visited in ascending order.
    void request_contacts();
    void request_call_log();
    // Asks to delete the whole call log.
    void delete_call_log();
    void invite_display_main();
    void invite_email_selection();
    void invite_sms_selection();
    void compose_email_invite(const std::set<std::string>& email_addresses);
    void compose_email_invite_to_contact(const xmpp::Contact& contact);
    void send_email_invite();
    void send_composed_email_invite(const Repeated<xmpp::Invitee>& invitees, std::string first_text,
                                    std::string second_text);
    void select_sms_invitee(const xmpp::Contact& contact);
    void select_sms_invitees(const std::set<std::string>& phone_numbers);
    void send_sms_invite();
    void send_composed_sms_invite(const Repeated<xmpp::Contact>& contacts, std::string text);
    void invite_contact(const xmpp::Contact& contact);
    void search_and_add_display_main();
    void email_contact_search();
    void phonenumber_contact_search();
    void switch_contact_search_type(int search_type);
    void search_contact_by_email(const std::string& email);
    void search_contact_by_phone(const std::string& subscriber_number,
                                 const std::string& country_id, const std::string& country_code,
                                 const std::string& country_name);
    void cancel_contact_search();
    void add_contact(const xmpp::Contact& contact);

    // The callback's result for the contacts events below, 0 for any other.
    int handle_message(MsgPtr event);
    // Nothing to reset; the callbacks stay.
    void reset() {}

    EngineCallback<xmpp::ContactsSource, const Repeated<xmpp::Contact>&> on_update_vemba_users;
    EngineCallback<> on_display_call_log;
    EngineCallback<const Repeated<xmpp::CallEntry>&> on_update_call_log;
    EngineCallback<> on_invite_display_main;
    EngineCallback<const Repeated<xmpp::Contact>&, const google::protobuf::RepeatedField<bool>&>
        on_invite_email_selection;
    EngineCallback<const Repeated<xmpp::Contact>&> on_invite_sms_selection;
    EngineCallback<const std::string& /*first_text*/, const Repeated<xmpp::Invitee>&,
                   const std::string& /*second_text*/>
        on_invite_email_composer;
    EngineCallback<const std::string& /*first_text*/, const Repeated<xmpp::Contact>&,
                   const std::string& /*second_text*/>
        on_invite_sms_instruction;
    // Whether an invitation went out: `error_code` 0 when sent, else the
    // service's reason (or why it never reached the service).
    EngineCallback<int32_t /*error_code*/, const std::string& /*reason*/> on_invite_send_result;
    EngineCallback<const Repeated<xmpp::Contact>&> on_display_invite_contact;
    EngineCallback<> on_search_and_add_main;
    // `selected` is null when the event names no selected country.
    EngineCallback<const Repeated<xmpp::CountryCode>&, const xmpp::CountryCode* /*selected*/>
        on_phonenumber_contact_search;
    EngineCallback<> on_email_contact_search;
    EngineCallback<const xmpp::Contact&> on_email_contact_search_result;
    EngineCallback<const xmpp::Contact&> on_phonenumber_contact_search_result;
    EngineCallback<> on_contact_search_result_found_self;
};

}  // namespace zindrok::vemba_pc
