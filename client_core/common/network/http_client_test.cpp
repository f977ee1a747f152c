#include "client_core/common/network/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "client_core/common/network/test_support.h"
#include "stack/net/status.h"

namespace zindrok::network::http {
namespace {

using testing::logged;
using testing::NetworkTest;
using testing::run_on_poll;

struct url_case {
    const char* text;
    int status;
    const char* host;
    unsigned port;
    const char* path;
};

TEST(HttpUrlTest, TableOfCases) {
    const url_case cases[] = {
        {"HtTp://example.com", 0, "example.com", 80, "/"},
        {"  http://example.com/", 0, "example.com", 80, "/"},
        {"http://host:8080/a/b?x=1&y=/2", 0, "host", 8080, "/a/b?x=1&y=/2"},
        {"http://user:secret@host:81/p", 0, "host", 81, "/p"},
        {"http://user@host/p", 0, "host", 80, "/p"},
        {"http://h:65535", 0, "h", 65535, "/"},
        {"https://host/", stack::net::kNotSupported, "", 0, ""},  // no TLS here
        {"ftp://host/", stack::net::kNotSupported, "", 0, ""},
        {"http:/host", kStatusInvalidUrlFormat, "", 0, ""},
        {"http:host", kStatusInvalidUrlFormat, "", 0, ""},
        {"http:", stack::net::kInvalid, "", 0, ""},
        {"http", stack::net::kInvalid, "", 0, ""},
        {"http:///path", stack::net::kInvalid, "", 0, ""},
        {"http://:80/", stack::net::kInvalid, "", 0, ""},
        // A host that would add a line to the head (the dotted quad alone resolves).
        {"http://127.0.0.1\r\nX-Injected: 1/", stack::net::kInvalid, "", 0, ""},
        {"http://127.0.0.1 x/", stack::net::kInvalid, "", 0, ""},
        {"http://host:0/", kStatusInvalidPort, "", 0, ""},
        {"http://host:/", kStatusInvalidPort, "", 0, ""},
        {"http://host:x1/", kStatusInvalidPort, "", 0, ""},
        {"http://host:65536/", kStatusInvalidPort, "", 0, ""},
    };
    for (const url_case& c : cases) {
        url_t u;
        EXPECT_EQ(parse_url(c.text, &u), c.status) << c.text;
        if (c.status != 0) continue;
        EXPECT_EQ(u.scheme, "HTTP") << c.text;
        EXPECT_EQ(u.host, c.host) << c.text;
        EXPECT_EQ(u.port, c.port) << c.text;
        EXPECT_EQ(u.path, c.path) << c.text;
    }
    url_t u;
    ASSERT_EQ(parse_url("http://user:secret@host:81/p", &u), 0);
    EXPECT_EQ(u.user, "user");
    EXPECT_EQ(u.password, "secret");
}

TEST(HttpRequestTest, HeadsAreByteExactForGetPostAndPut) {
    url_t u;
    ASSERT_EQ(parse_url("http://user:pw@example.org:8080/index?q=1", &u), 0);
    auto r = http_request_t::create();
    ASSERT_EQ(r->add_header("Accept", "*/*"), 0);
    ASSERT_EQ(r->add_header(std::string("X-Empty"), std::string()), 0);
    std::string head;
    ASSERT_EQ(http_client_t::build_head(*r, u, &head), 0);
    EXPECT_EQ(head,
              "GET /index?q=1 HTTP/1.1\r\nHost: example.org:8080\r\nAccept: */*\r\n"
              "X-Empty: \r\n\r\n");
    r->method = "POST";
    r->body = "0123456789";
    ASSERT_EQ(http_client_t::build_head(*r, u, &head), 0);
    EXPECT_EQ(head,
              "POST /index?q=1 HTTP/1.1\r\nHost: example.org:8080\r\nContent-Length: 10\r\n"
              "Accept: */*\r\nX-Empty: \r\n\r\n");
    r->method = "PUT";
    r->body.clear();
    ASSERT_EQ(http_client_t::build_head(*r, u, &head), 0);
    EXPECT_EQ(head,
              "PUT /index?q=1 HTTP/1.1\r\nHost: example.org:8080\r\nContent-Length: 0\r\n"
              "Accept: */*\r\nX-Empty: \r\n\r\n");
    r->add_header("X-Long", std::string(2000, 'l'));
    EXPECT_EQ(http_client_t::build_head(*r, u, &head), request_head_too_long);
    r->method = "GET\r\nX";
    EXPECT_EQ(http_client_t::build_head(*r, u, &head), invalid_header);
}

TEST(HttpRequestTest, HeadersAreBoundedAndCannotBreakTheHead) {
    auto r = http_request_t::create();
    EXPECT_EQ(r->add_header("X-Bad", "a\r\nInjected: 1"), invalid_header);
    EXPECT_EQ(r->add_header("X-Bad", "a\nb"), invalid_header);
    EXPECT_EQ(r->add_header("X Bad", "a"), invalid_header);
    EXPECT_EQ(r->add_header(nullptr, "a"), invalid_header);
    EXPECT_EQ(r->add_header("X-Null", nullptr), 0);
    for (unsigned i = 1; i < kMaxHeaders; ++i) {
        EXPECT_EQ(r->add_header("X-" + std::to_string(i), "v"), 0);
    }
    EXPECT_EQ(r->add_header("X-33", "v"), too_many_headers);
    EXPECT_EQ(r->header_count, kMaxHeaders);
}

TEST(HttpResponseTest, HeadParsing) {
    http_response_t r;
    size_t n = 0;
    EXPECT_EQ(parse_response_head("HTTP/1.1 200 OK\r\nA: b\r\n", &r, &n), incomplete_head);
    const std::string ok =
        "HTTP/1.1 404 Not Found\r\n  content-LENGTH:\t 12 \r\nX-Odd\r\nX-A: one two\r\n\r\nbody";
    ASSERT_EQ(parse_response_head(ok, &r, &n), success);
    EXPECT_EQ(n, ok.size() - 4);
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_EQ(r.status_code, 404);
    EXPECT_EQ(r.reason, "Not Found");
    EXPECT_EQ(r.content_length, 12);
    EXPECT_EQ(r.header_count, 2u);
    ASSERT_NE(r.header("x-a"), nullptr);
    EXPECT_EQ(*r.header("x-a"), "one two");

    http_response_t c;
    ASSERT_EQ(parse_response_head("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: "
                                  "CHUNKED\r\n\r\n",
                                  &c, &n),
              success);
    EXPECT_TRUE(c.chunked);
    EXPECT_EQ(c.content_length, -1);

    for (const char* bad :
         {"garbage\r\n\r\n", "HTTP/1.1\r\n\r\n", "HTTP/1.1 2x0 OK\r\n\r\n",
          "HTTP/1.1 2000 OK\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
          "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n"}) {
        http_response_t b;
        EXPECT_EQ(parse_response_head(bad, &b, &n), bad_response_head) << bad;
    }
    std::string many = "HTTP/1.1 200 OK\r\n";
    for (unsigned i = 0; i <= kMaxHeaders; ++i) many += "H" + std::to_string(i) + ": v\r\n";
    http_response_t m;
    EXPECT_EQ(parse_response_head(many + "\r\n", &m, &n), bad_response_head);
}

using HttpClientTest = NetworkTest;

TEST_F(HttpClientTest, UnparsableUrlsEndWithInvalidUrlBeforeExecuteReturns) {
    for (const char* url : {"https://example.com/", "gopher://x/", "http:/x", "http:///x",
                            "http://x:0/", "http://x:/"}) {
        std::vector<int> codes;
        run_on_poll(service_, [&] {
            auto client = http_client_t::create(service_);
            client->set_handler([&](error_code_t code, std::shared_ptr<http_response_t>) {
                codes.push_back(code);
            });
            client->execute(http_request_t::create(), url);
            EXPECT_EQ(codes, std::vector<int>{invalid_url}) << url;
        });
        run_on_poll(service_, [] {});
        EXPECT_EQ(codes, std::vector<int>{invalid_url}) << url;
    }
    EXPECT_TRUE(
        logged("zindrok::network::http::http_client_t::execute__: Failed to parse the url. "
               "pj_status = 70012 (scheme not supported)"));
}

}  // namespace
}  // namespace zindrok::network::http
