// The processor's throttle and request dispatch: what happens to each bus
// message on "WorkingThread", from the media-engine manager's filter to a
// started IQ task. The decisions that need no processor state (the throttle
// table, the handled types, the suspended state, the login nudge) live in
// message_throttle and request_dispatch.
#include <algorithm>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_core/common/driver/country_codes.h"
#include "client_core/common/driver/dev_info.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/network/nat_type_detector.h"
#include "client_core/session/account/neighbours.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/connection_message_queue.h"
#include "client_core/session/xmpp/handlers/alert_manager.h"
#include "client_core/session/xmpp/message_throttle.h"
#include "client_core/session/xmpp/neighbours.h"
#include "client_core/session/xmpp/processor_impl.h"
#include "client_core/session/xmpp/request_dispatch.h"
#include "client_core/session/xmpp/tasks/contact_filtering_tasks.h"
#include "client_core/session/xmpp/tasks/device_token_tasks.h"
#include "client_core/session/xmpp/tasks/invite_tasks.h"
#include "client_core/session/xmpp/tasks/registration_tasks.h"
#include "client_core/session/xmpp/xmpp_connection_manager.h"

namespace zindrok::xmpp {
namespace {

constexpr const char* kDispatchName = "zindrok::xmpp::ProcessorImpl::messageToTask";
constexpr int64_t kFilterUpdateDelayMs = 15000;
constexpr int64_t kPushFilterDelayMs = 15000;

// Internal types without catalogue names.
constexpr int32_t kTriggerContactsType = 10002;
constexpr int32_t kEndCallType = 10073;
constexpr int32_t kContactFilterType = 10077;
constexpr int32_t kFilteredContactsUpdateType = 10079;
constexpr int32_t kNetworkChangeType = 10081;
constexpr int32_t kDelayedEngineType = 10086;
constexpr int32_t kEngineClearType = 10088;
constexpr int32_t kStartValidationType = 10089;
constexpr int32_t kIdleType = 10099;
constexpr int32_t kActivityCheckType = 10109;
constexpr int32_t kContactFilterTriggerType = 10110;
constexpr int32_t kNextSyncType = 10117;
constexpr int32_t kLinkingStatusType = 10122;

// The device-information driver, or the desktop's answers when none is registered.
const init::DevInfo& devInfo() {
    class DesktopDevInfo : public init::DevInfo {
      public:
        std::string get_device_id() const override { return {}; }
    };
    static const DesktopDevInfo desktop;
    if (auto* driver = dynamic_cast<init::DevInfo*>(driver::getDriver(driver::kDevInfo))) {
        return *driver;
    }
    return desktop;
}

audio::AudioModeManager* audioMode() {
    return dynamic_cast<audio::AudioModeManager*>(driver::getDriver(driver::kAudioModeManager));
}

template <int32_t Number>
const CataloguePayload<Number>& payloadOrDefault(const messaging::Message& message) {
    if (const auto* payload = payloadFor<Number>(message)) return *payload;
    return CataloguePayload<Number>::default_instance();
}

int64_t requestSequence(const messaging::Message& message) {
    return static_cast<int64_t>(message.sequence());
}

// The processor's side of the throttle table.
class ProcessorThrottleHooks : public ThrottleHooks {
  public:
    explicit ProcessorThrottleHooks(std::function<void(const messaging::MsgPtr&)> forward,
                                    std::function<void(const messaging::MsgPtr&)> act)
        : forward_(std::move(forward)), act_(std::move(act)) {}
    messaging::MsgPtr filterMessage(const messaging::MsgPtr& message) override {
        MediaEngineManager* manager = MediaEngineManager::getInstance();
        return manager != nullptr ? manager->filterMessage(message) : message;
    }
    void forwardToMediaEngine(const messaging::MsgPtr& message) override { forward_(message); }
    void actInPlace(const messaging::MsgPtr& message) override { act_(message); }

  private:
    std::function<void(const messaging::MsgPtr&)> forward_;
    std::function<void(const messaging::MsgPtr&)> act_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Throttle

bool ProcessorImpl::msgShouldBeFiltered(const messaging::MsgPtr& message) {
    ProcessorThrottleHooks hooks([this](const messaging::MsgPtr& m) { forwardToMediaEngine(m); },
                                 [](const messaging::MsgPtr&) {});
    return xmpp::msgShouldBeFiltered(message, hooks);
}

bool ProcessorImpl::throttleMessage(const messaging::MsgPtr& message) {
    ProcessorThrottleHooks hooks([this](const messaging::MsgPtr& m) { forwardToMediaEngine(m); },
                                 [this](const messaging::MsgPtr& m) { throttleAction(m); });
    return xmpp::throttleMessage(message, hooks);
}

void ProcessorImpl::throttleAction(const messaging::MsgPtr& message) {
    UserInfo* info = UserInfo::getInstance();
    contacts::ContactManager* contactManager = contacts::ContactManager::getInstance();
    switch (message->type()) {
        case kTriggerContactsType:
            ZK_LOG_TRACE(jingle, "Not throttling Trigger contacts.");
            break;
        case kContactFilterType:
            if (contactManager->getLoadState() == 0 && info != nullptr) {
                info->reloadAddressBook({});
            }
            break;
        case kFilteredContactsUpdateType: {
            if (mediaEngine_) mediaEngine_->ClearMsg(kFilteredContactsUpdateType);
            forwardToMediaEngine(message);
            if (payloadOrDefault<kFilteredContactsUpdateType>(*message).flag_4()) {
                contactManager->setAddressBookSyncIdle();
            }
            break;
        }
        case kDelayedEngineType:
            if (mediaEngine_) {
                const auto& payload = payloadOrDefault<kDelayedEngineType>(*message);
                mediaEngine_->PostDelayedMsg(payload.delay_ms(), message, false);
            }
            break;
        case kEngineClearType:
            if (mediaEngine_) mediaEngine_->ClearMsg(kEngineClearType);
            break;
        case kActivityCheckType:
            if (MediaEngineManager* manager = MediaEngineManager::getInstance()) {
                manager->completeActivityCheck();
            }
            break;
        case message::MAKE_CALL_TYPE:
            if (audio::AudioModeManager* audio = audioMode()) audio->setMute(false);
            break;
        case message::TERMINATE_CALL_TYPE:
            if (connectivity_ != nullptr) connectivity_->onTerminateCall();
            break;
        case message::SAVE_PERSONALINFO_TYPE:
            storePersonalData(message);
            forwardToMediaEngine(message);
            break;
        case message::CALL_TIMEOUT_TYPE:
            if (mediaEngine_) mediaEngine_->ClearMsg(message::CALL_TIMEOUT_TYPE);
            forwardToMediaEngine(message);
            break;
        case message::AUDIO_CONTROL_TYPE:
            handleAudioControl(message);
            break;
        case message::LAUNCH_LOG_REPORT_EMAIL_TYPE:
            messaging::postMessage(
                "ui", std::make_shared<CatalogueMessage<event::LAUNCH_LOG_REPORT_EMAIL_TYPE>>(0));
            break;
        case message::REGISTER_USER_TYPE:
            ZK_LOG_TRACE(jingle, "Handling Registeer user message.");
            storePersonalData(message);
            forwardToMediaEngine(message);
            break;
        case message::DISPLAY_SETTINGS_TYPE:
            if (AlertManager* alerts = AlertManager::getInstance()) {
                alerts->markAsDisplayed(
                    &payloadOrDefault<message::DISPLAY_SETTINGS_TYPE>(*message).alerts());
            }
            forwardToMediaEngine(message);
            break;
        case message::ALLOW_ACCESS_ADDRESSBOOK_TYPE:
            if (mediaEngine_) {
                mediaEngine_->post([] {
                    if (UserInfo* store = UserInfo::getInstance()) store->setAddressBookAccessAllowed();
                });
            }
            break;
        case message::VALIDATION_REQUEST_TYPE:
            if (info != nullptr) info->setSubmitRegistration();
            forwardToMediaEngine(message);
            break;
        case message::REQUEST_FILTER_CONTACT_TYPE: {
            auto update = std::make_shared<CatalogueMessage<kFilteredContactsUpdateType>>(0);
            update->mutable_payload()->set_flag_4(true);
            if (mediaEngine_) mediaEngine_->PostDelayedMsg(kFilterUpdateDelayMs, update, false);
            messaging::postMessage("jingle",
                                   std::make_shared<CatalogueMessage<kContactFilterType>>(0));
            break;
        }
        case message::SEND_VALIDATION_CODE_TYPE:
            if (info != nullptr) {
                info->setValidationCode(
                    payloadOrDefault<message::SEND_VALIDATION_CODE_TYPE>(*message).text());
            }
            forwardToMediaEngine(message);
            break;
        case message::RECEIVE_MESSAGE_NOTIFICATION_TYPE: {
            const auto& request = payloadOrDefault<message::RECEIVE_MESSAGE_NOTIFICATION_TYPE>(*message);
            auto notice =
                std::make_shared<CatalogueMessage<event::DISPLAY_MESSAGE_NOTIFICATION_TYPE>>(0);
            auto* payload = notice->mutable_payload();
            if (request.has_message()) payload->set_message(request.message());
            if (request.has_title()) payload->set_title(request.title());
            if (request.has_value_4()) payload->set_value_4(request.value_4());
            if (request.has_value_5()) payload->set_value_5(request.value_5());
            messaging::postMessage("ui", notice);
            break;
        }
        case message::UNREAD_MISSED_CALL_NUMBER_TYPE:
            if (auto* counter = callstore::UnreadMissedCallNumber::getInstance()) {
                const auto& payload =
                    payloadOrDefault<message::UNREAD_MISSED_CALL_NUMBER_TYPE>(*message);
                counter->update(payload.unread_count(), payload.unread_time());
            }
            break;
        case message::REQUEST_VIDEO_MAIL_TYPE:
        case message::DELETE_VIDEO_MAIL_TYPE:
        case message::PLAY_VIDEO_MAIL_TYPE:
        case message::PAUSE_PLAY_VIDEO_MAIL_TYPE:
        case message::FINISH_PLAY_VIDEO_MAIL_TYPE:
            if (videoMail_) videoMail_->Handle(message);
            break;
        default:
            break;
    }
}

void ProcessorImpl::storePersonalData(const messaging::MsgPtr& message) {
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

// ---------------------------------------------------------------------------
// Dispatch

bool ProcessorImpl::isValidated() const {
    XmppConnectionManager* manager = XmppConnectionManager::getInstance();
    return manager != nullptr && manager->isValidated();
}

void ProcessorImpl::queueUntilValidated(const messaging::MsgPtr& message) {
    const int id = ConnectionMessageQueue::getInstance()->enqueue(message);
    ZK_LOG_DEBUG(jingle, "Not yet validated - queue message %d as entry %d", message->type(), id);
}

bool ProcessorImpl::holdUntilValidated(const messaging::MsgPtr& message) {
    if (isValidated()) return false;
    queueUntilValidated(message);
    return true;
}

void ProcessorImpl::nudgeLogin() {
    if (shouldNudgeLogin(pr::steady_ms(), lastConnectAttempt_)) {
        messaging::postMessage("jingle", makeLoginMessage());
    }
}

void ProcessorImpl::forwardToMediaEngine(const messaging::MsgPtr& message) {
    if (mediaEngine_) mediaEngine_->PostMsg(message);
}

stack::loop::Task* ProcessorImpl::makeTask(const messaging::MsgPtr& message,
                                           const TaskMaker& maker) {
    if (client_ == nullptr) {
        // Validated implies a client; between a close and the next login a
        // request must not make a task without a parent.
        if (needsValidatedAccount(message->type())) {
            const int id = ConnectionMessageQueue::getInstance()->enqueue(message);
            ZK_LOG_DEBUG(jingle, "No XMPP client - queue message %d as entry %d",
                         message->type(), id);
        } else {
            ZK_LOG_WARN(jingle, "No XMPP client - message %d dropped", message->type());
        }
        return nullptr;
    }
    return maker(client_);
}

stack::loop::Task* ProcessorImpl::messageToTask(const messaging::MsgPtr& message) {
    const int32_t type = message->type();
    MediaEngineManager* engineManager = MediaEngineManager::getInstance();
    const int32_t engineState = engineManager != nullptr ? engineManager->getState() : 0;
    if (!dispatchEntry(type, engineState)) return nullptr;
    const int64_t sequence = requestSequence(*message);

    switch (type) {
        case kTriggerContactsType:
        case message::SAVE_PERSONALINFO_TYPE:
        case message::REGISTER_USER_TYPE:
            return registrationRoad(message);
        case kEndCallType:
            endCall();
            return nullptr;
        case kContactFilterType:
            return contactFilterRequest(message);
        case kNetworkChangeType:
            networkChange(message);
            return nullptr;
        case kStartValidationType: {
            std::string locale = devInfo().get_locale();
            if (locale.empty()) {
                if (UserInfo* info = UserInfo::getInstance()) locale = info->getLocale();
            }
            return makeTask(message, [this, sequence, locale](buzz::XmppClient* client) {
                VembaValidationData data;
                data.sequence = sequence;
                data.locale = locale;
                return new VembaValidationTask(this, client, data);
            });
        }
        case kLogoutStaleClientType:
            if (client_ != nullptr && !client_->allChildrenDone()) logout();
            return nullptr;
        case kIdleType:
        case VembaXmppTask::kStanzaTimeoutType:
            return nullptr;
        case kActivityCheckType:
            messaging::postMessage("jingle",
                                   std::make_shared<CatalogueMessage<kActivityCheckType>>(0));
            ZK_LOG_TRACE(jingle, "PostMsg IDLE_TIMEOUT to message router");
            return nullptr;
        case kContactFilterTriggerType:
            return contactFilterTrigger(message);
        case kNextSyncType:
            return addressBookNextPage(message);
        case kLinkingStatusType: {
            const auto& payload = payloadOrDefault<kLinkingStatusType>(*message);
            const std::string countryId = payload.country_id();
            const std::string number = payload.subscriber_number();
            return makeTask(message, [countryId, number](buzz::XmppClient* client) {
                return new LinkingStatusTask(client, countryId, number);
            });
        }
        case message::LOGIN_NOTIFICATION_USER_ACCEPTED_TYPE:
        case message::LOGIN_NOTIFICATION_TYPE:
        case message::LOGIN_TYPE:
            handleConnectMessage_(message);
            return nullptr;
        case message::RECEIVED_PUSH_NOTIFICATION_TYPE:
            pushNotification(message);
            return nullptr;
        case message::PUT_APP_IN_BACKGROUND_TYPE:
            toBackground(message);
            return nullptr;
        case message::MAKE_CALL_TYPE: {
            const auto& payload = payloadOrDefault<message::MAKE_CALL_TYPE>(*message);
            if (payload.has_display_name()) {
                ZK_LOG_TRACE(jingle, "Make call to %s", payload.display_name().c_str());
            }
            if (sessionManager_) {
                sessionManager_->event_user_make_call(payload.account_id(), payload.display_name());
            }
            return nullptr;
        }
        case message::REJECT_CALL_TYPE:
            forwardToMediaEngine(message);
            rejectCall(message);
            return nullptr;
        case message::TERMINATE_CALL_TYPE:
            terminateCall(message);
            return nullptr;
        case message::ADD_VIDEO_TYPE:
            forwardToMediaEngine(message);
            addVideo(message);
            return nullptr;
        case message::REMOVE_VIDEO_TYPE:
            forwardToMediaEngine(message);
            removeVideo(message);
            return nullptr;
        case message::ACCEPT_CALL_TYPE:
            if (audio::AudioModeManager* audio = audioMode()) audio->setMute(false);
            forwardToMediaEngine(message);
            acceptCall(message);
            return nullptr;
        case message::SEND_INVITE_LIST_TYPE:
        case message::INVITE_EMAIL_SEND_TYPE:
        case message::INVITE_SMS_SEND_TYPE:
            return invitation(message);
        case message::START_VIDEO_ANIMATION_TYPE:
            videoAnimation(message);
            return nullptr;
        case message::VALIDATION_REQUEST_TYPE: {
            if (holdUntilValidated(message)) return nullptr;
            const std::string deviceType = devInfo().get_full_type();
            ZK_LOG_INFO(jingle, "Device Type=%s", deviceType.c_str());
            return makeTask(message, [this, sequence, deviceType](buzz::XmppClient* client) {
                RegistrationValidationData data;
                data.sequence = sequence;
                data.deviceType = deviceType;
                return new RegistrationValidationTask(this, client, data);
            });
        }
        case message::SWITCH_CAMERA_TYPE:
            switchCamera(payloadOrDefault<message::SWITCH_CAMERA_TYPE>(*message).camera_text());
            return nullptr;
        case message::PUT_APP_IN_FOREGROUND_TYPE:
            if (client_ != nullptr && isInCall()) sessionManager_->enter_foreground();
            return nullptr;
        case message::UI_WAKEUP_TYPE:
            pushWakeUp();
            return nullptr;
        case message::UPDATE_DEVICE_TOKEN_TYPE:
            return deviceToken(message);
        case message::ACKNOWLEDGE_REGISTRATION_ERROR_TYPE: {
            auto failed = std::make_shared<CatalogueMessage<event::VALIDATION_FAILED_TYPE>>(0);
            failed->mutable_payload()->set_text("User registration failed");
            forwardToMediaEngine(failed);
            return nullptr;
        }
        case message::REQUEST_CALL_LOG_TYPE:
        case message::DELETE_CALL_LOG_TYPE:
            return callLog(message);
        case message::CONTACT_SEARCH_REQUEST_TYPE: {
            if (!isValidated()) {
                ZK_LOG_DEBUG(jingle, "%s: Put message CONTACT_SEARCH_REQUEST_TYPE to cached message queue",
                             kDispatchName);
                queueUntilValidated(message);
                return nullptr;
            }
            const auto& payload = payloadOrDefault<message::CONTACT_SEARCH_REQUEST_TYPE>(*message);
            ContactSearchData data;
            data.sequence = sequence;
            data.email = payload.email();
            data.subscriberNumber = payload.phone_number().subscriber_number();
            data.countryId = payload.phone_number().country_code().country_id();
            return makeTask(message, [data](buzz::XmppClient* client) {
                return new ContactSearchTask(client, data);
            });
        }
        case message::ADD_CONTACT_REQUEST_TYPE: {
            if (holdUntilValidated(message)) return nullptr;
            const Contact& contact =
                payloadOrDefault<message::ADD_CONTACT_REQUEST_TYPE>(*message).contact();
            ContactAdditionData data;
            data.sequence = sequence;
            data.accountId = contact.account_id();
            data.firstName = contact.first_name();
            data.lastName = contact.last_name();
            return makeTask(message, [data](buzz::XmppClient* client) {
                return new ContactAdditionTask(client, data);
            });
        }
        case message::VALIDATION_CODE_REQUIRED_SEND_CODE_TYPE: {
            if (holdUntilValidated(message)) return nullptr;
            const int32_t delivery =
                payloadOrDefault<message::VALIDATION_CODE_REQUIRED_SEND_CODE_TYPE>(*message)
                    .delivery();
            return makeTask(message, [sequence, delivery](buzz::XmppClient* client) {
                return new XmppSendValidationCodeTask(client, sequence, delivery);
            });
        }
        case message::QUERY_UNREAD_MISSED_CALL_NUMBER_TYPE:
        case message::CLEAR_UNREAD_MISSED_CALL_NUMBER_TYPE: {
            if (holdUntilValidated(message)) return nullptr;
            const int32_t mode = type == message::QUERY_UNREAD_MISSED_CALL_NUMBER_TYPE
                                     ? XmppUnreadMissedCallNumberTask::kQuery
                                     : XmppUnreadMissedCallNumberTask::kClear;
            return makeTask(message, [sequence, mode](buzz::XmppClient* client) {
                return new XmppUnreadMissedCallNumberTask(client, sequence, mode);
            });
        }
        case message::REQUEST_VIDEO_MAIL_TYPE:
            ZK_LOG_WARN(jingle, "%s: Need to send stanza to get new list of video mails.",
                        kDispatchName);
            return nullptr;
        case event::AUDIO_MODE_CHANGED_TYPE:
            forwardToMediaEngine(message);
            return nullptr;
        default:
            ZK_LOG_ERROR(jingle, "Not handled message %d", type);
            return nullptr;
    }
}

stack::loop::Task* ProcessorImpl::registrationRoad(const messaging::MsgPtr& message) {
    const int32_t type = message->type();
    UserInfo* info = UserInfo::getInstance();
    if (info == nullptr) return nullptr;
    ZK_LOG_TRACE(jingle, "Handling register/trigger msg %d", type);
    if (!isValidated()) {
        if (!info->isAddressBookLoaded() && !info->isRegistered()) {
            ZK_LOG_TRACE(jingle,
                         "User is not yet registered and abook is beingloaded. So don't put the "
                         "register message in the queue yet.");
            return nullptr;
        }
        if (type == kTriggerContactsType) {
            ZK_LOG_TRACE(jingle, "Trigger message. Skipping add.");
            return nullptr;
        }
        nudgeLogin();
        info->setRegistrationSent(false);
        ZK_LOG_TRACE(jingle, "NOT VALIDATED: Pushing register message into queue.");
        ConnectionMessageQueue::getInstance()->enqueue(message->clone());
        return nullptr;
    }
    ZK_LOG_TRACE(jingle, "*** User is validated *** ph %s Name %s,%s",
                 info->getPhoneNumber().c_str(), info->getFirstName().c_str(),
                 info->getLastName().c_str());
    if (info->isRegistered()) {
        if (type == kTriggerContactsType) return nullptr;
    } else {
        ZK_LOG_TRACE(jingle, "User is not yet registered - Need to check.");
        if (type == kTriggerContactsType) {
            ZK_LOG_TRACE(jingle, "We have loaded address book.");
            return nullptr;
        }
        if (type == message::SAVE_PERSONALINFO_TYPE) {
            ZK_LOG_TRACE(jingle, "We will use old data from local storage.");
        } else if (!info->isAddressBookLoaded()) {
            ZK_LOG_TRACE(jingle, "Address book is loading. Pushing msg to queue.");
            info->setRegistrationSent(false);
            ConnectionMessageQueue::getInstance()->enqueue(message->clone());
            return nullptr;
        } else {
            ZK_LOG_TRACE(jingle, "Contacts loaded. Processing register message.");
        }
    }
    ZK_LOG_TRACE(jingle, "Processing register / save pers info message type %d", type);
    const auto* payload = messaging::payloadOf<RegisterUserPayload>(*message);
    const RegisterUserPayload& request =
        payload != nullptr ? *payload : RegisterUserPayload::default_instance();
    const init::DevInfo& device = devInfo();
    const std::string fullType = device.get_full_type();
    const std::string deviceId = device.get_device_id();
    ZK_LOG_INFO(jingle, "XmppSessionImpl::%s: Device full_type=[%s], device_id=[%s].",
                kDispatchName, fullType.c_str(), deviceId.c_str());
    VembaRegistrationData data;
    data.sequence = requestSequence(*message);
    data.firstName = info->getFirstName();
    data.lastName = info->getLastName();
    data.phoneNumber = info->getPhoneNumber();
    data.email = info->getEmail();
    data.validationCode = request.register_text_4();
    data.locale = info->getLocale();
    data.deviceType = fullType;
    data.deviceId = deviceId;
    data.storeAddressBook = info->isAddressBookCloudStorageAllowed();
    data.linkAccounts = request.flag_12();
    ZK_LOG_INFO(jingle, "[XmppSessionImpl]device_id=%s", deviceId.c_str());
    stack::loop::Task* task = makeTask(message, [this, data](buzz::XmppClient* client) {
        return new VembaRegistrationTask(this, client, data);
    });
    if (device.get_platform_kind() == init::DevInfo::kPc) info->setRegistered(false);
    return task;
}

stack::loop::Task* ProcessorImpl::contactFilterRequest(const messaging::MsgPtr& message) {
    if (!isValidated()) {
        ZK_LOG_DEBUG(jingle, "%s: Not yet validated - queue message FILTER_CONTACT_TYPE.",
                     kDispatchName);
        queueUntilValidated(message);
        return nullptr;
    }
    if (retryLaterWhen(isInCall(), *this, message)) return nullptr;
    contacts::ContactManager* contactManager = contacts::ContactManager::getInstance();
    if (contactManager->getLoadState() == 1) {
        if (!contactManager->isAddressBookSyncIdle()) {
            ZK_LOG_INFO(jingle, "Addressbook syncing...");
            retryLaterWhen(true, *this, message);
            return nullptr;
        }
        ZK_LOG_INFO(jingle, "Start addressbook sync");
        if (stats_collector* stats = stats_collector::get_instance()) {
            stats->log_time("ab_sync_start", "");
        }
        contactManager->startAddressBookSync();
        const AddressBookSyncData data(static_cast<int64_t>(message->sequence()), 0, 0, 0);
        return makeTask(message, [this, data](buzz::XmppClient* client) {
            return new AddressBookSyncTask(this, client, data);
        });
    }
    UserInfo* info = UserInfo::getInstance();
    if (info == nullptr) return nullptr;
    const bool noPhone = info->getCountryId().empty() || info->getPhoneNumber().empty();
    if (noPhone && info->getEmail().empty()) {
        ZK_LOG_INFO(jingle,
                    "%s: Neither phone number nor email registered yet. Ignore FILTER_CONTACT_TYPE.",
                    kDispatchName);
        return nullptr;
    }
    ZK_LOG_INFO(jingle, "%s: Start contact filter...", kDispatchName);
    contactManager->resetFiltering();
    ClearMsg(kContactFilterTriggerType);
    PostMsg(std::make_shared<CatalogueMessage<kContactFilterTriggerType>>(0));
    return nullptr;
}

stack::loop::Task* ProcessorImpl::contactFilterTrigger(const messaging::MsgPtr& message) {
    if (!isInCall() && contacts::ContactManager::getInstance()->isAddressBookLoaded()) {
        return makeTask(message, [this](buzz::XmppClient* client) {
            return new ContactFilteringTask(this, client);
        });
    }
    ZK_LOG_DEBUG(jingle,
                 "Contact-filter delay (In-call or Address-Book not done loaded). Check back in "
                 "1-sec.");
    retryLaterWhen(true, *this, message);
    return nullptr;
}

stack::loop::Task* ProcessorImpl::addressBookNextPage(const messaging::MsgPtr& message) {
    contacts::ContactManager* contactManager = contacts::ContactManager::getInstance();
    if (contactManager->isAddressBookSyncIdle()) {
        ZK_LOG_DEBUG(jingle, "dropping the address book sync task");
        return nullptr;
    }
    if (isInCall()) {
        contactManager->setAddressBookSyncIdle();
        contactManager->cancelSyncTimeout_();
        return nullptr;
    }
    const auto& payload = payloadOrDefault<kNextSyncType>(*message);
    const AddressBookSyncData data(static_cast<int64_t>(message->sequence()), payload.next_offset(),
                                   payload.version(), 0);
    return makeTask(message, [this, data](buzz::XmppClient* client) {
        return new AddressBookSyncTask(this, client, data);
    });
}

void ProcessorImpl::networkChange(const messaging::MsgPtr& message) {
    ZK_LOG_INFO(jingle, "kNetworkChange received in XmppSessionImpl !");
    MediaEngineManager* engineManager = MediaEngineManager::getInstance();
    if (engineManager != nullptr && engineManager->isInBackground()) {
        ZK_LOG_INFO(jingle, "App in background, no need to login to ejabberd");
        return;
    }
    if (!isInCall()) {
        ZK_LOG_INFO(jingle, "Network changed, Relogin right now");
        relogin();
        return;
    }
    ZK_LOG_INFO(jingle, "network change, will login after call");
    retryLaterWhen(true, *this, message->clone());
}

void ProcessorImpl::pushNotification(const messaging::MsgPtr& message) {
    if (isInCall()) {
        ZK_LOG_WARN(jingle, "Received push notification in call, disregard it");
        return;
    }
    launchedByPush_ = true;
    const auto& payload = payloadOrDefault<message::RECEIVED_PUSH_NOTIFICATION_TYPE>(*message);
    if (sessionManager_) {
        sessionManager_->event_receive_push_notification(callerJid(payload.from_username()),
                                                         "Unknown Caller", payload.call_id(),
                                                         payload.session_id());
    }
    relogin();
}

void ProcessorImpl::toBackground(const messaging::MsgPtr& message) {
    MediaEngineManager* engineManager = MediaEngineManager::getInstance();
    if (client_ == nullptr) {
        if (engineManager != nullptr) engineManager->suspend();
        return;
    }
    if (!isInCall()) {
        ZK_LOG_TRACE(jingle, "Start logging out now ");
        logout();
        if (engineManager != nullptr) engineManager->suspend();
        contacts::ContactManager::getInstance()->stopLoadingContacts();
        if (auto detector = network::nat_type_detector::get_instance()) detector->close();
        if (stats_collector* stats = stats_collector::get_instance()) stats->close();
        return;
    }
    const auto& payload = payloadOrDefault<message::PUT_APP_IN_BACKGROUND_TYPE>(*message);
    if (payload.background_state() != BackgroundPayload::BACKGROUND_CALL_UNTOUCHED) {
        sessionManager_->enter_background();
    } else {
        ZK_LOG_TRACE(jingle, "Do nothing with PUT_APP_IN_BACKGROUND_TYPE");
    }
}

stack::loop::Task* ProcessorImpl::invitation(const messaging::MsgPtr& message) {
    const int32_t type = message->type();
    const int32_t mode = devInfo().get_invite_mode();
    const uint64_t sequence = message->sequence();
    const auto low = static_cast<uint32_t>(sequence & 0xFFFFFFFFu);
    const auto high = static_cast<uint32_t>(sequence >> 32);
    if (type == message::SEND_INVITE_LIST_TYPE) {
        if (mode == 1) return nullptr;
        if (holdUntilValidated(message)) return nullptr;
        const auto& payload = payloadOrDefault<message::SEND_INVITE_LIST_TYPE>(*message);
        SendInviteData data(low, high, SendInviteData::kEmail, payload.invite_token());
        for (const Invitee& invitee : payload.invitees()) {
            data.addInvitee(invitee.text_1(), invitee.text_2(), invitee.text_3(),
                            invitee.text_4());
        }
        return makeTask(message, [this, data](buzz::XmppClient* client) {
            return new SendInviteTask(this, client, data);
        });
    }
    if (type == message::INVITE_EMAIL_SEND_TYPE && mode == 0) return nullptr;
    const auto* payload = messaging::payloadOf<InviteSendPayload>(*message);
    const InviteSendPayload& request =
        payload != nullptr ? *payload : InviteSendPayload::default_instance();
    if (request.has_send_flag() && !request.send_flag()) return nullptr;
    if (holdUntilValidated(message)) return nullptr;
    const bool email = type == message::INVITE_EMAIL_SEND_TYPE;
    const int32_t kind = !email && mode == 0 ? SendInviteData::kSms : SendInviteData::kServerDelivery;
    SendInviteData data(low, high, kind);
    for (const Invitee& invitee : request.invitees()) {
        ZK_LOG_DEBUG(jingle, "%s: ... SMS sent to [%s].", kDispatchName, invitee.text_4().c_str());
        if (email) {
            data.addInvitee(invitee.text_1(), invitee.text_2(), invitee.text_3(), "");
        } else {
            data.addInvitee(invitee.text_1(), invitee.text_2(), "", invitee.text_4());
        }
    }
    data.setSubject(request.text_5());
    data.setBody(request.text_6());
    return makeTask(message, [this, data](buzz::XmppClient* client) {
        return new SendInviteTask(this, client, data);
    });
}

void ProcessorImpl::videoAnimation(const messaging::MsgPtr& message) {
    animation::AnimationManager* animations = animation::AnimationManager::getInstance();
    if (animations == nullptr || animations->isRunning()) return;
    if (!animations->isFeatureSupported("kiss")) {
        ZK_LOG_INFO(jingle, "Feature %s not supported", "kiss");
    } else if (sessionManager_) {
        sessionManager_->send_animation_request(message);
    }
    animations->handleRequest(message);
}

void ProcessorImpl::pushWakeUp() {
    auto push = vemba::vemba_push_service::getInstance();
    if (!push) return;
    push->updatePresence(0, -1, -1);
    if (!push->isConnected()) {
        ZK_LOG_WARN(jingle, "VEMBA PUSH: not connected with the server now, restart connecting");
        push->restart();
    } else {
        push->sendPresenceNow();
    }
}

stack::loop::Task* ProcessorImpl::deviceToken(const messaging::MsgPtr& message) {
    const auto* payload = messaging::payloadOf<VembaDeviceTokenPayload>(*message);
    if (payload == nullptr || payload->device_token().empty()) return nullptr;
    if (payload->has_device_token_type()) {
        setDeviceToken(payload->device_token(), payload->device_token_type());
    }
    UserInfo* info = UserInfo::getInstance();
    if (info == nullptr || !info->isRegistered()) return nullptr;
    if (holdUntilValidated(message)) return nullptr;
    DeviceTokenData data;
    data.sequence = requestSequence(*message);
    data.token = payload->device_token();
    return makeTask(message, [this, data](buzz::XmppClient* client) {
        return new DeviceTokenTask(this, client, data);
    });
}

stack::loop::Task* ProcessorImpl::callLog(const messaging::MsgPtr& message) {
    callstore::CallStore* store = callstore::CallStore::getInstance();
    const bool request = message->type() == message::REQUEST_CALL_LOG_TYPE;
    if (!isValidated()) {
        nudgeLogin();
        queueUntilValidated(message);
        // Until the service answers, the user interface gets what is stored.
        if (request && store != nullptr) store->sendCachedRecordsToUI(20000, 0);
        return nullptr;
    }
    if (request) {
        const auto& payload = payloadOrDefault<message::REQUEST_CALL_LOG_TYPE>(*message);
        const bool flag = payload.has_request_flag() ? payload.request_flag() : true;
        if (store != nullptr) store->requestServerRecords(flag, 0, 0);
        return nullptr;
    }
    const int64_t sequence = requestSequence(*message);
    const auto& payload = payloadOrDefault<message::DELETE_CALL_LOG_TYPE>(*message);
    if (payload.has_delete_all() && payload.delete_all()) {
        if (store != nullptr) store->handleRequest(callstore::CallStore::kDeleteAll);
        return makeTask(message, [sequence](buzz::XmppClient* client) {
            return new XmppCallLogDeleteTask(client, sequence);
        });
    }
    std::vector<callstore::CallRecord> records;
    for (const CallEntry& entry : payload.entries()) {
        const std::string id = store != nullptr ? store->lookupRecordId(entry.account_id()) : "";
        if (!id.empty()) records.push_back({id, entry.start_time()});
    }
    if (store != nullptr) store->handleRequest(callstore::CallStore::kDeleteListed);
    return makeTask(message, [sequence, records](buzz::XmppClient* client) {
        return new XmppCallLogDeleteTask(client, sequence, records);
    });
}

// ---------------------------------------------------------------------------
// Calls, audio, token, filtering start

bool ProcessorImpl::isInCall() const { return sessionManager_ && sessionManager_->is_in_call(); }

void ProcessorImpl::handleAudioControl(const messaging::MsgPtr& message) {
    const auto* payload = messaging::payloadOf<AudioControlPayload>(*message);
    audio::AudioModeManager* audio = audioMode();
    if (payload == nullptr || audio == nullptr) return;
    if (payload->has_speaker_on()) audio->setSpeaker(payload->speaker_on());
    if (payload->has_muted()) audio->setMute(payload->muted());
}

void ProcessorImpl::acceptCall(const messaging::MsgPtr&) {
    if (sessionManager_) sessionManager_->accept_call();
}

void ProcessorImpl::rejectCall(const messaging::MsgPtr&) {
    if (sessionManager_) sessionManager_->end_call();
}

void ProcessorImpl::terminateCall(const messaging::MsgPtr&) {
    if (sessionManager_) sessionManager_->end_call();
}

void ProcessorImpl::endCall() {
    if (sessionManager_) sessionManager_->end_call();
}

void ProcessorImpl::addVideo(const messaging::MsgPtr&) {
    if (sessionManager_) sessionManager_->add_video();
}

void ProcessorImpl::removeVideo(const messaging::MsgPtr&) {
    if (sessionManager_) sessionManager_->remove_video();
}

void ProcessorImpl::switchCamera(const std::string&) {
    if (sessionManager_) sessionManager_->switch_camera();
}

void ProcessorImpl::setDeviceToken(const std::string& token, int32_t type) {
    if (type != 0) {
        ZK_LOG_INFO(jingle, "Stop vemba push service since the device has native push service support");
        if (auto push = vemba::vemba_push_service::getInstance()) push->stop();
    }
    if (UserInfo* info = UserInfo::getInstance()) info->setDeviceToken(token, type);
}

void ProcessorImpl::DoContactFilter() {
    constexpr const char* kName = "zindrok::xmpp::ProcessorImpl::DoContactFilter";
    if (launchedByPush_) {
        PostDelayedMsg(kPushFilterDelayMs, std::make_shared<CatalogueMessage<kContactFilterType>>(0),
                       false);
        ZK_LOG_INFO(jingle, "%s: Launched by push notification - postpone contact-filtering for 15 sec.",
                    kName);
        return;
    }
    UserInfo* info = UserInfo::getInstance();
    if (info == nullptr || !info->allowLocalAddressBookAccess()) return;
    // The desktop has no country-codes driver of its own; its answer is fixed.
    auto* countries = dynamic_cast<driver::CountryCodes*>(driver::getDriver(driver::kCountryCodes));
    info->setIsoCountryCode(countries != nullptr ? countries->getIsoCountryCode()
                                                 : driver::CountryCodes::kDesktopIsoCountry);
    messaging::postMessage("jingle", std::make_shared<CatalogueMessage<kContactFilterType>>(0));
}

void ProcessorImpl::clearAllAndLogout() {
    ClearAllMsg();
    logout();
}

}  // namespace zindrok::xmpp
