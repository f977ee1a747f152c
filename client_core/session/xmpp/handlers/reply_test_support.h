// A recording environment for the account reply handlers: every post and
// every change of the account store or contact list becomes one line, in
// order, so a test compares a reply with the whole list of its effects.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/handlers/reply_handler.h"
#include "stack/loop/task.h"
#include "stack/xml/stanza_parser.h"

namespace zindrok::xmpp::testing {

class RecordingEnvironment : public AccountReplyEnvironment {
  public:
    void post(const std::string& endpoint, messaging::MsgPtr message) override {
        lines.push_back(endpoint + " " + describe(*message));
    }
    stack::xmpp::Jid selfJid() override { return self; }
    int32_t deviceClass() override { return device_class; }
    AlertManager& alerts() override { return alert_manager; }
    void setRegistered() override { lines.push_back("store registered"); }
    std::string deviceToken(int32_t* type) override {
        *type = token_type;
        return token;
    }
    void setAccountId(const std::string& id) override {
        account_id = id;
        lines.push_back("store account_id=" + id);
    }
    std::string accountId() override { return account_id; }
    void resetContacts() override { lines.push_back("contacts reset"); }
    void clearQueuedMessages(int32_t type) override {
        lines.push_back("clear " + std::to_string(type));
    }

    void setUpgradeInfo(const std::string& message, const std::string& action) override {
        lines.push_back("store upgrade=" + message + "/" + action);
    }
    void onValidated(int32_t timestamp) override {
        lines.push_back("validated " + std::to_string(timestamp));
    }
    bool addressBookNames(const std::string& accountId, std::string* first,
                          std::string* last) override {
        if (accountId != "known") return false;
        *first = "Book";
        *last = "Name";
        return true;
    }
    void appendSyncedContacts(std::vector<SyncedContact> contacts) override {
        for (const SyncedContact& c : contacts) {
            std::string line = "synced " + c.firstName + "/" + c.lastName + "/" + c.accountId;
            for (const auto& e : c.emails) line += " email=" + e;
            for (const auto& p : c.phones) line += " phone=" + p.countryCode + ":" + p.number;
            lines.push_back(line);
        }
    }
    void contactListReceived() override { lines.push_back("stats contact_ls_recved=1"); }
    void restartSyncTimeout() override { lines.push_back("sync timeout restarted"); }
    void finishAddressBookSync(int32_t syncType) override {
        lines.push_back("sync finished type=" + std::to_string(syncType));
    }
    int64_t contactIdByAccountId(const std::string& accountId) override {
        return accountId == "known" ? 42 : -1;
    }
    void replaceCallLog(std::vector<callstore::CallRecord> records) override {
        lines.push_back("call log " + std::to_string(records.size()));
        for (const callstore::CallRecord& r : records) {
            lines.push_back("record " + r.peerId + "|" + r.accountId + "|" + r.displayName + "|" +
                            r.firstName + "|" + r.lastName + "|" + r.phoneNumber + "|" + r.email +
                            "|" + std::to_string(r.callType) + "|" + std::to_string(r.startTime) +
                            "|" + std::to_string(r.duration) + "|" + r.callId + "|" +
                            std::to_string(r.contactId));
        }
    }
    void callLogResponse(bool success) override {
        lines.push_back("call log response " + std::to_string(success));
    }
    void updateUnreadMissedCalls(int32_t number, uint64_t timestamp) override {
        lines.push_back("missed update " + std::to_string(number) + " " +
                        std::to_string(timestamp));
    }
    void setUnreadMissedCalls(uint32_t number) override {
        lines.push_back("missed set " + std::to_string(number));
    }
    void onValidationFailed() override { lines.push_back("validation failed"); }
    void dropQueuedAndLogout() override { lines.push_back("logout"); }
    void startContactFilter() override { lines.push_back("contact filter"); }
    void updateVembaUsersToUI(bool flag, int32_t source) override {
        lines.push_back("contacts to ui " + std::to_string(flag) + " " + std::to_string(source));
    }
    void reportLogin(const std::string& line, const std::string& timeMark) override {
        lines.push_back("stats " + line + (timeMark.empty() ? "" : " " + timeMark));
    }

    // "<type>" plus what the payload says.
    static std::string describe(const messaging::Message& m) {
        std::string out = std::to_string(m.type());
        if (auto* p = messaging::payloadOf<OptionalPayload>(m)) {
            if (p->has_text()) out += " text=" + p->text();
        } else if (auto* p = messaging::payloadOf<ErrorPayload>(m)) {
            out += " code=" + std::to_string(p->error_code());
            if (p->has_error_message()) out += " text=" + p->error_message();
        } else if (auto* p = messaging::payloadOf<ValidationCodeRequiredPayload>(m)) {
            out += " number=" + std::to_string(p->required_number());
        } else if (auto* p = messaging::payloadOf<ValidationResultPayload>(m)) {
            out += " result=" + std::to_string(p->result()) + " text=" + p->result_text();
        } else if (auto* p = messaging::payloadOf<VembaDeviceTokenPayload>(m)) {
            out += " token=" + p->device_token() + "/" + std::to_string(p->device_token_type());
        } else if (auto* p = messaging::payloadOf<UpdateAlertsPayload>(m)) {
            out += " alerts=" + std::to_string(p->alerts_size());
        } else if (auto* p = messaging::payloadOf<ContactSearchResultPayload>(m)) {
            const Contact& c = p->contact();
            out += " contact";
            if (c.has_account_id()) out += " id=" + c.account_id();
            if (c.has_first_name()) out += " name=" + c.first_name() + "/" + c.last_name();
            if (c.has_email()) out += " email=" + c.email();
            if (c.has_phone_number()) {
                const PhoneNumber& n = c.phone_number();
                out += " phone=" + n.subscriber_number();
                if (n.has_country_code()) {
                    out += " cid=" + n.country_code().country_id();
                    if (n.country_code().has_country_code())
                        out += " dial=" + n.country_code().country_code();
                }
            }
        } else if (auto* p = messaging::payloadOf<AddressBookNextSyncRequestPayload>(m)) {
            out += " version=" + std::to_string(p->version()) +
                   " next=" + std::to_string(p->next_offset()) +
                   " request=" + std::to_string(p->request_id());
        } else if (auto* p = messaging::payloadOf<ReplyLinkingStatusPayload>(m)) {
            out += " status=" + p->status();
        } else if (auto* p = messaging::payloadOf<DisplaySettingsPayload>(m)) {
            out += " alerts=" + std::to_string(p->alerts_size());
        }
        return out;
    }

    std::vector<std::string> lines;
    stack::xmpp::Jid self{"alice@vemba.example/desk"};
    int32_t device_class = kDesktopDeviceClass;
    std::string token;
    int32_t token_type = -1;
    std::string account_id = "old-id";
    AlertManager alert_manager;
};

class ManualRunner : public stack::loop::TaskRunner {
  public:
    void wakeTasks() override {}
    void wakeTasksAt(int64_t) override {}
    int64_t currentTimeMs() override { return 1000; }
};

inline std::unique_ptr<stack::xml::Element> parse(const std::string& xml) {
    auto element = stack::xml::ParseElement(xml);
    EXPECT_NE(element, nullptr) << xml;
    return element;
}

// The stanza around a service reply: <iq xmlns='jabber:client' ATTRS>BODY</iq>.
inline std::string iq(const std::string& attrs, const std::string& body) {
    return "<iq xmlns='jabber:client' " + attrs + ">" + body + "</iq>";
}

using Lines = std::vector<std::string>;

// Offers the stanza to a fresh Handler acting on `env`: whether it took it.
template <class Handler>
bool offer(const std::shared_ptr<RecordingEnvironment>& env, const std::string& xml) {
    ManualRunner runner;
    Handler handler(&runner, env);
    auto stanza = parse(xml);
    return stanza != nullptr && handler.HandleStanza(stanza.get());
}

// The effects of the stanza on a fresh environment, the handler expected to
// take it or not as `taken` says.
template <class Handler>
Lines run(const std::string& xml, bool taken) {
    auto env = std::make_shared<RecordingEnvironment>();
    EXPECT_EQ(offer<Handler>(env, xml), taken) << xml;
    return env->lines;
}

}  // namespace zindrok::xmpp::testing
