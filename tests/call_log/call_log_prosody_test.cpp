// The call log as the user interface meets it, against the local prosody and
// its service module: a request from "ui" brings the cached log and then the
// module's entries (35093 twice), a deletion sends the stanza the module
// records, and an unread missed-call number with a stamp reaches "ui" (35117).
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "client_core/session/call_store/call_store.h"
#include "client_core/session/media_engine/media_engine_test_support.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/processor_test_support.h"
#include "tests/service/service_module.h"
#include "tests/xmpp/login_harness.h"

namespace zindrok::call_log_test {
namespace {

using media_engine_test::BusRecorder;
using xmpp::XmppConnectionManager;
using xmpp_test::eventually;
namespace msg = xmpp::message;
namespace ev = xmpp::event;

// Two calls of the module's log; the second starts after 2038.
constexpr const char* kCallLogReply =
    "result\n<call_log xmlns='xmpp:iq:vemba:1'>"
    "<call peerid='bob@vemba.test/phone' accountid='acc-bob' display_name='Bob B' "
    "first_name='Bob' last_name='B' call_type='0' starttime='1765500000' duration='61' "
    "callid='c-1'/>"
    "<call peerid='carol@vemba.test' accountid='acc-carol' display_name='Carol' "
    "first_name='Carol' last_name='C' call_type='1' starttime='4102444800' duration='0' "
    "callid='c-2'/>"
    "</call_log>";

class CallLogProsodyTest : public xmpp_test::ProcessorTest {
  protected:
    void SetUp() override {
        ProcessorTest::SetUp();
        ASSERT_TRUE(vemba::xmpptest::PointAtLiveServer(*config_))
            << "the prosody fixture wrote no configuration";
        std::random_device random;
        username_ = "l" + std::to_string(random()) + std::to_string(random());
        config_->set("device.username", username_);
        config_->set("device.password", "Pw-" + std::to_string(random()));
        module_ = std::make_unique<vemba::servicetest::ServiceModule>(
            vemba::xmpptest::LiveServerFolder());
        module_->setReply(username_, "vemba_validation",
                          "result\n<vemba_validation xmlns='xmpp:iq:vemba:1' account_status='0' "
                          "account_id='77' timestamp='1765500000'/>");
        module_->setReply(username_, "call_log", kCallLogReply);
        module_->setReply(username_, "unread_missed_call_number",
                          "result\n<unread_missed_call_number xmlns='xmpp:iq:vemba:1'>"
                          "<number>4</number><timestamp xmlns=''>5000000000</timestamp>"
                          "</unread_missed_call_number>");
        ui_ = std::make_unique<BusRecorder>("ui");
        startProcessor();
        processor_->realTasks = true;
        messaging::postMessage("jingle", xmpp::makeLoginMessage());
        ASSERT_TRUE(eventually([&] {
            return manager()->getState() == XmppConnectionManager::kValidated;
        })) << "state "
            << manager()->getState();
    }
    void TearDown() override {
        if (processor_) processor_->stop_processor();
        if (auto* store = callstore::CallStore::getInstance()) store->waitForSave();
        ui_.reset();
        if (module_) module_->clearReplies(username_);
        ProcessorTest::TearDown();
    }

    // The call-log events "ui" got, in order.
    std::vector<xmpp::CallEntriesPayload> callLogs() {
        std::vector<xmpp::CallEntriesPayload> logs;
        for (const auto& message : ui_->messages()) {
            if (auto* payload = xmpp::payloadFor<ev::UPDATE_CALL_LOG_TYPE>(*message)) {
                logs.push_back(*payload);
            }
        }
        return logs;
    }
    // This account's requests that the module recorded with `text`.
    std::vector<std::string> requestsWith(const std::string& text) {
        std::vector<std::string> found;
        std::istringstream lines(module_->requestLog());
        for (std::string line; std::getline(lines, line);) {
            if (line.find(username_ + "@") != std::string::npos &&
                line.find(text) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }
    void requestCallLog() {
        messaging::postMessage(
            "jingle", std::make_shared<xmpp::CatalogueMessage<msg::REQUEST_CALL_LOG_TYPE>>(0));
        ASSERT_TRUE(eventually([&] { return callLogs().size() >= 2; })) << "no server log";
    }

    std::string username_;
    std::unique_ptr<vemba::servicetest::ServiceModule> module_;
    std::unique_ptr<BusRecorder> ui_;
};

TEST_F(CallLogProsodyTest, ARequestShowsTheCachedLogThenTheServersEntries) {
    requestCallLog();
    const auto logs = callLogs();
    ASSERT_EQ(logs.size(), 2u);
    // Nothing cached yet.
    EXPECT_EQ(logs[0].result_type(), xmpp::CallEntriesPayload::CALL_LOG_RESULT_OK);
    EXPECT_EQ(logs[0].entries_size(), 0);
    // The module's entries, in its order.
    EXPECT_EQ(logs[1].result_type(), xmpp::CallEntriesPayload::CALL_LOG_RESULT_OK);
    EXPECT_EQ(logs[1].error_state(), xmpp::CallEntriesPayload::CALL_LOG_ERROR_NONE);
    ASSERT_EQ(logs[1].entries_size(), 2);
    const xmpp::CallEntry& bob = logs[1].entries(0);
    EXPECT_EQ(bob.account_id(), "acc-bob");
    // Bob is no contact: shown by the address the service gives, his
    // names beside.
    EXPECT_EQ(bob.display_name(), "Not a contact: bob@vemba.test \u201CBob B\u201D");
    EXPECT_EQ(bob.first_name(), bob.display_name());
    EXPECT_EQ(bob.last_name(), "");
    EXPECT_EQ(bob.call_type(), xmpp::CallEntry::CALL_TYPE_INCOMING);
    EXPECT_EQ(bob.start_time(), 1765500000u);
    EXPECT_EQ(bob.duration(), 61u);
    const xmpp::CallEntry& carol = logs[1].entries(1);
    EXPECT_EQ(carol.account_id(), "acc-carol");
    EXPECT_EQ(carol.call_type(), xmpp::CallEntry::CALL_TYPE_MISSED);
    EXPECT_EQ(carol.start_time(), 4102444800u);
    // The request asked the module to clear the badge.
    const auto requests = requestsWith("<call_log");
    ASSERT_EQ(requests.size(), 1u) << module_->requestLog();
    EXPECT_NE(requests[0].find("length='30'"), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("clear_badge='true'"), std::string::npos) << requests[0];
    EXPECT_EQ(callstore::CallStore::getInstance()->state(), 0);
}

TEST_F(CallLogProsodyTest, DeletingTwoEntriesSendsTheirPeersAndStartTimes) {
    requestCallLog();
    auto removal = std::make_shared<xmpp::CatalogueMessage<msg::DELETE_CALL_LOG_TYPE>>(0);
    for (const auto& [account, start] :
         {std::pair{"acc-bob", 1765500000ull}, {"acc-carol", 4102444800ull}}) {
        xmpp::CallEntry* entry = removal->mutable_payload()->add_entries();
        entry->set_account_id(account);
        entry->set_start_time(start);
    }
    messaging::postMessage("jingle", removal);
    ASSERT_TRUE(eventually([&] { return !requestsWith("delete_and_query").empty(); }))
        << module_->requestLog();
    const std::string line = requestsWith("delete_and_query").front();
    EXPECT_NE(line.find("length='30'"), std::string::npos) << line;
    // The module writes attributes in no fixed order: each is looked for.
    const size_t bob = line.find("peerid='bob@vemba.test'");
    const size_t carol = line.find("peerid='carol@vemba.test'");
    EXPECT_NE(bob, std::string::npos) << line;
    EXPECT_NE(carol, std::string::npos) << line;
    EXPECT_LT(bob, carol) << line;
    EXPECT_NE(line.find("starttime='1765500000'"), std::string::npos) << line;
    EXPECT_NE(line.find("starttime='4102444800'"), std::string::npos) << line;
    // The module's answer ends the deletion.
    EXPECT_TRUE(eventually([] { return callstore::CallStore::getInstance()->state() == 0; }));
}

TEST_F(CallLogProsodyTest, AnUnreadNumberWithAStampReachesTheUserInterface) {
    messaging::postMessage(
        "jingle",
        std::make_shared<xmpp::CatalogueMessage<msg::QUERY_UNREAD_MISSED_CALL_NUMBER_TYPE>>(0));
    const xmpp::UnreadMissedCallNumberPayload* shown = nullptr;
    ASSERT_TRUE(eventually([&] {
        for (const auto& message : ui_->messages()) {
            shown = xmpp::payloadFor<ev::DISPLAY_UNREAD_MISSED_CALL_NUMBER_TYPE>(*message);
            if (shown != nullptr) return true;
        }
        return false;
    }));
    EXPECT_EQ(shown->unread_count(), 4u);
    EXPECT_EQ(shown->unread_time(), 5000000000ull);
    const auto requests = requestsWith("<unread_missed_call_number");
    ASSERT_EQ(requests.size(), 1u) << module_->requestLog();
    EXPECT_NE(requests[0].find("type='query'"), std::string::npos) << requests[0];
}

}  // namespace
}  // namespace zindrok::call_log_test
