// The validation code's new delivery, sent without a time-out entry, and one
// invitation to a list of people (SMS, e-mail or server delivery), whose
// answer tells the user interface whether it went out. Runs on
// "WorkingThread".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client_core/session/xmpp/task_base/vemba_xmpp_task.h"
#include "client_core/session/xmpp/tasks/request_common.h"
#include "stack/xmpp/stanza_task.h"

namespace zindrok::messages {

struct Invitee {
    Invitee(std::string firstName, std::string lastName, std::string email,
            std::string subscriberNumber)
        : firstName(std::move(firstName)),
          lastName(std::move(lastName)),
          email(std::move(email)),
          subscriberNumber(std::move(subscriberNumber)) {}
    virtual ~Invitee() = default;
    Invitee(const Invitee&) = default;
    Invitee& operator=(const Invitee&) = default;

    std::string firstName;
    std::string lastName;
    std::string email;
    std::string subscriberNumber;
};

}  // namespace zindrok::messages

namespace zindrok::xmpp {

class ProcessorImpl;

// The body of `delivery_method` for a delivery kind: 0 "SMS" ... 4 "ANY";
// empty for any other kind.
std::string deliveryMethodText(int32_t kind);

std::unique_ptr<stack::xml::Element> buildSendValidationCodeIq(int32_t deliveryKind,
                                                               const std::string& id);

class XmppSendValidationCodeTask : public VembaXmppTask {
  public:
    XmppSendValidationCodeTask(stack::loop::TaskParent* parent, int64_t sequence,
                               int32_t deliveryKind);

  protected:
    int processStart() override;

  private:
    int64_t sequence_;
    int32_t deliveryKind_;
    std::string taskId_ = makeTaskId();
};

class SendInviteData {
  public:
    enum Kind : int32_t { kSms = 0, kEmail = 1, kServerDelivery = 2 };

    SendInviteData(uint32_t sequenceLow, uint32_t sequenceHigh, int32_t kind,
                   std::string correlationToken);
    SendInviteData(uint32_t sequenceLow, uint32_t sequenceHigh, int32_t kind);
    virtual ~SendInviteData() = default;
    SendInviteData(const SendInviteData&) = default;

    void addInvitee(const std::string& firstName, const std::string& lastName,
                    const std::string& email, const std::string& subscriberNumber);
    void setSubject(const std::string& text) { subject_ = text; }
    void setBody(const std::string& text) { body_ = text; }
    void setLanguage(const std::string& text) { language_ = text; }

    int64_t sequence() const {
        return static_cast<int64_t>((static_cast<uint64_t>(sequenceHigh_) << 32) | sequenceLow_);
    }
    int32_t kind() const { return kind_; }
    const std::string& language() const { return language_; }
    const std::vector<messages::Invitee>& invitees() const { return invitees_; }
    const std::string& correlationToken() const { return correlationToken_; }
    const std::string& subject() const { return subject_; }
    const std::string& body() const { return body_; }

  private:
    uint32_t sequenceLow_;
    uint32_t sequenceHigh_;
    std::string language_;
    int32_t kind_;
    std::vector<messages::Invitee> invitees_;
    std::string correlationToken_;
    std::string subject_;
    std::string body_;
};

std::unique_ptr<stack::xml::Element> buildSendInviteIq(const SendInviteData& data,
                                                       const std::string& id);

// Sends the invitation and waits for the service's answer: a result means
// sent; an error, a failed send or no answer within kTimeoutMs means not
// sent. Either way the outcome goes to "ui" as INVITE_SEND_RESULT_TYPE
// (error code 0 and no text when sent, else 1 and the reason).
class SendInviteTask : public stack::xmpp::StanzaTask {
  public:
    static constexpr int64_t kTimeoutMs = 15000;

    SendInviteTask(ProcessorImpl* processor, stack::loop::TaskParent* parent,
                   const SendInviteData& data);

    bool HandleStanza(const stack::xml::Element* stanza) override;

  protected:
    int processStart() override;
    int processResponse() override;
    int onTimeout() override;

  private:
    void postOutcome(bool sent, const std::string& reason) const;

    ProcessorImpl* processor_;
    SendInviteData data_;
    std::string taskId_ = makeTaskId();
    std::string stanzaId_;
};

}  // namespace zindrok::xmpp
