// The HTTP client against real servers the tests start on loopback: nginx,
// a Python http.server and a scripted raw-socket server. Runs in a private
// network namespace (so names resolve against nothing, at once).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_core/common/network/http_client.h"
#include "client_core/common/network/test_support.h"
#include "tests/http/server_process.h"

namespace zindrok::network::http {
namespace {

using testing::eventually;
using testing::FakeClockNetworkTest;
using testing::logged;
using testing::NetworkTest;
using testing::run_on_poll;
using vemba::testing::server_process;

// One request and what came of it.
class exchange {
  public:
    exchange(std::shared_ptr<network_service> service) : service_(std::move(service)) {
        client_ = http_client_t::create(service_);
        client_->set_handler([this](error_code_t code, std::shared_ptr<http_response_t> r) {
            std::lock_guard<std::mutex> lock(m_);
            codes_.push_back(code);
            response_ = *r;
        });
    }

    void start(const std::string& url, const std::string& method = "GET",
               const std::string& body = "",
               const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        auto r = http_request_t::create();
        r->method = method;
        r->body = body;
        for (const auto& [name, value] : headers) EXPECT_EQ(r->add_header(name, value), 0);
        client_->execute(r, url);  // from the test thread: posted
    }

    // Waits for the completion; then checks that no second one follows.
    bool wait() {
        if (!eventually([&] { return count() >= 1; })) return false;
        run_on_poll(service_, [] {});
        return count() == 1;
    }
    int code() {
        std::lock_guard<std::mutex> lock(m_);
        return codes_.empty() ? -1 : codes_.front();
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(m_);
        return codes_.size();
    }
    http_response_t response() {
        std::lock_guard<std::mutex> lock(m_);
        return response_;
    }
    std::shared_ptr<http_client_t> client() { return client_; }

  private:
    std::shared_ptr<network_service> service_;
    std::shared_ptr<http_client_t> client_;
    std::mutex m_;
    std::vector<int> codes_;
    http_response_t response_;
};

std::string base(unsigned short port) { return "http://127.0.0.1:" + std::to_string(port); }

using HttpNginxTest = NetworkTest;

TEST_F(HttpNginxTest, ContentLengthAndChunkedBodies) {
    server_process nginx;
    const std::string page(5000, 'p');
    ASSERT_TRUE(nginx.start_nginx(page));
    {
        exchange e(service_);
        e.start(base(nginx.port()) + "/index.html");
        ASSERT_TRUE(e.wait());
        EXPECT_EQ(e.code(), success);
        EXPECT_EQ(e.response().status_code, 200);
        EXPECT_EQ(e.response().content_length, 5000);
        EXPECT_FALSE(e.response().chunked);
        EXPECT_EQ(e.response().body, page);
    }
    {
        exchange e(service_);
        e.start(base(nginx.port()) + "/chunked.shtml");
        ASSERT_TRUE(e.wait());
        EXPECT_EQ(e.code(), success);
        EXPECT_TRUE(e.response().chunked);
        EXPECT_EQ(e.response().body, "first part, 127.0.0.1, last part\n");
    }
    {
        exchange e(service_);
        e.start(base(nginx.port()) + "/missing");
        ASSERT_TRUE(e.wait());
        EXPECT_EQ(e.code(), success);
        EXPECT_EQ(e.response().status_code, 404);
    }
}

TEST_F(HttpNginxTest, NginxAcceptsTheHeadsOfGetPostAndPut) {
    server_process nginx;
    ASSERT_TRUE(nginx.start_nginx("x"));
    const std::string host = "127.0.0.1:" + std::to_string(nginx.port());
    struct method_case {
        const char* method;
        std::string body;
        std::string answer;
    } cases[] = {
        {"GET", "", "GET /echo?q=1 " + host + " "},
        {"POST", "0123456789", "POST /echo?q=1 " + host + " 10"},
        {"PUT", "", "PUT /echo?q=1 " + host + " 0"},
    };
    for (const method_case& c : cases) {
        exchange e(service_);
        e.start(base(nginx.port()) + "/echo?q=1", c.method, c.body, {{"X-Client", "vemba"}});
        ASSERT_TRUE(e.wait()) << c.method;
        EXPECT_EQ(e.code(), success) << c.method;
        EXPECT_EQ(e.response().status_code, 200) << c.method;
        EXPECT_EQ(e.response().body, c.answer) << c.method;
    }
}

using HttpPythonTest = NetworkTest;

TEST_F(HttpPythonTest, CloseDelimitedBodyEndsWithTheServersClose) {
    server_process server;
    ASSERT_TRUE(server.start_script("http_close_server.py"));
    exchange e(service_);
    e.start(base(server.port()) + "/anything");
    ASSERT_TRUE(e.wait());
    EXPECT_EQ(e.code(), success);
    EXPECT_EQ(e.response().status_code, 200);
    EXPECT_EQ(e.response().version, "HTTP/1.0");
    EXPECT_EQ(e.response().content_length, -1);
    std::string expected;
    for (int i = 0; i < 200; ++i) expected += "close-delimited body\n";
    EXPECT_EQ(e.response().body, expected);
}

using HttpRawServerTest = NetworkTest;

TEST_F(HttpRawServerTest, ScriptedResponsesEndOnceWithTheRightCode) {
    server_process server;
    ASSERT_TRUE(server.start_script("raw_http_server.py"));
    struct response_case {
        const char* path;
        int code;
        int status;
        const char* body;
    } cases[] = {
        {"/split-head", success, 200, "hello"},
        {"/body-bytes", success, 200, "hello"},
        {"/chunked-bytes", success, 200, "hello"},
        {"/chunked-trailer", success, 200, "abcde"},
        {"/lower-case-length", success, 200, "hello"},
        {"/extra-bytes", success, 200, "hello"},
        {"/unauthorized", success, 401, "nope"},
        {"/short-body", bad_response_body, -1, nullptr},
        {"/short-chunked", bad_response_body, -1, nullptr},
        {"/bad-chunk-size", bad_response_body, -1, nullptr},
        {"/huge-chunk-size", bad_response_body, -1, nullptr},
        {"/head-too-big", response_too_big, -1, nullptr},
        {"/garbage", bad_response_head, -1, nullptr},
        {"/close-now", bad_response_head, -1, nullptr},
        // What a hostile or broken server may send: interim answers are
        // skipped; lengths that disagree and NULs in the head are refused.
        {"/continue", success, 200, "hello"},
        {"/continue-together", success, 200, "hello"},
        {"/endless-interim", bad_response_head, -1, nullptr},
        {"/two-lengths", bad_response_head, -1, nullptr},
        {"/length-list", bad_response_head, -1, nullptr},
        {"/same-lengths", success, 200, "hello"},
        {"/nul-in-header", bad_response_head, -1, nullptr},
        {"/nul-in-status", bad_response_head, -1, nullptr},
        // A coding the client does not decode would hand the body over coded.
        {"/gzip-chunked", bad_response_head, -1, nullptr},
        {"/gzip-field-then-chunked", bad_response_head, -1, nullptr},
        {"/chunked-list", success, 200, "hello"},
    };
    for (const response_case& c : cases) {
        exchange e(service_);
        e.start(base(server.port()) + c.path);
        ASSERT_TRUE(e.wait()) << c.path;
        EXPECT_EQ(e.code(), c.code) << c.path;
        if (c.status >= 0) {
            EXPECT_EQ(e.response().status_code, c.status) << c.path;
        }
        if (c.body != nullptr) {
            EXPECT_EQ(e.response().body, c.body) << c.path;
        }
    }
}

// The server answers before it reads a request body too big for the socket
// buffers, so the answer arrives while the body is still going out.
TEST_F(HttpRawServerTest, AnAnswerWhileTheBodyIsGoingOutIsBoundedAndReadInLinearTime) {
    server_process server;
    ASSERT_TRUE(server.start_script("raw_http_server.py"));
    const std::string body(32 << 20, 'b');
    // Without a debug line per received piece and per chunk.
    zindrok::log::setModuleLevel(zindrok::log::mod::network, zindrok::log::kMaskInfo);
    {
        // Endless bytes: ended once they pass what a response may hold, not
        // held until the time-out.
        exchange e(service_);
        e.start(base(server.port()) + "/flood", "POST", body);
        ASSERT_TRUE(e.wait());
        EXPECT_EQ(e.code(), response_too_big);
    }
    {
        // A million one-byte chunks held at once, parsed once the body is out.
        exchange e(service_);
        e.start(base(server.port()) + "/early-tiny-chunks", "POST", body);
        ASSERT_TRUE(e.wait());
        EXPECT_EQ(e.code(), success);
        EXPECT_EQ(e.response().body, std::string(1000000, 'x'));
    }
}

TEST_F(HttpRawServerTest, RequestsReachTheServerByteExact) {
    server_process server;
    ASSERT_TRUE(server.start_script("raw_http_server.py"));
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    {
        exchange e(service_);
        e.start(base(server.port()) + "/echo-request?a=b", "GET", "", {{"Accept", "*/*"}});
        ASSERT_TRUE(e.wait());
        EXPECT_EQ(e.response().body,
                  "GET /echo-request?a=b HTTP/1.1\r\n" + host + "Accept: */*\r\n\r\n");
    }
    {
        exchange e(service_);
        e.start(base(server.port()) + "/echo-request", "POST", "0123456789",
                {{"Content-Type", "text/plain"}});
        ASSERT_TRUE(e.wait());
        EXPECT_EQ(e.response().body, "POST /echo-request HTTP/1.1\r\n" + host +
                                         "Content-Length: 10\r\nContent-Type: text/plain\r\n\r\n"
                                         "0123456789");
    }
    {
        exchange e(service_);
        e.start(base(server.port()) + "/echo-request", "PUT");
        ASSERT_TRUE(e.wait());
        EXPECT_EQ(e.response().body,
                  "PUT /echo-request HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n");
    }
}

TEST_F(HttpRawServerTest, ConnectAndLookupFailuresEndWithConnectFailed) {
    server_process gone;
    ASSERT_TRUE(gone.start_script("raw_http_server.py"));
    const unsigned short port = gone.port();
    gone.stop();
    for (const std::string& url : {base(port) + "/", std::string("http://no-such-host.invalid/")}) {
        exchange e(service_);
        e.start(url);
        ASSERT_TRUE(e.wait()) << url;
        EXPECT_EQ(e.code(), connect_failed) << url;
    }
    EXPECT_TRUE(logged(
        "zindrok::network::http::http_client_t::on_hostname_resolved_: Failed to resolve HTTP host "
        "name."));
}

using HttpFakeTimeTest = FakeClockNetworkTest;

TEST_F(HttpFakeTimeTest, TheRequestTimeOutEndsASilentServersRequestAndASecondExecuteIsRefused) {
    server_process server;
    ASSERT_TRUE(server.start_script("raw_http_server.py"));
    exchange e(service_);
    e.start(base(server.port()) + "/silent");
    ASSERT_TRUE(eventually([&] {
        for (const std::string& line : testing::log_lines()) {
            if (line.find("on_headers_sent_: length_sent = ") != std::string::npos) return true;
        }
        return false;
    }));
    e.start(base(server.port()) + "/echo-request");
    run_on_poll(service_, [] {});
    EXPECT_TRUE(
        logged("zindrok::network::http::http_client_t::execute__: A request was initiated "
               "before and is still in progress."));
    clock_->advance(59'999);
    settle();
    EXPECT_EQ(e.count(), 0u);
    clock_->advance(1);
    ASSERT_TRUE(e.wait());
    EXPECT_EQ(e.code(), timed_out);
    clock_->advance(120'000);
    settle();
    EXPECT_EQ(e.count(), 1u);

    // The client is idle again and takes the next request.
    e.start(base(server.port()) + "/extra-bytes");
    ASSERT_TRUE(eventually([&] { return e.count() == 2; }));
    EXPECT_EQ(e.response().body, "hello");
}

}  // namespace
}  // namespace zindrok::network::http
