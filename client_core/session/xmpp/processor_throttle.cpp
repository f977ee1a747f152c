#include "client_core/session/xmpp/processor_throttle.h"

#include <memory>

#include "client_base/log/vemba_log.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/driver/audio_mode_manager.h"
#include "client_core/common/driver/connectivity.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/call_store/call_store.h"
#include "client_core/session/call_store/unread_missed_call_number.h"
#include "client_core/session/host/session_host.h"
#include "client_core/session/video_mail/video_mail_context.h"
#include "client_core/session/xmpp/call/vemba_session_manager.h"
#include "client_core/session/xmpp/handlers/alert_manager.h"
#include "client_core/session/xmpp/message_throttle.h"
#include "client_core/session/xmpp/processor_impl.h"
#include "client_core/session/xmpp/processor_internal.h"
#include "client_core/session/xmpp/processor_login_road.h"
#include "stack/loop/thread_checker.h"

namespace zindrok::xmpp {
namespace {

using namespace processor;

constexpr int64_t kFilterUpdateDelayMs = 15000;

// The processor's side of the throttle table.
class ProcessorThrottleHooks : public ThrottleHooks {
  public:
    explicit ProcessorThrottleHooks(std::function<void(const messaging::MsgPtr&)> forward,
                                    std::function<void(const messaging::MsgPtr&)> act)
        : forward_(std::move(forward)), act_(std::move(act)) {}
    messaging::MsgPtr filterMessage(const messaging::MsgPtr& message) override {
        session::EngineHost* host = session::engineHost();
        return host != nullptr ? host->filterMessage(message) : message;
    }
    void forwardToMediaEngine(const messaging::MsgPtr& message) override { forward_(message); }
    void actInPlace(const messaging::MsgPtr& message) override { act_(message); }

  private:
    std::function<void(const messaging::MsgPtr&)> forward_;
    std::function<void(const messaging::MsgPtr&)> act_;
};

}  // namespace

ProcessorThrottle::ProcessorThrottle(ProcessorImpl& processor) : processor_(processor) {
    addActions();
}

bool ProcessorThrottle::msgShouldBeFiltered(const messaging::MsgPtr& message) {
    VEMBA_DCHECK_THREAD(processor_.isCurrentThread());
    ProcessorThrottleHooks hooks(
        [this](const messaging::MsgPtr& m) { processor_.forwardToMediaEngine(m); },
        [](const messaging::MsgPtr&) {});
    return xmpp::msgShouldBeFiltered(message, hooks);
}

bool ProcessorThrottle::throttleMessage(const messaging::MsgPtr& message) {
    VEMBA_DCHECK_THREAD(processor_.isCurrentThread());
    ProcessorThrottleHooks hooks(
        [this](const messaging::MsgPtr& m) { processor_.forwardToMediaEngine(m); },
        [this](const messaging::MsgPtr& m) { processor_.throttleAction(m); });
    return xmpp::throttleMessage(message, hooks);
}

void ProcessorThrottle::throttleAction(const messaging::MsgPtr& message) {
    auto action = actions_.find(message->type());
    if (action != actions_.end()) action->second(message);
}

void ProcessorThrottle::add(std::initializer_list<int32_t> types, Action action) {
    for (int32_t type : types) actions_.emplace(type, action);
}

void ProcessorThrottle::clearAndForward(int32_t type, const messaging::MsgPtr& message) {
    if (processor_.mediaEngine_) processor_.mediaEngine_->ClearMsg(type);
    processor_.forwardToMediaEngine(message);
}

void ProcessorThrottle::addActions() {
    ProcessorImpl& p = processor_;
    const auto info = [] { return UserInfo::getInstance(); };
    const auto contactManager = [] { return contacts::ContactManager::getInstance(); };
    add({kTriggerContactsType},
        [](const messaging::MsgPtr&) { ZK_LOG_TRACE(jingle, "Not throttling Trigger contacts."); });
    add({kContactFilterType}, [info, contactManager](const messaging::MsgPtr&) {
        if (contactManager()->getLoadState() == 0 && info() != nullptr) {
            info()->reloadAddressBook({});
        }
    });
    add({kFilteredContactsUpdateType},
        [this, &p, contactManager](const messaging::MsgPtr& message) {
            clearAndForward(kFilteredContactsUpdateType, message);
            // A caller who rang before the contacts were known may be one of them.
            if (p.sessionManager_) p.sessionManager_->on_contacts_updated();
            if (payloadOrDefault<kFilteredContactsUpdateType>(*message).flag_4()) {
                contactManager()->setAddressBookSyncIdle();
            }
        });
    add({kDelayedEngineType}, [&p](const messaging::MsgPtr& message) {
        if (p.mediaEngine_) {
            const auto& payload = payloadOrDefault<kDelayedEngineType>(*message);
            // A new time-out replaces one still held: only the newest state waits.
            p.mediaEngine_->PostDelayedMsg(payload.delay_ms(), message, true);
        }
    });
    add({kEngineClearType}, [&p](const messaging::MsgPtr&) {
        if (p.mediaEngine_) p.mediaEngine_->ClearMsg(kEngineClearType);
    });
    add({kActivityCheckType}, [](const messaging::MsgPtr&) {
        if (session::EngineHost* host = session::engineHost()) {
            host->completeActivityCheck();
        }
    });
    add({message::MAKE_CALL_TYPE}, [](const messaging::MsgPtr&) {
        if (audio::AudioModeManager* audio = audioMode()) audio->setMuted(false);
    });
    add({message::TERMINATE_CALL_TYPE}, [&p](const messaging::MsgPtr&) {
        if (network::Connectivity* connectivity = p.login_->connectivity()) {
            connectivity->unlockNetwork();
        }
    });
    add({message::SAVE_PERSONALINFO_TYPE}, [this](const messaging::MsgPtr& message) {
        storePersonalData(message);
        processor_.forwardToMediaEngine(message);
    });
    add({message::CALL_TIMEOUT_TYPE}, [this](const messaging::MsgPtr& message) {
        clearAndForward(message::CALL_TIMEOUT_TYPE, message);
    });
    add({message::AUDIO_CONTROL_TYPE},
        [&p](const messaging::MsgPtr& message) { p.handleAudioControl(message); });
    add({message::LAUNCH_LOG_REPORT_EMAIL_TYPE}, [](const messaging::MsgPtr&) {
        messaging::postMessage(
            "ui", std::make_shared<CatalogueMessage<event::LAUNCH_LOG_REPORT_EMAIL_TYPE>>(0));
    });
    add({message::REGISTER_USER_TYPE}, [this](const messaging::MsgPtr& message) {
        ZK_LOG_TRACE(jingle, "Handling Registeer user message.");
        storePersonalData(message);
        processor_.forwardToMediaEngine(message);
    });
    add({message::DISPLAY_SETTINGS_TYPE}, [&p](const messaging::MsgPtr& message) {
        if (AlertManager* alerts = AlertManager::getInstance()) {
            alerts->markAsDisplayed(
                &payloadOrDefault<message::DISPLAY_SETTINGS_TYPE>(*message).alerts());
        }
        p.forwardToMediaEngine(message);
    });
    add({message::ALLOW_ACCESS_ADDRESSBOOK_TYPE}, [&p](const messaging::MsgPtr&) {
        if (p.mediaEngine_) {
            p.mediaEngine_->post([] {
                if (UserInfo* store = UserInfo::getInstance()) store->setAddressBookAccessAllowed();
            });
        }
    });
    add({message::VALIDATION_REQUEST_TYPE}, [&p, info](const messaging::MsgPtr& message) {
        if (info() != nullptr) info()->setSubmitRegistration();
        p.forwardToMediaEngine(message);
    });
    add({message::REQUEST_FILTER_CONTACT_TYPE}, [&p](const messaging::MsgPtr&) {
        auto update = std::make_shared<CatalogueMessage<kFilteredContactsUpdateType>>(0);
        update->mutable_payload()->set_flag_4(true);
        if (p.mediaEngine_) p.mediaEngine_->PostDelayedMsg(kFilterUpdateDelayMs, update, false);
        messaging::postMessage("jingle", std::make_shared<CatalogueMessage<kContactFilterType>>(0));
    });
    add({message::SEND_VALIDATION_CODE_TYPE}, [&p, info](const messaging::MsgPtr& message) {
        if (info() != nullptr) {
            info()->setValidationCode(
                payloadOrDefault<message::SEND_VALIDATION_CODE_TYPE>(*message).text());
        }
        p.forwardToMediaEngine(message);
    });
    add({message::RECEIVE_MESSAGE_NOTIFICATION_TYPE}, [](const messaging::MsgPtr& message) {
        const auto& request =
            payloadOrDefault<message::RECEIVE_MESSAGE_NOTIFICATION_TYPE>(*message);
        auto notice =
            std::make_shared<CatalogueMessage<event::DISPLAY_MESSAGE_NOTIFICATION_TYPE>>(0);
        auto* payload = notice->mutable_payload();
        if (request.has_message()) payload->set_message(request.message());
        if (request.has_title()) payload->set_title(request.title());
        if (request.has_value_4()) payload->set_value_4(request.value_4());
        if (request.has_value_5()) payload->set_value_5(request.value_5());
        messaging::postMessage("ui", notice);
    });
    add({message::UNREAD_MISSED_CALL_NUMBER_TYPE}, [](const messaging::MsgPtr& message) {
        if (auto* counter = callstore::UnreadMissedCallNumber::getInstance()) {
            const auto& payload =
                payloadOrDefault<message::UNREAD_MISSED_CALL_NUMBER_TYPE>(*message);
            counter->update(payload.unread_count(), payload.unread_time());
        }
    });
    add({message::REQUEST_VIDEO_MAIL_TYPE, message::DELETE_VIDEO_MAIL_TYPE,
         message::PLAY_VIDEO_MAIL_TYPE, message::PAUSE_PLAY_VIDEO_MAIL_TYPE,
         message::FINISH_PLAY_VIDEO_MAIL_TYPE},
        [&p](const messaging::MsgPtr& message) {
            if (p.videoMail_) p.videoMail_->Handle(message);
        });
}

void ProcessorThrottle::storePersonalData(const messaging::MsgPtr& message) {
    UserInfo* info = UserInfo::getInstance();
    const auto* payload = messaging::payloadOf<RegisterUserPayload>(*message);
    if (info == nullptr || payload == nullptr) return;
    // A registration writes every value, read as defaults when absent; saved
    // personal info writes only what it carries.
    const bool every = message->type() == message::REGISTER_USER_TYPE;
    if (every || payload->has_contact()) {
        const Contact& contact = payload->contact();
        info->setLastName(contact.last_name());
        info->setFirstName(contact.first_name());
        info->setEmail(contact.email());
        if (every || contact.has_phone_number()) {
            const PhoneNumber& phone = contact.phone_number();
            info->setPhoneNumber(phone.subscriber_number());
            if (every || phone.has_country_code()) {
                info->setCountryCode(phone.country_code().country_code());
                info->setCountryId(phone.country_code().country_id());
                info->setCountryCodeName(phone.country_code().country_name());
            }
        }
        if (every || payload->has_locale()) info->setLocale(payload->locale());
        if (payload->has_address_book_cloud_storage_allowed()) {
            info->setAddressBookStore(payload->address_book_cloud_storage_allowed());
        }
    }
    info->setValidationCode(payload->register_text_4());
    info->savePersonalInfo();
}

}  // namespace zindrok::xmpp
