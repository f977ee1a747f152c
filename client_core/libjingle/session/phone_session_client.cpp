#include "client_core/libjingle/session/phone_session_client.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

#include "client_core/libjingle/session/call.h"
#include "client_core/libjingle/session/session.h"
#include "client_core/libjingle/session/session_manager.h"
#include "client_core/libjingle/session/session_names.h"

namespace cricket {

using stack::xml::Element;

namespace {

// The one codec every offer and accept carries, numbers as peers expect them.
const Codec kFixedCodec(1, "PCMU", 10, 23400, 10, 98);

}  // namespace

int32_t ParseDecimal(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    int64_t value = 0;
    bool digits = false;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        digits = true;
        value = value * 10 + (text[at] - '0');
        if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return 0;
    }
    if (!digits) return 0;
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max() ||
        value < std::numeric_limits<int32_t>::min()) {
        return 0;
    }
    return static_cast<int32_t>(value);
}

void PhoneSessionDescription::SortCodecs() {
    std::sort(codecs_.begin(), codecs_.end(),
              [](const Codec& a, const Codec& b) { return a.preference > b.preference; });
}

std::unique_ptr<Element> VideoSessionDescription::Write() const {
    auto element = std::make_unique<Element>(vocab::kVideoDescription);
    element->SetAttr(vocab::kVideoAttrAction, action_);
    element->SetAttr(vocab::kVideoAttrCodecs, codecs_);
    element->SetAttr(vocab::kVideoAttrSender, sender_);
    return element;
}

void VideoSessionDescription::Parse(const Element* description) {
    if (!description) return;
    const Element* video = description->NextNamed(vocab::kVideoDescription);
    if (!video) {
        action_.clear();
        codecs_.clear();
        sender_.clear();
        return;
    }
    if (const std::string* text = video->FindAttr(vocab::kVideoAttrAction)) action_ = *text;
    if (const std::string* text = video->FindAttr(vocab::kVideoAttrCodecs)) codecs_ = *text;
    if (const std::string* text = video->FindAttr(vocab::kVideoAttrSender)) sender_ = *text;
}

PhoneSessionClient::PhoneSessionClient(const std::string& local_jid, SessionManager* manager)
    : local_jid_(local_jid), manager_(manager) {
    manager_->AddClient(std::string(vocab::kNsPhone), this);
}

PhoneSessionClient::~PhoneSessionClient() {
    while (!calls_.empty()) DestroyCall(calls_.begin()->second);
    manager_->RemoveClient(std::string(vocab::kNsPhone));
}

Call* PhoneSessionClient::CreateCall() {
    auto* call = new Call(this);
    while (calls_.count(call->id())) {
        // Ids are random; a repeat within one connection would lose a call.
        delete call;
        call = new Call(this);
    }
    calls_[call->id()] = call;
    SignalCallCreate(call);
    return call;
}

void PhoneSessionClient::DestroyCall(Call* call) {
    if (!call) return;
    if (focus_ == call) focus_ = nullptr;
    SignalCallDestroy(call);
    calls_.erase(call->id());
    delete call;
}

void PhoneSessionClient::SetFocus(Call* call) {
    if (call == focus_) return;
    Call* previous = focus_;
    focus_ = call;
    if (focus_) SignalFocus(focus_, previous);
}

Session* PhoneSessionClient::CreateSession(Call* call, uint32_t id_number,
                                           const std::string& call_id,
                                           const std::string& account_id) {
    Session* session = manager_->CreateSession(local_jid_, std::string(vocab::kNsPhone), id_number,
                                               call_id, account_id);
    session_calls_[session->id()] = call;
    return session;
}

void PhoneSessionClient::OnSessionCreate(Session* session, bool received_initiate) {
    if (!received_initiate) return;
    Call* call = CreateCall();
    session_calls_[session->id()] = call;
    call->AddSession(session);
}

void PhoneSessionClient::OnSessionDestroy(Session* session) {
    auto it = session_calls_.find(session->id());
    if (it == session_calls_.end()) return;
    Call* call = it->second;
    session_calls_.erase(it);
    call->RemoveSession(session);
}

std::unique_ptr<SessionDescription> PhoneSessionClient::CreateSessionDescription(
    const Element* element) {
    auto description = std::make_unique<PhoneSessionDescription>();
    std::vector<const Element*> payloads = element->ElementsNamed(vocab::kPhonePayloadType);
    for (const Element* payload : payloads) {
        const std::string* id = payload->FindAttr(kQnId);
        if (!id) continue;
        const std::string* clockrate = payload->FindAttr(vocab::kAttrClockrate);
        const std::string* bitrate = payload->FindAttr(vocab::kAttrBitrate);
        const std::string* channels = payload->FindAttr(vocab::kAttrChannels);
        description->AddCodec(Codec(
            ParseDecimal(*id), payload->Attr(kQnName), clockrate ? ParseDecimal(*clockrate) : 0,
            bitrate ? ParseDecimal(*bitrate) : 0, channels ? ParseDecimal(*channels) : 1, 0));
    }
    if (payloads.empty()) {
        description->AddCodec(Codec(103, "ISAC", 16000, -1, 1, 1));
        description->AddCodec(Codec(0, "PCMU", 8000, 64000, 1, 0));
    }
    video_description_.Parse(element);
    return description;
}

std::unique_ptr<Element> PhoneSessionClient::TranslateSessionDescription(
    const SessionDescription* description) {
    auto element = std::make_unique<Element>(vocab::kPhoneDescription, true);
    const auto* phone = dynamic_cast<const PhoneSessionDescription*>(description);
    if (!phone) return element;
    for (const Codec& codec : phone->codecs()) {
        Element* payload = element->AddElement(vocab::kPhonePayloadType, true);
        payload->SetAttr(kQnId, std::to_string(codec.id));
        payload->SetAttr(kQnName, codec.name);
        if (codec.clockrate > 0)
            payload->SetAttr(vocab::kAttrClockrate, std::to_string(codec.clockrate));
        if (codec.channels > 1)
            payload->SetAttr(vocab::kAttrChannels, std::to_string(codec.channels));
        if (codec.bitrate > 0) payload->SetAttr(vocab::kAttrBitrate, std::to_string(codec.bitrate));
    }
    return element;
}

std::unique_ptr<PhoneSessionDescription> PhoneSessionClient::CreateOfferSessionDescription() const {
    auto description = std::make_unique<PhoneSessionDescription>();
    description->AddCodec(kFixedCodec);
    description->SortCodecs();
    return description;
}

std::unique_ptr<PhoneSessionDescription> PhoneSessionClient::CreateAcceptSessionDescription(
    const SessionDescription*) const {
    return CreateOfferSessionDescription();
}

}  // namespace cricket
