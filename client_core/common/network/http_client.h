// A minimal HTTP/1.1 client over plain TCP: one request at a time on a fresh
// connection, with a body delimited by Content-Length, the chunked coding or
// the server's close. No TLS, proxy, redirect, authentication or reuse.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client_core/common/network/dns_resolver.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/network/tcp_connection.h"
#include "client_core/common/network/timer.h"

namespace zindrok::network::http {

enum error_code_t {
    success = 0,
    connect_failed = 1,  // also: host not resolved, request not writable
    timed_out = 2,       // the request's time-out passed
    invalid_url = 5,
    response_too_big = 6,  // head without its end in 2048 bytes, body over the limit, or
                           // more than a response holds arriving before the request is out
    too_many_headers = 7,
    incomplete_head = 8,
    bad_response_body = 9,   // short body, or a malformed chunk
    bad_response_head = 10,  // unparsable head, or a close before any response
    request_head_too_long = 11,
    bad_state = 12,
    invalid_header = 13,  // a header name or value that would break the head
};

struct http_header_t {
    std::string name;
    std::string value;
};

constexpr unsigned kMaxHeaders = 32;

struct http_request_t {
    static std::shared_ptr<http_request_t> create();
    http_request_t();

    // 0, too_many_headers when 32 are held, invalid_header for a name or value
    // holding CR or LF (or a name with ':' or blanks): nothing is added then.
    int add_header(const char* name, const char* value);
    int add_header(const std::string& name, const std::string& value);

    uint16_t address_family = 2;  // IPv4; carried only
    std::string method = "GET";
    std::string version = "1.1";
    int timeout_ms = 60000;  // ends the request with timed_out
    unsigned header_count = 0;
    std::array<http_header_t, kMaxHeaders> headers;
    std::string body;
};

struct http_response_t {
    static std::shared_ptr<http_response_t> create();
    void reset();
    // The value of the first header named `name` (any case); null when absent.
    const std::string* header(const std::string& name) const;

    std::string version;
    int status_code = 0;
    std::string reason;
    unsigned header_count = 0;
    std::array<http_header_t, kMaxHeaders> headers;
    int64_t content_length = -1;
    std::string body;
    bool chunked = false;
    int64_t chunk_size = -1;
};

struct url_t {
    std::string user;
    std::string password;
    std::string scheme;  // "HTTP"
    std::string host;
    uint16_t port = 0;
    std::string path;
};

// Parses an absolute http URL. 0, or the status: 70012 for a scheme other than
// http (https included: there is no TLS here), 320151 for a missing "//",
// 70004 for an empty host or one holding blanks or controls, 320152 for a port
// of 0 or without digits.
int parse_url(const std::string& text, url_t* url);

constexpr int kStatusInvalidUrlFormat = 320151;
constexpr int kStatusInvalidPort = 320152;

// Parses a response head from `data`: incomplete_head until CR LF CR LF has
// arrived, bad_response_head when it cannot be parsed (also: a NUL in it,
// Content-Length fields that disagree, a transfer coding other than one
// chunked, 101, or more than 8 interim answers),
// else success with `*head_size` the bytes up to and including the empty
// line. Interim (1xx) answers before the final one are skipped: their bytes
// count in `*head_size`, and `*response` holds the final head.
int parse_response_head(const std::string& data, http_response_t* response, std::size_t* head_size);

// Moves the body bytes that have arrived (`pending`, the bytes after the
// head) into response->body, by Content-Length, the chunked coding or up to
// the close: -1 while more is to come, 0 once the body is complete, else the
// error code (bad_response_body, response_too_big). Bytes it cannot use yet
// stay in `pending`; call it again when more have arrived.
int read_response_body(std::string& pending, http_response_t* response);

// Thread: execute and cancel may be called on any thread (they post to the
// poll thread); everything else, the handler included, runs on the poll
// thread. set_handler is called before execute.
class http_client_t : public std::enable_shared_from_this<http_client_t> {
  public:
    using handler = std::function<void(error_code_t, std::shared_ptr<http_response_t>)>;

    static constexpr std::size_t kHeadBufferSize = 2048;
    static constexpr std::size_t kMaxResponseHead = 2048;
    static constexpr std::size_t kMaxBody = 16 * 1024 * 1024;

    enum state_t {
        idle = 0,
        connecting = 1,
        sending_head = 2,
        sending_body = 3,
        awaiting_response = 4,
        reading_head = 5,
        reading_body = 6,
        resolving = 7,
        ending = 8,
    };

    static std::shared_ptr<http_client_t> create(std::shared_ptr<network_service> service);
    ~http_client_t();

    void set_handler(const handler& h) { handler_ = h; }
    // Runs `request` against `url`. Every accepted request ends with exactly
    // one handler call, unless cancelled. Refused while a request runs.
    void execute(std::shared_ptr<http_request_t> request, const std::string& url);
    // Ends the running request without a handler call.
    void cancel();

    // The request head as it is written (tests compare it byte for byte).
    static int build_head(const http_request_t& request, const url_t& url, std::string* head);

  private:
    explicit http_client_t(std::shared_ptr<network_service> service);

    void execute_request_(std::shared_ptr<http_request_t> request, const std::string& url);
    void on_hostname_resolved_(const std::vector<unsigned int>& addresses, uint16_t port);
    void on_connected_(bool success);
    int send_headers_();
    void on_headers_sent_(unsigned int count);
    void on_body_sent_(unsigned int count);
    void on_received_(const buffer& b);
    void on_disconnected_();
    void on_timeout_();
    void finish_request_(error_code_t code);
    void complete_body_();
    void end_request_();

    std::shared_ptr<network_service> service_;
    std::shared_ptr<dns_resolver> resolver_;
    std::shared_ptr<tcp_connection> connection_;
    std::shared_ptr<timer> timer_;
    handler handler_;
    unsigned int ip_ = 0;
    uint16_t port_ = 0;
    std::shared_ptr<http_request_t> request_;
    std::string url_text_;
    url_t url_;
    state_t state_ = idle;
    error_code_t error_ = success;
    std::string accumulator_;
    std::shared_ptr<http_response_t> response_;
};

}  // namespace zindrok::network::http
