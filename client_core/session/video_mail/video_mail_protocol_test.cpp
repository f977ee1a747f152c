#include "client_core/session/video_mail/video_mail_protocol.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace vemba::videomail::protocol {
namespace {

using zindrok::network::http::http_client_t;
using zindrok::network::http::parse_url;
using zindrok::network::http::url_t;
using zindrok::videomail::UploadableVideoMail;

std::string head(const Request& r) {
    url_t url;
    EXPECT_EQ(parse_url(joinUrl("http://127.0.0.1:8080/", r.pathAndQuery), &url), 0);
    std::string text;
    EXPECT_EQ(http_client_t::build_head(*r.request, url, &text), 0);
    return text;
}

// Python's json module is the judge of whether a body is JSON.
bool pythonAcceptsJson(const std::string& body) {
    char path[] = "/tmp/vmail_json_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    close(fd);
    std::ofstream(path, std::ios::binary) << body;
    std::string command =
        std::string("python3 -c 'import json,sys; json.load(open(sys.argv[1], \"rb\"))' ") + path;
    int status = std::system(command.c_str());
    unlink(path);
    return status == 0;
}

zindrok::contacts::Contact callee(const std::string& id, const std::string& first,
                                  const std::string& last, const std::string& cc,
                                  const std::string& number, const std::string& email) {
    zindrok::contacts::Contact c;
    c.setAccountId(id);
    c.setFirstName(first);
    c.setLastName(last);
    if (!number.empty()) c.addPhoneNumber(zindrok::contacts::PhoneNumber(cc, number, 0));
    if (!email.empty()) c.addEmail(email);
    return c;
}

TEST(VideoMailProtocol, RequestLinesAndHeaders) {
    const UploadableVideoMail noRecord;
    struct Case {
        const char* what;
        Request request;
        std::string line;
        std::string headers;  // after the request line
    } cases[] = {
        {"list", listRequest("1234"), "GET /videomail/query/1234 HTTP/1.1\r\n",
         "Connection: close\r\n"},
        {"download PC", downloadRequest("vm1", "alice", 3),
         "GET /videomail/DownloadVideoMail?videoMailId=vm1&userName=alice&devType=PC HTTP/1.1\r\n",
         "Connection: close\r\n"},
        {"download type 6", downloadRequest("vm1", "alice", 6),
         "GET /videomail/DownloadVideoMail?videoMailId=vm1&userName=alice HTTP/1.1\r\n",
         "Connection: close\r\n"},
        {"download encoded", downloadRequest("a b&c", "x/y", 0),
         "GET /videomail/DownloadVideoMail?videoMailId=a%20b%26c&userName=x%2Fy&devType=Android "
         "HTTP/1.1\r\n",
         "Connection: close\r\n"},
        {"resume", resumeRequest("vm9"),
         "GET /videomail/ResumeUploadVideoMail?videoMailId=vm9 HTTP/1.1\r\n",
         "Connection: close\r\n"},
        {"delete", deleteRequest("1234", "", {}), "POST /videomail/delete HTTP/1.1\r\n",
         "User-Agent: Vemba client (iOS/Adroid)\r\nAccept: */*\r\nContent-Type: "
         "application/json\r\n"
         "Connection: close\r\n"},
        {"upload token", uploadTokenRequest("1234", noRecord),
         "POST /videomail/uploadtoken HTTP/1.1\r\n", "Connection: close\r\n"},
    };
    for (auto& c : cases) {
        std::string text = head(c.request);
        EXPECT_EQ(text.substr(0, c.line.size()), c.line) << c.what;
        EXPECT_NE(text.find(c.headers), std::string::npos) << c.what << "\n" << text;
    }
}

TEST(VideoMailProtocol, DeviceTypeParameters) {
    const char* expected[] = {"&devType=Android",
                              "&devType=iOS",
                              "&devType=Feature_Test",
                              "&devType=PC",
                              "&devType=Mac",
                              "&devType=WinPhone",
                              "",
                              ""};
    for (int type = 0; type < 8; ++type)
        EXPECT_EQ(deviceTypeParameter(type), expected[type]) << type;
    EXPECT_EQ(deviceTypeParameter(-1), "");
}

TEST(VideoMailProtocol, DeleteBodies) {
    struct Case {
        std::vector<std::string> ids;
        std::string type;
        std::string body;
    } cases[] = {
        {{},
         "",
         "{\n    \"account_id\": \"1234\",\n    \"type\": \"\",\n    \"video_mail_ids\": []\n}\n"},
        {{"a/b", "c"},
         "delete_and_query",
         "{\n    \"account_id\": \"1234\",\n    \"type\": \"delete_and_query\",\n    "
         "\"video_mail_ids\": [\n"
         "        \"a/b\",\n        \"c\"\n    ]\n}\n"},
        {{"q\"uote", "back\\/slash"}, "", ""},
    };
    for (const auto& c : cases) {
        std::string body = deleteBody("1234", c.type, c.ids);
        if (!c.body.empty()) {
            EXPECT_EQ(body, c.body);
        }
        EXPECT_TRUE(pythonAcceptsJson(body)) << body;
    }
}

TEST(VideoMailProtocol, UploadTokenBodies) {
    UploadableVideoMail record;
    record.mimeType = "video/mp4";
    record.size = 2048;
    record.duration = 12;
    record.timeCreated = 1700000000123;
    std::string plain = uploadTokenBody("1234", record);
    EXPECT_EQ(plain,
              "{\"account_id\":\"1234\",\"callees\":[],\"mime\":\"video/mp4\",\"size\":\"2048\","
              "\"duration\":\"12\",\"time_created\":\"1700000000123\"}");
    record.recipients = {callee("7", "Ann", "Lee", "", "", ""),
                         callee("8", "Bo", "Ng", "1", "5551234", "bo@x.org")};
    EXPECT_EQ(
        uploadTokenBody("1234", record),
        "{\"account_id\":\"1234\",\"callees\":[{\"account_id\":\"7\",\"first_name\":\"Ann\","
        "\"last_name\":\"Lee\"},{\"account_id\":\"8\",\"first_name\":\"Bo\",\"last_name\":\"Ng\","
        "\"phone\":\"15551234\",\"email\":\"bo@x.org\"}],\"mime\":\"video/mp4\",\"size\":\"2048\","
        "\"duration\":\"12\",\"time_created\":\"1700000000123\"}");
    record.recipients = {callee("9", "Q\"uote", "Back\\slash", "", "", "tab\there")};
    std::string escaped = uploadTokenBody("1234", record);
    EXPECT_NE(escaped.find("\"first_name\":\"Q\\\"uote\""), std::string::npos) << escaped;
    EXPECT_TRUE(pythonAcceptsJson(escaped)) << escaped;
}

TEST(VideoMailProtocol, ListReplies) {
    auto reply = parseListReply(
        R"({"available_space": 9000000000, "used_space": 12, "video_mails": [
              {"video_mail_id": "a", "video_mail_url": "http://x/a", "duration": 5, "size": 100,
               "time_created": 1700000000123, "time_uploaded": 1700000000456, "read": 1, "available": 0,
               "caller": {"account_id": "77"}},
              {"video_mail_id": "b", "read": true, "size": 9000000000}]})",
        "Query");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->availableSpace, 9000000000);
    EXPECT_EQ(reply->usedSpace, 12);
    ASSERT_EQ(reply->videoMails.size(), 2u);
    const auto& a = *reply->videoMails[0];
    EXPECT_EQ(a.videoMailId, "a");
    EXPECT_EQ(a.url, "http://x/a");
    EXPECT_EQ(a.duration, 5);
    EXPECT_EQ(a.size, 100);
    EXPECT_EQ(a.timeCreated, 1700000000123);
    EXPECT_EQ(a.timeUploaded, 1700000000456);
    EXPECT_TRUE(a.read);
    EXPECT_FALSE(a.available);
    EXPECT_EQ(a.caller.getAccountId(), "77");
    EXPECT_EQ(a.caller.getFirstName(), "CallerFN_1");
    const auto& b = *reply->videoMails[1];
    EXPECT_EQ(b.caller.getLastName(), "CallerLN_2");
    EXPECT_FALSE(b.read);  // a JSON literal is not a number
    EXPECT_TRUE(b.available);
    EXPECT_EQ(b.size, 0);  // over 32 bits: the default

    auto empty = parseListReply(R"({"video_mails": []})", "Query");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->videoMails.empty());
    EXPECT_FALSE(empty->availableSpace);

    const char* dropped[] = {
        "not json",
        "",
        R"({"available_space": 1})",
        R"({"video_mails": {"a": 1}})",
        R"({"video_mails": "text"})",
        R"({"video_mails": ["a"]})",
        R"({"video_mails": [)",
    };
    for (const char* body : dropped) EXPECT_FALSE(parseListReply(body, "Query")) << body;
    EXPECT_FALSE(parseListReply(std::string(40, '[') + std::string(40, ']'), "Query"));
    EXPECT_FALSE(
        parseListReply("{\"video_mails\": []," + std::string(kMaxReplyBytes, ' ') + "}", "Query"));
}

TEST(VideoMailProtocol, OtherReplies) {
    EXPECT_EQ(parseDownloadReply(R"({"video_mail_url": "http://d/1"})")->url, "http://d/1");
    EXPECT_EQ(parseDownloadReply("{}")->url, "");
    EXPECT_FALSE(parseDownloadReply("<html>"));
    auto token = parseUploadTokenReply(R"({"video_mail_url": "u", "video_mail_id": "id"})");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->url, "u");
    EXPECT_EQ(token->videoMailId, "id");
    struct Case {
        const char* body;
        int32_t position;
    } resumes[] = {
        {R"({"resume_pos": "1024"})", 1024},     {R"({"resume_pos": 2048})", 2048},
        {R"({"resume_pos": "12abc"})", 12},      {R"({"resume_pos": "x"})", 0},
        {R"({"resume_pos": "99999999999"})", 0}, {R"({})", 0},
    };
    for (const auto& c : resumes) {
        auto r = parseResumeReply(c.body);
        ASSERT_TRUE(r) << c.body;
        EXPECT_EQ(r->resumePosition, c.position) << c.body;
    }
}

}  // namespace
}  // namespace vemba::videomail::protocol
