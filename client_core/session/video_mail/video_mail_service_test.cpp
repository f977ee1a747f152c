// The video-mail requests against the local video-mail service (fixture
// "videomail"): what goes on the wire, and what the replies do to the stores
// and to the media engine's messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <fstream>
#include <mutex>
#include <sstream>

#include "client_base/log/vemba_log.h"
#include "client_core/common/messaging/jingle_test_support.h"
#include "client_core/common/network/test_support.h"
#include "client_core/session/video_mail/video_mail_context.h"
#include "client_core/session/video_mail/video_mail_protocol.h"
#include "client_core/session/video_mail/video_mail_store.h"
#include "client_core/session/video_mail/video_mail_test_support.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/catalogue/serializable_message.h"
#include "client_core/session/xmpp/schema/session.pb.h"

namespace vemba::videomail {
namespace {

namespace pt = boost::property_tree;
using zindrok::messaging::MessageJingleThread;
using zindrok::messaging::SerializableMessage;
using zindrok::messaging::testing::drain;
using zindrok::network::testing::count_log;
using zindrok::network::testing::eventually;
using zindrok::videomail::VideoMailStore;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int countContaining(const std::string& text) {
    int n = 0;
    for (const auto& line : zindrok::network::testing::log_lines())
        n += line.find(text) != std::string::npos;
    return n;
}

struct Logged {
    std::string line;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

class VideoMailServiceTest : public zindrok::network::testing::FakeClockNetworkTest {
  protected:
    void SetUp() override {
        FakeClockNetworkTest::SetUp();
        zindrok::log::setModuleLevel(zindrok::log::mod::jingle, zindrok::log::kMaskTrace);
        std::string url = readFile(std::string(VEMBA_VIDEOMAIL_DIR) + "/url");
        while (!url.empty() && (url.back() == '\n' || url.back() == '\r')) url.pop_back();
        ASSERT_FALSE(url.empty()) << "the videomail fixture has not written its address";
        VideoMailStore::initialize();
        MessageJingleThread::initialize();
        thread_ = MessageJingleThread::create<testing::TimerOnlyThread>("MediaEngineThread");
        ASSERT_TRUE(thread_->startThread());
        // Unique per run, so that repeated runs against one service keep apart.
        account_ = std::string("acct-") +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                   std::to_string(::getpid());
        VideoMailSettings settings;
        settings.baseUrl = url;
        settings.accountId = account_;
        settings.deviceUserName = "desk user";
        settings.deviceType = kDesktopDeviceType;
        context_ = std::make_shared<VideoMailContext>(
            thread_,
            [this](const MsgPtr& m) {
                std::lock_guard<std::mutex> guard(m_);
                forwarded_.push_back(m->type());
            },
            settings);
    }
    void TearDown() override {
        if (context_) context_->Reset();
        context_.reset();
        thread_->stopThread();
        thread_.reset();
        MessageJingleThread::shutdown();
        VideoMailStore::shutdown();
        FakeClockNetworkTest::TearDown();
    }

    static std::string fileName(const std::string& key) { return protocol::percentEncode(key); }
    void reply(const std::string& key, const std::string& replyJson) {
        std::ofstream(std::string(VEMBA_VIDEOMAIL_DIR) + "/replies/" + fileName(key) + ".json")
            << replyJson;
    }
    void replyBody(const std::string& key, const std::string& body) {
        pt::ptree tree;
        tree.put("status", "200");
        tree.put("body", body);
        std::ostringstream out;
        pt::write_json(out, tree, false);
        reply(key, out.str());
    }
    std::vector<Logged> requests(const std::string& key) {
        std::vector<Logged> out;
        std::ifstream in(std::string(VEMBA_VIDEOMAIL_DIR) + "/requests/" + fileName(key) +
                         ".jsonl");
        std::string line;
        while (std::getline(in, line)) {
            pt::ptree tree;
            std::istringstream text(line);
            pt::read_json(text, tree);
            Logged logged{tree.get<std::string>("line"), {}, tree.get<std::string>("body")};
            for (const auto& [_, pair] : tree.get_child("headers")) {
                auto it = pair.begin();
                std::string name = it->second.data();
                std::string value = (++it)->second.data();
                logged.headers.emplace_back(name, value);
            }
            out.push_back(std::move(logged));
        }
        return out;
    }
    std::vector<int32_t> forwarded() {
        std::lock_guard<std::mutex> guard(m_);
        return forwarded_;
    }
    int doneCount() {
        int n = 0;
        for (int32_t type : forwarded()) n += type == kVideoMailDoneType;
        return n;
    }
    void advance(int64_t ms) {
        drain(*thread_);
        clock_->advance(ms);
        drain(*thread_);
    }
    std::string queryKey() const { return "/videomail/query/" + account_; }

    template <class Payload, int32_t Type>
    static std::shared_ptr<SerializableMessage<Payload, Type>> message() {
        return std::make_shared<SerializableMessage<Payload, Type>>(1);
    }

    std::shared_ptr<testing::TimerOnlyThread> thread_;
    std::shared_ptr<VideoMailContext> context_;
    std::string account_;
    std::mutex m_;
    std::vector<int32_t> forwarded_;
};

using RequestMessage = SerializableMessage<zindrok::xmpp::OptionalPayload, 30150>;
using DeleteMessage = SerializableMessage<zindrok::xmpp::DeleteVideoMailPayload, 30155>;
// The play request as the processor hands it on: the catalogue's class.
using PlayMessage = zindrok::xmpp::CatalogueMessage<zindrok::xmpp::message::PLAY_VIDEO_MAIL_TYPE>;
using UploadMessage = SerializableMessage<zindrok::xmpp::UploadVideoMailPayload, 30170>;

TEST_F(VideoMailServiceTest, ListRequestReplacesTheStoreAndTellsTheEngineOnce) {
    replyBody(queryKey(), R"({"available_space": 9000000000, "used_space": 5, "video_mails": [
        {"video_mail_id": "a", "read": 1, "available": 0, "caller": {"account_id": "77"}},
        {"video_mail_id": "b", "read": true, "size": 9000000000}]})");
    context_->Handle(std::make_shared<RequestMessage>(1));
    ASSERT_TRUE(eventually([&] { return doneCount() == 1; }));
    EXPECT_EQ(forwarded(), (std::vector<int32_t>{30150, kVideoMailDoneType}));
    auto logged = requests(queryKey());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].line, "GET /videomail/query/" + account_ + " HTTP/1.1");
    ASSERT_EQ(logged[0].headers.size(), 2u);
    EXPECT_EQ(logged[0].headers[0].first, "Host");
    EXPECT_EQ(logged[0].headers[1],
              std::make_pair(std::string("Connection"), std::string("close")));
    auto store = VideoMailStore::getInstance()->playable();
    auto list = store->Snapshot();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0]->read);
    EXPECT_FALSE(list[0]->available);
    EXPECT_EQ(list[0]->caller.getAccountId(), "77");
    EXPECT_FALSE(list[1]->read);
    EXPECT_EQ(list[1]->size, 0);
    EXPECT_EQ(store->GetAvailableSpace(), 9000000000);
    EXPECT_EQ(store->GetUsedSpace(), 5);
    EXPECT_EQ(context_->Find("QueryVideoMailContext"), nullptr);
}

// Replies that fail keep the list and tell nobody; the context waits for the
// next query.
TEST_F(VideoMailServiceTest, FailedListRepliesKeepTheStore) {
    struct Case {
        const char* what;
        std::string reply;
        std::string logLine;
    } cases[] = {
        {"not JSON", R"({"status": 200, "body": "<html>"})", "reply is not JSON"},
        {"no list", R"({"status": 200, "body": "{\"used_space\": 1}"})",
         "without a \"video_mails\" array"},
        {"close", R"({"mode": "close"})", "QueryVideoMailResponseState: Error"},
        {"oversize", R"({"mode": "oversize", "size": 2000000})", "over the limit"},
    };
    auto store = VideoMailStore::getInstance()->playable();
    auto kept = std::make_shared<zindrok::videomail::PlayableVideoMail>();
    kept->videoMailId = "kept";
    store->ReplaceAll({kept}, 1, 2);
    for (const auto& c : cases) {
        reply(queryKey(), c.reply);
        int before = countContaining(c.logLine);
        context_->Handle(std::make_shared<RequestMessage>(1));
        EXPECT_TRUE(eventually([&] { return countContaining(c.logLine) > before; })) << c.what;
        EXPECT_EQ(doneCount(), 0) << c.what;
        ASSERT_EQ(store->Snapshot().size(), 1u) << c.what;
        EXPECT_EQ(store->GetUsedSpace(), 2) << c.what;
        EXPECT_NE(context_->Find("QueryVideoMailContext"), nullptr) << c.what;
    }
    // The same context sent every request.
    EXPECT_EQ(requests(queryKey()).size(), std::size(cases));
}

TEST_F(VideoMailServiceTest, SilentServiceTimesOutInFakeTime) {
    reply(queryKey(), R"({"mode": "silent"})");
    context_->Handle(std::make_shared<RequestMessage>(1));
    ASSERT_TRUE(eventually([&] { return requests(queryKey()).size() == 1; }));
    advance(kResponseTimeoutMs - 1);
    EXPECT_EQ(count_log("QueryVideoMailResponseState: Error 1"), 0);
    advance(1);
    EXPECT_TRUE(eventually([&] { return count_log("QueryVideoMailResponseState: Error 1") == 1; }));
    EXPECT_EQ(doneCount(), 0);
    // A new query restarts the waiting context and succeeds.
    replyBody(queryKey(), R"({"video_mails": []})");
    context_->Handle(std::make_shared<RequestMessage>(1));
    ASSERT_TRUE(eventually([&] { return doneCount() == 1; }));
}

TEST_F(VideoMailServiceTest, DeleteBodiesAndNoEngineMessage) {
    struct Case {
        zindrok::xmpp::DeleteVideoMailPayload::Mode mode;
        std::vector<std::string> ids;
        std::string expectedBody;
    } cases[] = {
        {zindrok::xmpp::DeleteVideoMailPayload::DELETE_AND_QUERY,
         {"x/1", "y\"2"},
         "{\n    \"account_id\": \"" + account_ +
             "\",\n    \"type\": \"delete_and_query\",\n"
             "    \"video_mail_ids\": [\n        \"x/1\",\n        \"y\\\"2\"\n    ]\n}\n"},
        {zindrok::xmpp::DeleteVideoMailPayload::DELETE_MODE_2,
         {},
         "{\n    \"account_id\": \"" + account_ +
             "\",\n    \"type\": \"\",\n    \"video_mail_ids\": []\n}\n"},
    };
    const std::string key = "/videomail/delete#" + account_;  // the service read the body as JSON
    replyBody(key, R"({"video_mails": [{"video_mail_id": "left"}]})");
    size_t n = 0;
    for (const auto& c : cases) {
        auto m = std::make_shared<DeleteMessage>(1);
        m->mutable_payload()->set_delete_mode(c.mode);
        for (const auto& id : c.ids) m->mutable_payload()->add_video_mail_ids(id);
        context_->Handle(m);
        ++n;
        ASSERT_TRUE(eventually([&] { return requests(key).size() == n; }));
        ASSERT_TRUE(
            eventually([&] { return context_->Find("DeleteVideoMailContext") == nullptr; }));
        auto logged = requests(key).back();
        EXPECT_EQ(logged.line, "POST /videomail/delete HTTP/1.1");
        std::vector<std::string> names;
        for (const auto& h : logged.headers) names.push_back(h.first);
        EXPECT_EQ(names, (std::vector<std::string>{"Host", "Content-Length", "User-Agent", "Accept",
                                                   "Content-Type", "Connection"}));
        EXPECT_EQ(logged.body, c.expectedBody);
    }
    EXPECT_EQ(VideoMailStore::getInstance()->playable()->Snapshot().size(), 1u);
    EXPECT_TRUE(forwarded().empty());  // no forwarding, no 10124 for delete
}

TEST_F(VideoMailServiceTest, PlayWritesTheDownloadAddress) {
    auto entry = std::make_shared<zindrok::videomail::PlayableVideoMail>();
    const std::string id = "42-" + account_;
    entry->videoMailId = id;
    entry->url = "list-url";
    VideoMailStore::getInstance()->playable()->Add(entry);
    const std::string key =
        "/videomail/DownloadVideoMail?videoMailId=" + id + "&userName=desk%20user&devType=PC";
    replyBody(key, R"({"video_mail_url": "http://dl/42"})");
    auto m = std::make_shared<PlayMessage>(1);
    m->mutable_payload()->set_video_mail_id(id);
    context_->Handle(m);
    ASSERT_TRUE(eventually([&] { return doneCount() == 1; }));
    EXPECT_EQ(forwarded(), (std::vector<int32_t>{30180, kVideoMailDoneType}));
    EXPECT_EQ(requests(key).at(0).line, "GET " + key + " HTTP/1.1");
    zindrok::videomail::PlayableVideoMailPtr found;
    ASSERT_TRUE(VideoMailStore::getInstance()->playable()->Find(id, &found));
    EXPECT_EQ(found->url, "http://dl/42");
    EXPECT_EQ(entry->url, "list-url");  // the old entry is replaced, not edited
}

TEST_F(VideoMailServiceTest, UploadTokenThenResumeWithTheSameKey) {
    const std::string tokenKey = "/videomail/uploadtoken#" + account_;
    const std::string newId = "vm-" + account_;
    replyBody(tokenKey, R"({"video_mail_url": "http://up/1", "video_mail_id": ")" + newId + "\"}");
    auto upload = [&] {
        auto m = std::make_shared<UploadMessage>(1);
        auto* p = m->mutable_payload();
        p->set_text_2("video/mp4");
        p->set_value_3(2048);
        p->set_number_4(12);
        p->set_value_5(1700000000123);
        p->set_text_7("upload-key-1");
        auto* r = p->add_recipients();
        r->set_account_id("7");
        r->set_first_name("Q\"uote");
        r->set_last_name("Back\\slash");
        auto* plain = p->add_recipients();
        plain->set_account_id("8");
        plain->set_first_name("Bo");
        plain->set_last_name("Ng");
        plain->mutable_phone_number()->mutable_country_code()->set_country_code("1");
        plain->mutable_phone_number()->mutable_country_code()->set_country_name("US");
        plain->mutable_phone_number()->mutable_country_code()->set_country_id("us");
        plain->mutable_phone_number()->set_subscriber_number("5551234");
        plain->set_email("bo@x.org");
        return m;
    };
    context_->Handle(upload());
    ASSERT_TRUE(eventually([&] { return doneCount() == 1; }));
    auto token = requests(tokenKey).at(0);
    EXPECT_EQ(token.line, "POST /videomail/uploadtoken HTTP/1.1");
    EXPECT_EQ(token.body,
              "{\"account_id\":\"" + account_ +
                  "\",\"callees\":[{\"account_id\":\"7\",\"first_name\":\"Q\\\"uote\","
                  "\"last_name\":\"Back\\\\slash\"},{\"account_id\":\"8\",\"first_name\":\"Bo\","
                  "\"last_name\":\"Ng\",\"phone\":\"15551234\",\"email\":\"bo@x.org\"}],"
                  "\"mime\":\"video/mp4\",\"size\":\"2048\",\"duration\":\"12\","
                  "\"time_created\":\"1700000000123\"}");
    zindrok::videomail::UploadableVideoMailPtr record;
    ASSERT_TRUE(
        VideoMailStore::getInstance()->uploadable()->FindByUploadKey("upload-key-1", &record));
    EXPECT_EQ(record->videoMailId, newId);
    EXPECT_EQ(record->url, "http://up/1");

    const std::string resumeKey = "/videomail/ResumeUploadVideoMail?videoMailId=" + newId;
    replyBody(resumeKey, R"({"video_mail_url": "http://up/2", "resume_pos": "1024"})");
    context_->Handle(upload());
    ASSERT_TRUE(eventually([&] { return doneCount() == 2; }));
    EXPECT_EQ(requests(resumeKey).at(0).line, "GET " + resumeKey + " HTTP/1.1");
    EXPECT_EQ(requests(tokenKey).size(), 1u);
    ASSERT_TRUE(
        VideoMailStore::getInstance()->uploadable()->FindByUploadKey("upload-key-1", &record));
    EXPECT_EQ(record->resumePosition, 1024);
    EXPECT_EQ(record->url, "http://up/2");
    EXPECT_EQ(VideoMailStore::getInstance()->uploadable()->Snapshot().size(), 1u);
    EXPECT_EQ(forwarded(),
              (std::vector<int32_t>{30170, kVideoMailDoneType, 30170, kVideoMailDoneType}));
}

// A play or delete while one of its kind waits replaces the waiting one; the
// replaced one's late time-out reports nothing.
TEST_F(VideoMailServiceTest, WaitingPlayAndDeleteAreReplaced) {
    const std::string slow = "slow-" + account_;
    const std::string playKey =
        "/videomail/DownloadVideoMail?videoMailId=" + slow + "&userName=desk%20user&devType=PC";
    reply(playKey, R"({"mode": "silent"})");
    reply("/videomail/delete#" + account_, R"({"mode": "silent"})");
    for (int round = 1; round <= 2; ++round) {
        auto play = std::make_shared<PlayMessage>(1);
        play->mutable_payload()->set_video_mail_id(slow);
        context_->Handle(play);
        context_->Handle(std::make_shared<DeleteMessage>(1));
        ASSERT_TRUE(
            eventually([&] { return requests(playKey).size() == static_cast<size_t>(round); }));
    }
    auto children = context_->Children();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0]->Name(), "PlayVideoMailContext");
    EXPECT_EQ(children[1]->Name(), "DeleteVideoMailContext");
    advance(kResponseTimeoutMs);
    EXPECT_TRUE(
        eventually([&] { return countContaining("PlayVideoMailResponseState: Error 1") == 1; }));
    EXPECT_EQ(countContaining("DeleteVideoMailResponseState: Error 1"), 1);
    EXPECT_EQ(doneCount(), 0);
}

TEST_F(VideoMailServiceTest, FinishAndCancelUploadRemoveByIdAndForward) {
    using Finish = SerializableMessage<zindrok::xmpp::VideoMailIdPayload, 30171>;
    using Cancel = SerializableMessage<zindrok::xmpp::VideoMailIdPayload, 30175>;
    auto uploads = VideoMailStore::getInstance()->uploadable();
    for (const char* id : {"vm-a", "vm-b"}) {
        auto record = std::make_shared<zindrok::videomail::UploadableVideoMail>();
        record->videoMailId = id;
        record->uploadKey = std::string("key-") + id;
        uploads->Add(record);
    }
    auto finish = std::make_shared<Finish>(1);
    finish->mutable_payload()->set_video_mail_id("vm-a");
    auto cancelUnknown = std::make_shared<Cancel>(1);
    cancelUnknown->mutable_payload()->set_video_mail_id("key-vm-b");  // an upload key is not an id
    context_->Handle(finish);
    context_->Handle(cancelUnknown);
    EXPECT_EQ(forwarded(), (std::vector<int32_t>{30171, 30175}));
    auto left = uploads->Snapshot();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->videoMailId, "vm-b");
}

TEST_F(VideoMailServiceTest, MessagesThatAreOnlyForwardedOrDropped) {
    using Leave = SerializableMessage<zindrok::xmpp::LeaveVideoMailPayload, 30165>;
    using Pause = SerializableMessage<zindrok::xmpp::OptionalPayload, 30181>;
    using FinishPlay = SerializableMessage<zindrok::xmpp::OptionalPayload, 30182>;
    using FinishEdit = SerializableMessage<zindrok::xmpp::OptionalPayload, 30152>;
    auto stay = std::make_shared<Leave>(1);
    stay->mutable_payload()->set_leave_flag(false);
    auto leave = std::make_shared<Leave>(1);
    leave->mutable_payload()->set_leave_flag(true);
    int warnBefore = count_log(
        "VideoMailContext::vemba::videomail::VideoMailContext::Handle message type = 30152 is NOT "
        "handled.");
    for (MsgPtr m :
         std::vector<MsgPtr>{stay, leave, std::make_shared<Pause>(1),
                             std::make_shared<FinishPlay>(1), std::make_shared<FinishEdit>(1)})
        context_->Handle(m);
    EXPECT_EQ(forwarded(), (std::vector<int32_t>{30165, 30181, 30182}));
    EXPECT_EQ(count_log("VideoMailContext::vemba::videomail::VideoMailContext::Handle message type "
                        "= 30152 is NOT handled."),
              warnBefore + 1);
    EXPECT_TRUE(context_->Children().empty());
}

}  // namespace
}  // namespace vemba::videomail
