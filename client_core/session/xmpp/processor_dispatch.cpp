#include "client_core/session/xmpp/processor_dispatch.h"

#include <memory>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/contacts/filtering_contacts.h"
#include "client_core/common/driver/audio_mode_manager.h"
#include "client_core/common/driver/country_codes.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/network/nat_type_detector.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/call_store/call_store.h"
#include "client_core/session/host/session_host.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/connection_message_queue.h"
#include "client_core/session/xmpp/processor_call_control.h"
#include "client_core/session/xmpp/processor_internal.h"
#include "client_core/session/xmpp/processor_push.h"
#include "client_core/session/xmpp/request_dispatch.h"
#include "client_core/session/xmpp/task_base/vemba_xmpp_task.h"
#include "client_core/session/xmpp/tasks/call_log_tasks.h"
#include "client_core/session/xmpp/tasks/contact_filtering_tasks.h"
#include "client_core/session/xmpp/tasks/device_token_tasks.h"
#include "client_core/session/xmpp/tasks/invite_tasks.h"
#include "client_core/session/xmpp/tasks/registration_tasks.h"
#include "client_core/session/xmpp/xmpp_connection_manager.h"
#include "stack/loop/thread_checker.h"

namespace zindrok::xmpp {

using namespace processor;

namespace {
constexpr int64_t kPushFilterDelayMs = 15000;

// The address book is synced from the service and holds nothing: the
// registration's reply empties it at the sign-in until the sync fills it
// again. Such a book is fetched whole even during a call, as only it names a
// caller ringing meanwhile; any other waits for the call's end.
bool syncedBookIsEmpty(contacts::ContactManager* contactManager) {
    return contactManager->getLoadState() == 1 &&
           contactManager->getFilteringContacts()->contactCount() == 0;
}
}  // namespace

ProcessorDispatch::ProcessorDispatch(ProcessorImpl& processor) : processor_(processor) {
    addEntries();
}

void ProcessorDispatch::add(std::initializer_list<int32_t> types, Entry entry) {
    for (int32_t type : types) entries_.emplace(type, entry);
}

void ProcessorDispatch::addAction(std::initializer_list<int32_t> types, Action action) {
    add(types, [action](const messaging::MsgPtr& message) -> stack::loop::Task* {
        action(message);
        return nullptr;
    });
}

stack::loop::Task* ProcessorDispatch::messageToTask(const messaging::MsgPtr& message) {
    VEMBA_DCHECK_THREAD(processor_.isCurrentThread());
    const int32_t type = message->type();
    session::EngineHost* engineManager = session::engineHost();
    const int32_t engineState = engineManager != nullptr ? engineManager->getState() : 0;
    if (!dispatchEntry(type, engineState)) return nullptr;
    auto entry = entries_.find(type);
    if (entry == entries_.end()) {
        ZK_LOG_ERROR(jingle, "Not handled message %d", type);
        return nullptr;
    }
    return entry->second(message);
}

void ProcessorDispatch::addEntries() {
    ProcessorImpl& p = processor_;
    const auto member = [this](stack::loop::Task* (ProcessorDispatch::*step)(
                            const messaging::MsgPtr&)) {
        return [this, step](const messaging::MsgPtr& message) { return (this->*step)(message); };
    };
    const auto forwardThen = [&p](std::function<void(const messaging::MsgPtr&)> then) {
        return [&p, then](const messaging::MsgPtr& message) {
            p.forwardToMediaEngine(message);
            then(message);
        };
    };
    add({kTriggerContactsType, message::SAVE_PERSONALINFO_TYPE, message::REGISTER_USER_TYPE},
        member(&ProcessorDispatch::registrationRoad));
    addAction({kEndCallType}, [&p](const messaging::MsgPtr&) { p.endCall(); });
    add({kContactFilterType}, member(&ProcessorDispatch::contactFilterRequest));
    addAction({kNetworkChangeType},
              [this](const messaging::MsgPtr& message) { networkChange(message); });
    add({kStartValidationType}, member(&ProcessorDispatch::startValidation));
    addAction({ProcessorImpl::kLogoutStaleClientType}, [&p](const messaging::MsgPtr&) {
        if (p.client_ != nullptr && !p.client_->allChildrenDone()) p.logout();
    });
    addAction({kIdleType, VembaXmppTask::kStanzaTimeoutType}, [](const messaging::MsgPtr&) {});
    addAction({kActivityCheckType}, [](const messaging::MsgPtr& message) {
        // A fresh copy keeps the idle period the manager tagged it with.
        messaging::postMessage("jingle", message->clone());
        ZK_LOG_TRACE(jingle, "PostMsg IDLE_TIMEOUT to message router");
    });
    add({kContactFilterTriggerType}, member(&ProcessorDispatch::contactFilterTrigger));
    add({kNextSyncType}, member(&ProcessorDispatch::addressBookNextPage));
    add({kLinkingStatusType}, member(&ProcessorDispatch::linkingStatus));
    addAction({message::LOGIN_NOTIFICATION_USER_ACCEPTED_TYPE, message::LOGIN_NOTIFICATION_TYPE,
               message::LOGIN_TYPE},
              [&p](const messaging::MsgPtr& message) { p.handleConnectMessage_(message); });
    addAction({message::RECEIVED_PUSH_NOTIFICATION_TYPE},
              [&p](const messaging::MsgPtr& message) { p.push_->pushNotification(message); });
    addAction({message::PUT_APP_IN_BACKGROUND_TYPE},
              [this](const messaging::MsgPtr& message) { toBackground(message); });
    addAction({message::MAKE_CALL_TYPE},
              [&p](const messaging::MsgPtr& message) { p.calls_->makeCall(message); });
    addAction({message::REJECT_CALL_TYPE},
              forwardThen([&p](const messaging::MsgPtr& message) { p.rejectCall(message); }));
    addAction({message::TERMINATE_CALL_TYPE},
              [&p](const messaging::MsgPtr& message) { p.terminateCall(message); });
    addAction({message::ADD_VIDEO_TYPE},
              forwardThen([&p](const messaging::MsgPtr& message) { p.addVideo(message); }));
    addAction({message::REMOVE_VIDEO_TYPE},
              forwardThen([&p](const messaging::MsgPtr& message) { p.removeVideo(message); }));
    addAction({message::ACCEPT_CALL_TYPE}, [&p](const messaging::MsgPtr& message) {
        if (audio::AudioModeManager* audio = audioMode()) audio->setMuted(false);
        p.forwardToMediaEngine(message);
        p.acceptCall(message);
    });
    add({message::SEND_INVITE_LIST_TYPE, message::INVITE_EMAIL_SEND_TYPE,
         message::INVITE_SMS_SEND_TYPE},
        member(&ProcessorDispatch::invitation));
    addAction({message::START_VIDEO_ANIMATION_TYPE},
              [&p](const messaging::MsgPtr&) { p.calls_->videoAnimation(); });
    add({message::VALIDATION_REQUEST_TYPE}, member(&ProcessorDispatch::validationRequest));
    addAction({message::SWITCH_CAMERA_TYPE}, [&p](const messaging::MsgPtr& message) {
        const SwitchCameraPayload& camera = payloadOrDefault<message::SWITCH_CAMERA_TYPE>(*message);
        p.switchCamera(camera.camera_text(), camera.camera_number());
    });
    addAction({message::PUT_APP_IN_FOREGROUND_TYPE},
              [&p](const messaging::MsgPtr&) { p.calls_->toForeground(); });
    addAction({message::UI_WAKEUP_TYPE}, [&p](const messaging::MsgPtr&) { p.push_->pushWakeUp(); });
    add({message::UPDATE_DEVICE_TOKEN_TYPE}, member(&ProcessorDispatch::deviceToken));
    addAction({message::ACKNOWLEDGE_REGISTRATION_ERROR_TYPE}, [&p](const messaging::MsgPtr&) {
        auto failed = std::make_shared<CatalogueMessage<event::VALIDATION_FAILED_TYPE>>(0);
        failed->mutable_payload()->set_text("User registration failed");
        p.forwardToMediaEngine(failed);
    });
    add({message::REQUEST_CALL_LOG_TYPE, message::DELETE_CALL_LOG_TYPE},
        member(&ProcessorDispatch::callLog));
    add({message::CONTACT_SEARCH_REQUEST_TYPE}, member(&ProcessorDispatch::contactSearch));
    add({message::ADD_CONTACT_REQUEST_TYPE}, member(&ProcessorDispatch::contactAddition));
    add({message::VALIDATION_CODE_REQUIRED_SEND_CODE_TYPE},
        member(&ProcessorDispatch::sendValidationCode));
    add({message::QUERY_UNREAD_MISSED_CALL_NUMBER_TYPE,
         message::CLEAR_UNREAD_MISSED_CALL_NUMBER_TYPE},
        member(&ProcessorDispatch::unreadMissedCallNumber));
    addAction({message::REQUEST_VIDEO_MAIL_TYPE}, [](const messaging::MsgPtr&) {
        ZK_LOG_WARN(jingle, "%s: Need to send stanza to get new list of video mails.",
                    kDispatchName);
    });
    addAction({event::AUDIO_MODE_CHANGED_TYPE},
              [&p](const messaging::MsgPtr& message) { p.forwardToMediaEngine(message); });
}

stack::loop::Task* ProcessorDispatch::startValidation(const messaging::MsgPtr& message) {
    VembaValidationData data;
    data.sequence = requestSequence(*message);
    data.locale = devInfo().get_locale();
    if (data.locale.empty()) {
        if (UserInfo* info = UserInfo::getInstance()) data.locale = info->getLocale();
    }
    return processor_.makeTask(message, [this, data](buzz::XmppClient* client) {
        return new VembaValidationTask(&processor_, client, data);
    });
}

stack::loop::Task* ProcessorDispatch::linkingStatus(const messaging::MsgPtr& message) {
    const auto& payload = payloadOrDefault<kLinkingStatusType>(*message);
    const std::string countryId = payload.country_id();
    const std::string number = payload.subscriber_number();
    return processor_.makeTask(message, [countryId, number](buzz::XmppClient* client) {
        return new LinkingStatusTask(client, countryId, number);
    });
}

stack::loop::Task* ProcessorDispatch::validationRequest(const messaging::MsgPtr& message) {
    if (holdUntilValidated(message)) return nullptr;
    RegistrationValidationData data;
    data.sequence = requestSequence(*message);
    data.deviceType = devInfo().get_full_type();
    ZK_LOG_INFO(jingle, "Device Type=%s", data.deviceType.c_str());
    return processor_.makeTask(message, [this, data](buzz::XmppClient* client) {
        return new RegistrationValidationTask(&processor_, client, data);
    });
}

stack::loop::Task* ProcessorDispatch::contactSearch(const messaging::MsgPtr& message) {
    if (holdUntilValidated(message,
                           "Put message CONTACT_SEARCH_REQUEST_TYPE to cached message queue")) {
        return nullptr;
    }
    const auto& payload = payloadOrDefault<message::CONTACT_SEARCH_REQUEST_TYPE>(*message);
    ContactSearchData data;
    data.sequence = requestSequence(*message);
    data.email = payload.email();
    data.subscriberNumber = payload.phone_number().subscriber_number();
    data.countryId = payload.phone_number().country_code().country_id();
    return processor_.makeTask(
        message, [data](buzz::XmppClient* client) { return new ContactSearchTask(client, data); });
}

stack::loop::Task* ProcessorDispatch::contactAddition(const messaging::MsgPtr& message) {
    if (holdUntilValidated(message)) return nullptr;
    const Contact& contact =
        payloadOrDefault<message::ADD_CONTACT_REQUEST_TYPE>(*message).contact();
    ContactAdditionData data;
    data.sequence = requestSequence(*message);
    data.accountId = contact.account_id();
    data.firstName = contact.first_name();
    data.lastName = contact.last_name();
    return processor_.makeTask(message, [data](buzz::XmppClient* client) {
        return new ContactAdditionTask(client, data);
    });
}

stack::loop::Task* ProcessorDispatch::sendValidationCode(const messaging::MsgPtr& message) {
    if (holdUntilValidated(message)) return nullptr;
    const int64_t sequence = requestSequence(*message);
    const int32_t delivery =
        payloadOrDefault<message::VALIDATION_CODE_REQUIRED_SEND_CODE_TYPE>(*message).delivery();
    return processor_.makeTask(message, [sequence, delivery](buzz::XmppClient* client) {
        return new XmppSendValidationCodeTask(client, sequence, delivery);
    });
}

stack::loop::Task* ProcessorDispatch::unreadMissedCallNumber(const messaging::MsgPtr& message) {
    if (holdUntilValidated(message)) return nullptr;
    const int32_t mode = message->type() == message::QUERY_UNREAD_MISSED_CALL_NUMBER_TYPE
                             ? XmppUnreadMissedCallNumberTask::kQuery
                             : XmppUnreadMissedCallNumberTask::kClear;
    return processor_.makeTask(message, [mode](buzz::XmppClient* client) {
        return new XmppUnreadMissedCallNumberTask(client, mode);
    });
}

bool ProcessorDispatch::isValidated() const {
    XmppConnectionManager* manager = XmppConnectionManager::getInstance();
    return manager != nullptr && manager->isValidated();
}

void ProcessorDispatch::queueUntilValidated(const messaging::MsgPtr& message) {
    const int id = ConnectionMessageQueue::getInstance()->enqueue(message);
    ZK_LOG_DEBUG(jingle, "Not yet validated - queue message %d as entry %d", message->type(), id);
}

bool ProcessorDispatch::holdUntilValidated(const messaging::MsgPtr& message) {
    if (isValidated()) return false;
    queueUntilValidated(message);
    return true;
}

bool ProcessorDispatch::holdUntilValidated(const messaging::MsgPtr& message, const char* note) {
    if (isValidated()) return false;
    ZK_LOG_DEBUG(jingle, "%s: %s", kDispatchName, note);
    queueUntilValidated(message);
    return true;
}

void ProcessorDispatch::nudgeLogin() {
    if (shouldNudgeLogin(pr::steady_ms(), processor_.lastConnectAttempt())) {
        messaging::postMessage("jingle", makeLoginMessage());
    }
}

stack::loop::Task* ProcessorDispatch::makeTask(const messaging::MsgPtr& message,
                                               const ProcessorImpl::TaskMaker& maker) {
    if (processor_.client_ == nullptr) {
        // Validated implies a client; between a close and the next login a
        // request must not make a task without a parent.
        if (ProcessorImpl::needsValidatedAccount(message->type())) {
            const int id = ConnectionMessageQueue::getInstance()->enqueue(message);
            ZK_LOG_DEBUG(jingle, "No XMPP client - queue message %d as entry %d", message->type(),
                         id);
        } else {
            ZK_LOG_WARN(jingle, "No XMPP client - message %d dropped", message->type());
        }
        return nullptr;
    }
    return maker(processor_.client_);
}

stack::loop::Task* ProcessorDispatch::registrationRoad(const messaging::MsgPtr& message) {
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
    stack::loop::Task* task = processor_.makeTask(message, [this, data](buzz::XmppClient* client) {
        return new VembaRegistrationTask(&processor_, client, data);
    });
    if (device.get_platform_kind() == init::DevInfo::kPc) info->setRegistered(false);
    return task;
}

stack::loop::Task* ProcessorDispatch::contactFilterRequest(const messaging::MsgPtr& message) {
    if (holdUntilValidated(message, "Not yet validated - queue message FILTER_CONTACT_TYPE.")) {
        return nullptr;
    }
    contacts::ContactManager* contactManager = contacts::ContactManager::getInstance();
    if (retryLaterWhen(processor_.isInCall() && !syncedBookIsEmpty(contactManager), processor_,
                       message)) {
        return nullptr;
    }
    if (contactManager->getLoadState() == 1) {
        if (!contactManager->isAddressBookSyncIdle()) {
            ZK_LOG_INFO(jingle, "Addressbook syncing...");
            retryLaterWhen(true, processor_, message);
            return nullptr;
        }
        ZK_LOG_INFO(jingle, "Start addressbook sync");
        if (auto stats = stats_collector::get_instance()) {
            stats->log_time("ab_sync_start", "");
        }
        contactManager->beginAddressBookSync();
        const AddressBookSyncData data(static_cast<int64_t>(message->sequence()), 0, 0, 0);
        return processor_.makeTask(message, [this, data](buzz::XmppClient* client) {
            return new AddressBookSyncTask(&processor_, client, data);
        });
    }
    UserInfo* info = UserInfo::getInstance();
    if (info == nullptr) return nullptr;
    const bool noPhone = info->getCountryId().empty() || info->getPhoneNumber().empty();
    if (noPhone && info->getEmail().empty()) {
        ZK_LOG_INFO(
            jingle,
            "%s: Neither phone number nor email registered yet. Ignore FILTER_CONTACT_TYPE.",
            kDispatchName);
        return nullptr;
    }
    ZK_LOG_INFO(jingle, "%s: Start contact filter...", kDispatchName);
    contactManager->resetFiltering();
    processor_.ClearMsg(kContactFilterTriggerType);
    processor_.PostMsg(std::make_shared<CatalogueMessage<kContactFilterTriggerType>>(0));
    return nullptr;
}

stack::loop::Task* ProcessorDispatch::contactFilterTrigger(const messaging::MsgPtr& message) {
    if (!processor_.isInCall() && contacts::ContactManager::getInstance()->isContactsLoaded()) {
        return processor_.makeTask(message, [this](buzz::XmppClient* client) {
            return new ContactFilteringTask(&processor_, client);
        });
    }
    ZK_LOG_DEBUG(jingle,
                 "Contact-filter delay (In-call or Address-Book not done loaded). Check back in "
                 "1-sec.");
    retryLaterWhen(true, processor_, message);
    return nullptr;
}

stack::loop::Task* ProcessorDispatch::addressBookNextPage(const messaging::MsgPtr& message) {
    contacts::ContactManager* contactManager = contacts::ContactManager::getInstance();
    if (contactManager->isAddressBookSyncIdle()) {
        ZK_LOG_DEBUG(jingle, "dropping the address book sync task");
        return nullptr;
    }
    if (processor_.isInCall() && !syncedBookIsEmpty(contactManager)) {
        contactManager->setAddressBookSyncIdle();
        contactManager->cancelSyncTimeout_();
        return nullptr;
    }
    const auto& payload = payloadOrDefault<kNextSyncType>(*message);
    const AddressBookSyncData data(static_cast<int64_t>(message->sequence()), payload.next_offset(),
                                   payload.version(), 0);
    return processor_.makeTask(message, [this, data](buzz::XmppClient* client) {
        return new AddressBookSyncTask(&processor_, client, data);
    });
}

void ProcessorDispatch::networkChange(const messaging::MsgPtr& message) {
    ZK_LOG_INFO(jingle, "kNetworkChange received in XmppSessionImpl !");
    session::EngineHost* engineManager = session::engineHost();
    if (engineManager != nullptr && engineManager->isInBackground()) {
        ZK_LOG_INFO(jingle, "App in background, no need to login to ejabberd");
        return;
    }
    if (!processor_.isInCall()) {
        ZK_LOG_INFO(jingle, "Network changed, Relogin right now");
        processor_.relogin();
        return;
    }
    ZK_LOG_INFO(jingle, "network change, will login after call");
    retryLaterWhen(true, processor_, message->clone());
}

void ProcessorDispatch::toBackground(const messaging::MsgPtr& message) {
    session::EngineHost* engineManager = session::engineHost();
    if (processor_.client_ == nullptr) {
        if (engineManager != nullptr) engineManager->suspend();
        return;
    }
    if (!processor_.isInCall()) {
        ZK_LOG_TRACE(jingle, "Start logging out now ");
        processor_.logout();
        if (engineManager != nullptr) engineManager->suspend();
        contacts::ContactManager::getInstance()->stopLoadingContacts();
        if (auto detector = network::nat_type_detector::get_instance()) detector->close();
        if (auto stats = stats_collector::get_instance()) stats->close();
        return;
    }
    const auto& payload = payloadOrDefault<message::PUT_APP_IN_BACKGROUND_TYPE>(*message);
    if (payload.background_state() != BackgroundPayload::BACKGROUND_CALL_UNTOUCHED) {
        processor_.sessionManager_->enter_background();
    } else {
        ZK_LOG_TRACE(jingle, "Do nothing with PUT_APP_IN_BACKGROUND_TYPE");
    }
}

stack::loop::Task* ProcessorDispatch::invitation(const messaging::MsgPtr& message) {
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
            data.addInvitee(invitee.text_1(), invitee.text_2(), invitee.text_3(), invitee.text_4());
        }
        return processor_.makeTask(message, [this, data](buzz::XmppClient* client) {
            return new SendInviteTask(&processor_, client, data);
        });
    }
    if (type == message::INVITE_EMAIL_SEND_TYPE && mode == 0) return nullptr;
    const auto* payload = messaging::payloadOf<InviteSendPayload>(*message);
    const InviteSendPayload& request =
        payload != nullptr ? *payload : InviteSendPayload::default_instance();
    if (request.has_send_flag() && !request.send_flag()) return nullptr;
    if (holdUntilValidated(message)) return nullptr;
    const bool email = type == message::INVITE_EMAIL_SEND_TYPE;
    const int32_t kind =
        !email && mode == 0 ? SendInviteData::kSms : SendInviteData::kServerDelivery;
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
    return processor_.makeTask(message, [this, data](buzz::XmppClient* client) {
        return new SendInviteTask(&processor_, client, data);
    });
}

stack::loop::Task* ProcessorDispatch::deviceToken(const messaging::MsgPtr& message) {
    const auto* payload = messaging::payloadOf<VembaDeviceTokenPayload>(*message);
    if (payload == nullptr || payload->device_token().empty()) return nullptr;
    if (payload->has_device_token_type()) {
        processor_.setDeviceToken(payload->device_token(), payload->device_token_type());
    }
    UserInfo* info = UserInfo::getInstance();
    if (info == nullptr || !info->isRegistered()) return nullptr;
    if (holdUntilValidated(message)) return nullptr;
    DeviceTokenData data;
    data.sequence = requestSequence(*message);
    data.token = payload->device_token();
    return processor_.makeTask(message, [this, data](buzz::XmppClient* client) {
        return new DeviceTokenTask(&processor_, client, data);
    });
}

stack::loop::Task* ProcessorDispatch::callLog(const messaging::MsgPtr& message) {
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
    const auto& payload = payloadOrDefault<message::DELETE_CALL_LOG_TYPE>(*message);
    if (payload.has_delete_all() && payload.delete_all()) {
        if (store != nullptr) store->handleRequest(callstore::CallStore::kDeleteAll);
        return processor_.makeTask(
            message, [](buzz::XmppClient* client) { return new XmppCallLogDeleteTask(client); });
    }
    // The service names its entries by peer id; an entry whose account the
    // log does not know cannot be named and is left out.
    std::vector<callstore::CallRecord> records;
    for (const CallEntry& entry : payload.entries()) {
        const std::string peer =
            store != nullptr ? store->getPeerIdByAccountId(entry.account_id()) : "";
        if (peer.empty()) continue;
        callstore::CallRecord record;
        record.peerId = peer;
        record.startTime = entry.start_time();
        records.push_back(record);
    }
    if (store != nullptr) store->handleRequest(callstore::CallStore::kDeleteListed);
    return processor_.makeTask(message, [records](buzz::XmppClient* client) {
        return new XmppCallLogDeleteTask(client, records);
    });
}

void ProcessorDispatch::DoContactFilter() {
    constexpr const char* kName = "zindrok::xmpp::ProcessorImpl::DoContactFilter";
    if (processor_.launchedByPush_) {
        processor_.PostDelayedMsg(kPushFilterDelayMs,
                                  std::make_shared<CatalogueMessage<kContactFilterType>>(0), false);
        ZK_LOG_INFO(jingle,
                    "%s: Launched by push notification - postpone contact-filtering for 15 sec.",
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

}  // namespace zindrok::xmpp
