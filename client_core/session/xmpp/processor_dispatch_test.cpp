// The processor's throttle and dispatch with their neighbours: what reaches
// the media engine, the neighbours and the task maker, in order, for the
// requests whose handling depends on the processor's state.
#include <gtest/gtest.h>

#include <algorithm>

#include "client_core/common/contacts/contact_store.h"
#include "client_core/common/driver/audio_mode_manager.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/messaging/message.h"
#include "client_core/session/call_store/call_store.h"
#include "client_core/session/vemba_push/push_service_test_support.h"
#include "client_core/session/xmpp/call/callee_test_support.h"
#include "client_core/session/xmpp/call/vemba_call_session.h"
#include "client_core/session/xmpp/call/vemba_session_manager.h"
#include "client_core/session/xmpp/connection_message_queue.h"
#include "client_core/session/xmpp/processor_reply_environment.h"
#include "client_core/session/xmpp/processor_test_support.h"
#include "stack/loop/thread_checker.h"
#include "tests/standins/account_standins.h"
#include "tests/standins/call_standins.h"

namespace zindrok::xmpp_test {
namespace {

using account_test::StandIns;
using call_test::CallStandIns;
namespace msg = xmpp::message;
using messaging::testing::drain;

class FakeAudio : public audio::AudioModeManager {
  public:
    void init() override {}
    void setMode(int32_t) override {}
    int32_t getMode() override { return 0; }
    void setSpeakerOn(bool on) override {
        StandIns::record(on ? "audio.speaker(1)" : "audio.speaker(0)");
    }
    bool isSpeakerOn() override { return true; }
    void setMuted(bool muted) override {
        StandIns::record(muted ? "audio.mute(1)" : "audio.mute(0)");
    }
    bool isMuted() override { return false; }
    bool isProcessingAllowed() override { return true; }
    void callStarted() override {}
    void callEnded() override {}
    bool isHeadsetRoute() override { return false; }
    bool isExternalRoute() override { return false; }
    bool isExternalRouteAvailable() override { return false; }
};

class DispatchTest : public FakeClockProcessorTest {
  protected:
    void SetUp() override {
        StandIns::reset();
        CallStandIns::reset();
        FakeClockProcessorTest::SetUp();
        driver::registerDriver(&audio_);
        config_->set("device.username", "u42");
        // The contact manager looks its store up once, when the processor
        // starts; resolve type 0: filtering passes, no address-book sync.
        config_->set("contact.resolve_type", "0");
        driver::registerDriver(&contactStore_);
        startProcessor();
        onProcessor([] {});      // the start's timers are armed at the start time
        StandIns::clearCalls();  // the start's own audio reset
    }
    void TearDown() override {
        StandIns::processor.reset();
        FakeClockProcessorTest::TearDown();
        driver::unregisterDriver(&contactStore_);
        driver::unregisterDriver(&audio_);
        CallStandIns::reset();
        StandIns::reset();
    }

    // The bus road on the processor thread: throttle, then dispatch.
    void deliver(const messaging::MsgPtr& message) {
        onProcessor([&] { processor_->deliver(message); });
    }
    void validate() {
        onProcessor([&] { manager()->setState(xmpp::XmppConnectionManager::kValidated); });
    }
    int countLogged(const std::string& text) {
        auto lines = log_->lines();
        return static_cast<int>(
            std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    std::vector<std::string> engineEntries() {
        drain(*engine_);
        return engine_->inbox.entries();
    }
    bool dispatched(int32_t type) {
        return logged(
            "ProcessorImpl::zindrok::xmpp::ProcessorImpl::messageToTask: received a message: " +
            std::to_string(type));
    }

    FakeAudio audio_;
    contacts::ContactStoreGeneric contactStore_;
};

TEST_F(DispatchTest, MakeCallUnmutesAndReachesTheCallManager) {
    // A make-call request unmutes before the dispatch hands it to the call
    // manager, with an empty name when it carries none.
    auto call = std::make_shared<xmpp::CatalogueMessage<msg::MAKE_CALL_TYPE>>(0);
    call->mutable_payload()->set_account_id("a-7");
    deliver(call);
    ASSERT_FALSE(StandIns::calls().empty());
    EXPECT_EQ(StandIns::calls().front(), "audio.mute(0)");
    EXPECT_EQ(countLogged("callid used: "), 1);
    EXPECT_FALSE(logged("Make call to"));
    bool busy = false;
    onProcessor([&] { busy = processor_->sessionManager()->is_busy(); });
    EXPECT_TRUE(busy) << "the manager's machine carries the call";
}

TEST_F(DispatchTest, CallRequestsReachTheCallManager) {
    // An incoming call pushed while the user was away, accepted outside the
    // application and handed over with the login request.
    auto accepted =
        std::make_shared<xmpp::CatalogueMessage<msg::LOGIN_NOTIFICATION_USER_ACCEPTED_TYPE>>(0);
    accepted->mutable_payload()->set_peer_id("bob@elsewhere.example");
    accepted->mutable_payload()->set_user_name("Bob");
    accepted->mutable_payload()->set_text_8("c-5");
    accepted->mutable_payload()->set_text_9("s-5");
    accepted->mutable_payload()->set_push_number(1765500000);
    deliver(accepted);
    xmpp::UserInfo* info = xmpp::UserInfo::getInstance();
    const std::string jid = "bob@" + info->getJabberDomain() + "/" + info->getResource();
    int32_t pushTime = 0;
    onProcessor([&] {
        auto manager = processor_->sessionManager();
        pushTime = manager->push_server_time();
        auto session = manager->get_call_session();
        ASSERT_TRUE(session);
        EXPECT_EQ(session->peer_jid() + "|" + session->peer_display_name() + "|" +
                      session->peer_account_id() + "|" + session->session_id(),
                  jid + "|Not a contact: bob@" + info->getJabberDomain() + " \u201CBob\u201D|" +
                      jid + "|s-5");
        EXPECT_TRUE(manager->is_in_call()) << "connecting to take the accepted call";
    });
    EXPECT_TRUE(logged("push notification received and user accepted. callid used: c-5"));
    EXPECT_EQ(pushTime, 1765500000);

    // Accepting reaches the call; hanging up ends it.
    onProcessor([&] {
        ASSERT_TRUE(vemba::testing::hold_callee_in_call(processor_->sessionManager(), true));
    });
    deliver(std::make_shared<xmpp::CatalogueMessage<msg::ACCEPT_CALL_TYPE>>(0));
    bool inCall = false;
    onProcessor([&] { inCall = processor_->sessionManager()->is_in_call(); });
    EXPECT_TRUE(inCall);
    deliver(std::make_shared<xmpp::CatalogueMessage<msg::TERMINATE_CALL_TYPE>>(0));
    drain(*processor_);
    onProcessor([&] { inCall = processor_->sessionManager()->is_in_call(); });
    EXPECT_FALSE(inCall);
}

TEST_F(DispatchTest, ThrottleActsForwardsAndPassesInTheTablesOrder) {
    // An audio-control request is the audio driver's only.
    auto audio = std::make_shared<xmpp::CatalogueMessage<msg::AUDIO_CONTROL_TYPE>>(0);
    audio->mutable_payload()->set_speaker_on(true);
    audio->mutable_payload()->set_muted(true);
    deliver(audio);
    EXPECT_EQ(StandIns::calls(), (std::vector<std::string>{"audio.speaker(1)", "audio.mute(1)"}));
    EXPECT_FALSE(dispatched(msg::AUDIO_CONTROL_TYPE));

    // Unknown, swallowed and jailed messages stop at the throttle.
    deliver(std::make_shared<messaging::UndefinedMessage>(30000, 1));
    EXPECT_TRUE(
        logged("ERROR|jingle|ProcessorImpl::zindrok::xmpp::ProcessorImpl::throttleMessage: "
               "Unknown message: 30000"));
    EXPECT_FALSE(dispatched(30000));
    StandIns::swallowedTypes().insert(msg::REJECT_CALL_TYPE);
    deliver(std::make_shared<xmpp::CatalogueMessage<msg::REJECT_CALL_TYPE>>(0));
    EXPECT_TRUE(logged("is filtered out."));
    EXPECT_EQ(engineEntries(), std::vector<std::string>{})
        << "a swallowed message is not forwarded";
}

TEST_F(DispatchTest, CameraRequestPassesItsTextAndNumberOnToTheSwitch) {
    auto camera = std::make_shared<xmpp::CatalogueMessage<msg::SWITCH_CAMERA_TYPE>>(0);
    camera->mutable_payload()->set_camera_text("back");
    camera->mutable_payload()->set_camera_number(1);
    deliver(camera);
    // Without a number the request still switches, with number 0.
    deliver(std::make_shared<xmpp::CatalogueMessage<msg::SWITCH_CAMERA_TYPE>>(0));
    EXPECT_EQ(processor_->cameraSwitches(), (std::vector<std::string>{"back,1", ",0"}));
}

TEST_F(DispatchTest, RegisterRequestIsStoredForwardedThenQueuedWithALoginNudge) {
    config_->set("device.registered", "true");
    auto request = std::make_shared<xmpp::CatalogueMessage<msg::REGISTER_USER_TYPE>>(0);
    auto* payload = request->mutable_payload();
    payload->set_address_book_access_allowed(true);
    payload->mutable_contact()->set_first_name("Ada");
    payload->mutable_contact()->set_last_name("Byron");
    payload->mutable_contact()->set_email("ada@example.org");
    auto* phone = payload->mutable_contact()->mutable_phone_number();
    phone->set_subscriber_number("2025550100");
    phone->mutable_country_code()->set_country_name("United States");
    phone->mutable_country_code()->set_country_code("1");
    phone->mutable_country_code()->set_country_id("1");
    payload->set_locale("en_US");
    payload->set_register_text_4("4711");
    deliver(request);

    xmpp::UserInfo* info = xmpp::UserInfo::getInstance();
    EXPECT_EQ(info->getFirstName(), "Ada");
    EXPECT_EQ(info->getEmail(), "ada@example.org");
    EXPECT_EQ(info->getPhoneNumber(), "2025550100");
    EXPECT_EQ(info->getCountryId(), "1");
    EXPECT_EQ(info->getLocale(), "en_US");
    EXPECT_EQ(info->getValidationCode(), "4711");
    EXPECT_EQ(xmpp::ConnectionMessageQueue::getInstance()->size(), 1u) << "held until validated";
    EXPECT_FALSE(info->isRegistrationSent());
    // Stored, then forwarded, then the dispatch; the processor never
    // connected, so the login is nudged, and its request reaches the engine.
    ASSERT_TRUE(eventually([&] {
        auto entries = engineEntries();
        return std::find(entries.begin(), entries.end(), "30005") != entries.end();
    }));
    EXPECT_EQ(engineEntries().front(), "30043");
}

TEST_F(DispatchTest, SavePersonalInfoWithoutContactStoresOnlyTheValidationCode) {
    xmpp::UserInfo* info = xmpp::UserInfo::getInstance();
    info->setValidationCode("old");
    info->setFirstName("Kept");
    auto request = std::make_shared<xmpp::CatalogueMessage<msg::SAVE_PERSONALINFO_TYPE>>(0);
    request->mutable_payload()->set_address_book_access_allowed(true);
    request->mutable_payload()->set_address_book_cloud_storage_allowed(false);
    deliver(request);
    EXPECT_EQ(info->getValidationCode(), "");
    EXPECT_EQ(info->getFirstName(), "Kept");
    EXPECT_TRUE(info->isAddressBookCloudStorageAllowed()) << "the store flag needs a contact";
}

TEST_F(DispatchTest, FilterRequestsWaitForTheCallAndAreThenHandled) {
    validate();
    onProcessor([&] {
        ASSERT_TRUE(vemba::testing::hold_callee_in_call(processor_->sessionManager(), true));
    });
    auto first = std::make_shared<xmpp::CatalogueMessage<10077>>(0);
    auto second = std::make_shared<xmpp::CatalogueMessage<10077>>(0);
    deliver(first);
    deliver(second);
    const std::string ignored = "Neither phone number nor email registered yet";
    for (int second = 0; second < 3; ++second) {
        advance(1000);
        EXPECT_EQ(countLogged("received a message: 10077"), 2 + 2 * (second + 1));
    }
    EXPECT_EQ(countLogged(ignored), 0);
    // A stored phone number without a country id does not count.
    xmpp::UserInfo::getInstance()->setPhoneNumber("2025550100");
    onProcessor([&] { vemba::testing::hold_callee_in_call(processor_->sessionManager(), false); });
    advance(1000);
    EXPECT_EQ(countLogged(ignored), 2);
    advance(5000);
    EXPECT_EQ(countLogged(ignored), 2) << "handled once each";
}

TEST_F(DispatchTest, FilterRequestStartsTheSyncOrAFilteringPass) {
    validate();
    xmpp::UserInfo* info = xmpp::UserInfo::getInstance();
    info->setEmail("ada@example.org");
    contacts::ContactManager* contactManager = contacts::ContactManager::getInstance();
    deliver(std::make_shared<xmpp::CatalogueMessage<10077>>(0));
    EXPECT_TRUE(contactManager->isFilterState("FilteringReset"));
    EXPECT_FALSE(contactManager->isAddressBookSyncIdle()) << "a pass holds off a sync";
    // The trigger it posted finds no client: the filtering task waits.
    drain(*processor_);
    EXPECT_TRUE(dispatched(10110));

    // Resolve type 1 (read again with the next save) lets an idle sync start.
    // The address-book load that resolve type 0 started ends first: a save
    // during a load is applied by the load.
    xmpp::UserInfo::getInstance()->stop();
    config_->set("contact.resolve_type", "1");
    contactManager->resetContacts();
    contactManager->setAddressBookSyncIdle();
    deliver(std::make_shared<xmpp::CatalogueMessage<10077>>(0));
    EXPECT_TRUE(logged("Start addressbook sync"));
    EXPECT_FALSE(contactManager->isAddressBookSyncIdle());
    // A next-page request while in a call abandons the sync of a book that
    // holds contacts already.
    contacts::Contact known;
    known.setFirstName("Ada");
    known.setAccountId("acc-ada");
    contactManager->addContactFromSearch(known);
    onProcessor([&] {
        ASSERT_TRUE(vemba::testing::hold_callee_in_call(processor_->sessionManager(), true));
    });
    deliver(std::make_shared<xmpp::CatalogueMessage<10117>>(0));
    EXPECT_TRUE(contactManager->isAddressBookSyncIdle());
    // An idle sync drops the next page.
    onProcessor([&] {
        ASSERT_TRUE(vemba::testing::hold_callee_in_call(processor_->sessionManager(), false));
    });
    deliver(std::make_shared<xmpp::CatalogueMessage<10117>>(0));
    EXPECT_TRUE(logged("dropping the address book sync task"));
}

TEST_F(DispatchTest, DuringACallOnlyAnEmptySyncedBookIsFetched) {
    validate();
    xmpp::UserInfo::getInstance()->stop();
    config_->set("contact.resolve_type", "1");
    contacts::ContactManager* contactManager = contacts::ContactManager::getInstance();
    contactManager->resetContacts();
    contactManager->setAddressBookSyncIdle();
    onProcessor([&] {
        ASSERT_TRUE(vemba::testing::hold_callee_in_call(processor_->sessionManager(), true));
    });
    const std::string started = "Start addressbook sync";
    // Emptied at the sign-in: a caller ringing now is named only once the
    // book comes, so it is fetched at once, every page of it.
    deliver(std::make_shared<xmpp::CatalogueMessage<10077>>(0));
    EXPECT_EQ(countLogged(started), 1);
    deliver(std::make_shared<xmpp::CatalogueMessage<10117>>(0));
    EXPECT_FALSE(contactManager->isAddressBookSyncIdle()) << "the next page is asked for";
    xmpp::ProcessorReplyEnvironment env(processor_);
    xmpp::SyncedContact ada{"Ada", "King", "acc-ada", {}, {{"44", "2079460000"}}};
    onProcessor([&] {
        env.appendSyncedContacts({ada});
        env.finishAddressBookSync(1);
    });
    // A book that holds contacts waits for the end of the call.
    deliver(std::make_shared<xmpp::CatalogueMessage<10077>>(0));
    advance(3000);
    EXPECT_EQ(countLogged(started), 1);
    onProcessor([&] { vemba::testing::hold_callee_in_call(processor_->sessionManager(), false); });
    advance(1000);
    EXPECT_EQ(countLogged(started), 2);
}

TEST_F(DispatchTest, InvitationsDeviceTokenAndCallLogFollowTheirRules) {
    vemba::testing::scoped_push_service push;
    push->start();
    ASSERT_TRUE(push.flush());
    ASSERT_TRUE(push->start_requested());
    validate();
    const auto before = processor_->types().size();
    // The desktop's invitation mode drops a contact-list invitation.
    deliver(std::make_shared<xmpp::CatalogueMessage<msg::SEND_INVITE_LIST_TYPE>>(0));
    // An e-mail invitation with its send flag false is dropped; one without is sent.
    auto unsent = std::make_shared<xmpp::CatalogueMessage<msg::INVITE_EMAIL_SEND_TYPE>>(0);
    unsent->mutable_payload()->set_send_flag(false);
    deliver(unsent);
    deliver(std::make_shared<xmpp::CatalogueMessage<msg::INVITE_EMAIL_SEND_TYPE>>(0));
    // An empty device token touches nothing; a typed one for an unregistered
    // user is stored without a task.
    deliver(std::make_shared<xmpp::CatalogueMessage<msg::UPDATE_DEVICE_TOKEN_TYPE>>(0));
    auto token = std::make_shared<xmpp::CatalogueMessage<msg::UPDATE_DEVICE_TOKEN_TYPE>>(0);
    token->mutable_payload()->set_device_token("tok-1");
    token->mutable_payload()->set_device_token_type(xmpp::DeviceTokenType(1));
    deliver(token);
    int32_t type = -5;
    EXPECT_EQ(xmpp::UserInfo::getInstance()->getDeviceToken(&type), "tok-1");
    EXPECT_EQ(type, 1);
    // A native token stops our own push service.
    ASSERT_TRUE(push.flush());
    EXPECT_FALSE(push->start_requested());

    auto types = processor_->types();
    EXPECT_EQ(std::vector<int32_t>(types.begin() + static_cast<long>(before), types.end()),
              std::vector<int32_t>{msg::INVITE_EMAIL_SEND_TYPE});

    // Deleting two entries of which one is in the log.
    callstore::CallStore* store = callstore::CallStore::getInstance();
    ASSERT_NE(store, nullptr);
    callstore::CallRecord logged;
    logged.callId = "c-1";
    logged.peerId = "r-1";
    logged.accountId = "peer-1";
    logged.callType = callstore::CallRecord::kIncoming;
    store->onCallEnded(logged);
    StandIns::clearCalls();
    auto removal = std::make_shared<xmpp::CatalogueMessage<msg::DELETE_CALL_LOG_TYPE>>(0);
    auto* entry = removal->mutable_payload()->add_entries();
    entry->set_account_id("peer-1");
    entry->set_start_time(1765500000123ull);
    removal->mutable_payload()->add_entries()->set_account_id("peer-2");
    processor_->keepTasks = true;
    deliver(removal);
    EXPECT_EQ(StandIns::calls(), std::vector<std::string>{});
    EXPECT_EQ(store->state(), 1) << "the deletion is outstanding";
    ASSERT_EQ(processor_->deleteRecords().size(), 1u);
    EXPECT_EQ(processor_->deleteRecords()[0].peerId, "r-1");
    EXPECT_EQ(processor_->deleteRecords()[0].startTime, 1765500000123ull);
    store->waitForSave();
}

TEST_F(DispatchTest, CallLogRequestsWaitForValidationWithALoginNudge) {
    auto* queue = xmpp::ConnectionMessageQueue::getInstance();
    // Not validated: both are held; the request also shows what is stored.
    deliver(std::make_shared<xmpp::CatalogueMessage<msg::REQUEST_CALL_LOG_TYPE>>(0));
    auto removal = std::make_shared<xmpp::CatalogueMessage<msg::DELETE_CALL_LOG_TYPE>>(0);
    removal->mutable_payload()->set_delete_all(true);
    deliver(removal);
    const std::string store = "CallStore::zindrok::callstore::CallStore::";
    EXPECT_EQ(countLogged(store + "sendCachedRecordsToUI: ENTER. delay_msec = 20000."), 1);
    EXPECT_EQ(callstore::CallStore::getInstance()->state(), 0);
    EXPECT_EQ(queue->size(), 2u);
    ASSERT_TRUE(eventually([&] { return logged("Start to log in"); })) << "login nudged";

    validate();
    deliver(std::make_shared<xmpp::CatalogueMessage<msg::REQUEST_CALL_LOG_TYPE>>(0));
    EXPECT_EQ(countLogged(store + "requestServerRecords: ENTER. delay_msec = 0."), 1);
    EXPECT_EQ(callstore::CallStore::getInstance()->state(), 1);
    // The fetch is outstanding: the deletion is refused by the store.
    deliver(removal);
    EXPECT_EQ(countLogged(store + "handleRequest: State 1 is not READY. Exit."), 1);
}

TEST_F(DispatchTest, PushNotificationReachesTheCallManagerWithTheCallerAtOurDomain) {
    auto push = std::make_shared<xmpp::CatalogueMessage<msg::RECEIVED_PUSH_NOTIFICATION_TYPE>>(0);
    push->mutable_payload()->set_from_username("bob@elsewhere.example");
    push->mutable_payload()->set_call_id("c-1");
    push->mutable_payload()->set_session_id("s-1");
    deliver(push);
    xmpp::UserInfo* info = xmpp::UserInfo::getInstance();
    const std::string jid = "bob@" + info->getJabberDomain() + "/" + info->getResource();
    onProcessor([&] {
        auto session = processor_->sessionManager()->get_call_session();
        ASSERT_TRUE(session);
        EXPECT_EQ(session->peer_jid() + "|" + session->peer_display_name() + "|" +
                      session->peer_account_id() + "|" + session->session_id(),
                  jid + "|Not a contact: bob@" + info->getJabberDomain() + "|" + jid + "|s-1");
    });
    std::string callId;
    onProcessor([&] { callId = processor_->sessionManager()->get_call_id(); });
    EXPECT_EQ(callId, "c-1");
    EXPECT_TRUE(processor_->launchedByPush());
}

TEST_F(DispatchTest, SuspendedStateAndBackgroundNetworkChanges) {
    vemba::testing::scoped_push_service push;
    StandIns::engineState = 2;
    deliver(std::make_shared<xmpp::CatalogueMessage<msg::UI_WAKEUP_TYPE>>(0));
    deliver(xmpp::makeLoginMessage());
    // The wake-up finds the push link down and restarts the service.
    EXPECT_TRUE(logged("VEMBA PUSH: not connected with the server now, restart connecting"));
    ASSERT_TRUE(push.flush());
    EXPECT_TRUE(push->start_requested());
    // The login request was forwarded by nobody: the dispatch dropped it.
    EXPECT_FALSE(logged("Start to log in"));

    StandIns::engineState = 0;
    StandIns::inBackground = true;
    deliver(std::make_shared<xmpp::CatalogueMessage<10081>>(0));
    EXPECT_TRUE(logged("App in background, no need to login to ejabberd"));
    EXPECT_FALSE(logged("Relogin right now"));

    StandIns::inBackground = false;
    onProcessor([&] {
        ASSERT_TRUE(vemba::testing::hold_callee_in_call(processor_->sessionManager(), true));
    });
    deliver(std::make_shared<xmpp::CatalogueMessage<10081>>(0));
    advance(1000);
    advance(1000);
    EXPECT_EQ(countLogged("network change, will login after call"), 3);
}

}  // namespace
}  // namespace zindrok::xmpp_test

namespace zindrok::xmpp_test {
namespace {

TEST_F(DispatchTest, OwnPushConnectionStartsFiveSecondsAfterTheStart) {
    vemba::testing::scoped_push_service push;
    log::setModuleLevel(log::mod::vemba_push, log::kMaskInfo);
    const std::string decided =
        "Start vemba push service since there is no native device token found";
    advance(4999);
    EXPECT_FALSE(logged(decided));
    advance(1);
    EXPECT_TRUE(logged(decided));
}

TEST_F(DispatchTest, ACallerNamedByTheAddressBookSyncTakesTheContactsName) {
    // After a sign-in the contacts are emptied until the sync's last page:
    // a call pushed meanwhile rings under the caller's address.
    xmpp::ProcessorReplyEnvironment env(processor_);
    std::shared_ptr<vemba::vemba_callee_session> callee;
    onProcessor([&] {
        contacts::ContactManager::getInstance()->resetContacts();
        callee = std::dynamic_pointer_cast<vemba::vemba_callee_session>(
            processor_->sessionManager()->get_call_session());
        ASSERT_TRUE(callee);
        callee->initialize("ada@vemba.test", "ada@vemba.test", "acc-ada", "s-1", true);
    });
    ASSERT_TRUE(callee);
    onProcessor([&] { EXPECT_EQ(callee->peer_display_name(), "Not a contact: ada@vemba.test"); });
    xmpp::SyncedContact ada{"Ada", "King", "acc-ada", {}, {{"44", "2079460000"}}};
    onProcessor([&] {
        contacts::ContactManager::getInstance()->beginAddressBookSync();
        env.appendSyncedContacts({ada});
        env.finishAddressBookSync(2);
    });
    onProcessor([&] { EXPECT_EQ(callee->peer_display_name(), "Ada King"); });
}

TEST_F(DispatchTest, ReplyEnvironmentReachesTheStoresAndTheProcessor) {
    xmpp::ProcessorReplyEnvironment env(processor_);
    contacts::ContactManager* contactManager = contacts::ContactManager::getInstance();
    xmpp::SyncedContact ada{"Ada", "King", "acc-ada", {"ada@example.org"}, {{"44", "2079460000"}}};
    onProcessor([&] {
        contactManager->beginAddressBookSync();
        env.appendSyncedContacts({ada});
        env.finishAddressBookSync(2);
        env.onValidated(1765500042);
        // No local address-book access: validation starts no filtering.
        env.startContactFilter();
    });
    // The synced page became the book, its user one of the registered users.
    std::string first, last;
    EXPECT_TRUE(contactManager->getAddressBookNames("acc-ada", &first, &last));
    EXPECT_EQ(first + " " + last, "Ada King");
    EXPECT_TRUE(contactManager->isAddressBookSyncIdle());
    EXPECT_EQ(xmpp::UserInfo::getInstance()->getAddressBookSyncType(), 2);
    EXPECT_EQ(manager()->getState(), xmpp::XmppConnectionManager::kValidated);
    EXPECT_EQ(manager()->getServerTime(), 1765500042);

    config_->set("device.addressbook.allowlocalaccess", "true");
    xmpp::UserInfo::getInstance()->setEmail("ada@example.org");
    onProcessor([&] { env.startContactFilter(); });
    EXPECT_EQ(xmpp::UserInfo::getInstance()->getIsoCountryCode(), "us");
    ASSERT_TRUE(eventually([&] { return logged("Start contact filter..."); }))
        << "the filter request reaches the dispatch";

    onProcessor([&] { env.dropQueuedAndLogout(); });
    EXPECT_EQ(manager()->getState(), xmpp::XmppConnectionManager::kIdle);
}

#if VEMBA_THREAD_CHECKS_ON
// The reply handlers' environment belongs to the processor thread: a call
// from any other thread stops the program where the contract was broken.
TEST_F(DispatchTest, ReplyEnvironmentCalledOffTheProcessorAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    xmpp::ProcessorReplyEnvironment env(processor_);
    EXPECT_DEATH(env.setRegistered(), "thread check failed: onProcessorThread");
}
#endif

}  // namespace
}  // namespace zindrok::xmpp_test

namespace zindrok::xmpp_test {
namespace {

// The video-mail requests reach the processor's video-mail context, which
// hands what the media engine plays or records on to it; a delete stays with
// the context. The service's address is one nothing listens on.
TEST_F(DispatchTest, VideoMailRequestsReachTheVideoMailContext) {
    config_->set("videomail.url", "http://127.0.0.1:9");
    auto play = std::make_shared<xmpp::CatalogueMessage<xmpp::message::PLAY_VIDEO_MAIL_TYPE>>(0);
    play->mutable_payload()->set_video_mail_id("42");
    for (const messaging::MsgPtr& request : std::vector<messaging::MsgPtr>{
             std::make_shared<xmpp::CatalogueMessage<xmpp::message::REQUEST_VIDEO_MAIL_TYPE>>(0),
             std::make_shared<xmpp::CatalogueMessage<xmpp::message::DELETE_VIDEO_MAIL_TYPE>>(0),
             play,
             std::make_shared<xmpp::CatalogueMessage<xmpp::message::PAUSE_PLAY_VIDEO_MAIL_TYPE>>(0),
             std::make_shared<xmpp::CatalogueMessage<xmpp::message::FINISH_PLAY_VIDEO_MAIL_TYPE>>(
                 0)}) {
        deliver(request);
    }
    std::vector<std::string> videoMail;
    for (const std::string& entry : engineEntries()) {
        if (entry.rfind("301", 0) == 0) videoMail.push_back(entry);
    }
    EXPECT_EQ(videoMail, (std::vector<std::string>{"30150", "30180", "30181", "30182"}));
    EXPECT_TRUE(
        logged("VideoMailContext::vemba::videomail::VideoMailContext::Handle message "
               "type = 30155"));
}

}  // namespace
}  // namespace zindrok::xmpp_test

namespace zindrok::xmpp_test {
namespace {

// A sync whose replies stop: 15000 ms after its last request the manager's
// time-out on the processor thread lets it go, and a late next-page request
// is dropped.
TEST_F(DispatchTest, ALateNextPageIsDroppedAfterTheSyncTimeOut) {
    StandIns::processor = processor_;
    validate();
    xmpp::UserInfo::getInstance()->setEmail("ada@example.org");
    config_->set("contact.resolve_type", "1");
    contacts::ContactManager* contactManager = contacts::ContactManager::getInstance();
    contactManager->resetContacts();  // the store's resolve type is read again
    deliver(std::make_shared<xmpp::CatalogueMessage<10077>>(0));
    ASSERT_FALSE(contactManager->isAddressBookSyncIdle());
    // The timer is scheduled by a closure the thread runs next.
    onProcessor([&] { contactManager->startSyncTimeout_(); });
    drain(*processor_);
    advance(14999);
    deliver(std::make_shared<xmpp::CatalogueMessage<10117>>(0));
    EXPECT_FALSE(logged("dropping the address book sync task"));
    onProcessor([&] { contactManager->startSyncTimeout_(); });
    drain(*processor_);
    advance(15000);
    EXPECT_TRUE(contactManager->isAddressBookSyncIdle());
    deliver(std::make_shared<xmpp::CatalogueMessage<10117>>(0));
    EXPECT_TRUE(logged("dropping the address book sync task"));
}

}  // namespace
}  // namespace zindrok::xmpp_test
