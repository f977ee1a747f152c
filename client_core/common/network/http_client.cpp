#include "client_core/common/network/http_client.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "client_core/common/network/network_log.h"
#include "stack/loop/thread_checker.h"
#include "stack/net/status.h"

namespace zindrok::network::http {

namespace {

using log::kDebug;
using log::kError;
using log::kInfo;
using log::kWarn;

#define HTTP_CLIENT_FN(fn) "zindrok::network::http::http_client_t::" fn
// Each line starts with the logging function's full name.
#define HTTP_LOG(level, fn, format, ...)               \
    ZK_NET_LOG(level, HTTP_CLIENT_FN(fn), "%s" format, \
               HTTP_CLIENT_FN(fn) __VA_OPT__(, ) __VA_ARGS__)

// Bytes of the pieces we wait for before giving up on them.
constexpr std::size_t kMaxChunkLine = 1024;
constexpr std::size_t kMaxTrailer = 2048;

bool iequals(const std::string& a, const char* b) {
    const std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// A token may not hold controls, blanks or the characters that end it.
bool is_token(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        if (c <= 0x20 || c == 0x7F || c == ':') return false;
    }
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// ---- request and response ----

std::shared_ptr<http_request_t> http_request_t::create() {
    return std::make_shared<http_request_t>();
}

http_request_t::http_request_t() {
    ZK_NET_LOG(kDebug, "zindrok::network::http::http_request_t::http_request_t", "%s: ENTER.",
               "zindrok::network::http::http_request_t::http_request_t");
}

int http_request_t::add_header(const char* name, const char* value) {
    return add_header(std::string(name != nullptr ? name : ""),
                      std::string(value != nullptr ? value : ""));
}

int http_request_t::add_header(const std::string& name, const std::string& value) {
    if (header_count >= kMaxHeaders) return too_many_headers;
    // A line break would let a value add lines of its own to the head.
    if (!is_token(name) || has_line_break(value)) return invalid_header;
    headers[header_count++] = http_header_t{name, value};
    return 0;
}

std::shared_ptr<http_response_t> http_response_t::create() {
    return std::make_shared<http_response_t>();
}

void http_response_t::reset() { *this = http_response_t(); }

const std::string* http_response_t::header(const std::string& name) const {
    for (unsigned i = 0; i < header_count; ++i) {
        if (iequals(headers[i].name, name.c_str())) return &headers[i].value;
    }
    return nullptr;
}

// ---- URL ----

int parse_url(const std::string& text, url_t* url) {
    *url = url_t();
    std::size_t at = 0;
    const std::size_t end = text.size();
    while (at < end && is_blank(text[at])) ++at;
    const std::size_t colon = text.find(':', at);
    if (colon == std::string::npos) return stack::net::kInvalid;
    const std::string scheme = text.substr(at, colon - at);
    // Plain TCP only: an https URL is refused rather than sent in the clear.
    if (!iequals(scheme, "HTTP")) return stack::net::kNotSupported;
    url->scheme = "HTTP";
    at = colon;
    for (char c : {':', '/', '/'}) {
        if (at >= end) return stack::net::kInvalid;
        if (text[at] != c) return kStatusInvalidUrlFormat;
        ++at;
    }
    const std::size_t authority_end = std::min(text.find('/', at), end);
    const std::size_t at_sign = text.find('@', at);
    if (at_sign != std::string::npos && at_sign < authority_end) {
        const std::size_t user_end = std::min(text.find(':', at), at_sign);
        url->user = text.substr(at, user_end - at);
        if (user_end < at_sign) url->password = text.substr(user_end + 1, at_sign - user_end - 1);
        at = at_sign + 1;
    }
    std::size_t host_end = at;
    while (host_end < end && text[host_end] != ':' && text[host_end] != '/') ++host_end;
    url->host = text.substr(at, host_end - at);
    // The host goes into the request head as it is: blanks or a line break
    // there would let a URL add lines of its own.
    if (!is_token(url->host)) return stack::net::kInvalid;
    at = host_end;
    if (at >= end || text[at] == '/') {
        url->port = 80;
    } else {
        ++at;  // ':'
        unsigned long port = 0;
        while (at < end && std::isdigit(static_cast<unsigned char>(text[at]))) {
            port = port * 10 + static_cast<unsigned long>(text[at] - '0');
            if (port > 65535) return kStatusInvalidPort;
            ++at;
        }
        if (port == 0) return kStatusInvalidPort;
        url->port = static_cast<uint16_t>(port);
        while (at < end && text[at] != '/') ++at;
    }
    url->path = at < end ? text.substr(at) : "/";
    return 0;
}

// ---- response head ----

namespace {

// An answer of more interim responses than this is not a server talking.
constexpr int kMaxInterimResponses = 8;

// One response head (the text up to its empty line); success, or
// bad_response_head.
int parse_one_head(const std::string& head, http_response_t* response) {
    // A NUL would cut the text where C string functions read it, and nothing
    // in a head may hold one (RFC 9110 section 5.5).
    if (head.find('\0') != std::string::npos) return bad_response_head;
    std::size_t at = 0;
    auto next_line = [&](std::string* line) {
        const std::size_t lf = head.find('\n', at);
        if (lf == std::string::npos) return false;
        *line = head.substr(at, lf - at);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        at = lf + 1;
        return true;
    };

    std::string line;
    if (!next_line(&line)) return bad_response_head;
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos || line.compare(0, 5, "HTTP/") != 0) return bad_response_head;
    response->version = line.substr(0, blank);
    std::size_t p = blank + 1;
    int code = 0;
    int digits = 0;
    while (p < line.size() && std::isdigit(static_cast<unsigned char>(line[p]))) {
        code = code * 10 + (line[p] - '0');
        ++p;
        if (++digits > 3) return bad_response_head;
    }
    if (digits == 0 || (p < line.size() && line[p] != ' ')) return bad_response_head;
    response->status_code = code;
    response->reason = p < line.size() ? line.substr(p + 1) : std::string();

    while (next_line(&line)) {
        std::size_t s = 0;
        while (s < line.size() && is_blank(line[s])) ++s;
        const std::size_t colon = line.find(':', s);
        if (colon == std::string::npos) continue;
        if (response->header_count >= kMaxHeaders) return bad_response_head;
        std::size_t v = colon + 1;
        while (v < line.size() && is_blank(line[v])) ++v;
        response->headers[response->header_count++] =
            http_header_t{line.substr(s, colon - s), line.substr(v)};
    }

    // Field names and the coding names are case-insensitive (RFC 9110, 9112);
    // a chunked coding overrides a Content-Length (RFC 9112 section 6.3).
    // Only chunked is decoded here: a body under any other coding (gzip,
    // chunked) would be handed over still coded, so it is refused.
    bool transfer_coded = false;
    for (unsigned i = 0; i < response->header_count; ++i) {
        if (!iequals(response->headers[i].name, "Transfer-Encoding")) continue;
        const std::string& field = response->headers[i].value;
        for (std::size_t from = 0; from <= field.size();) {
            std::size_t comma = field.find(',', from);
            if (comma == std::string::npos) comma = field.size();
            std::size_t first = from;
            std::size_t last = comma;
            while (first < last && is_blank(field[first])) ++first;
            while (last > first && is_blank(field[last - 1])) --last;
            from = comma + 1;
            if (first == last) continue;  // an empty list item
            if (transfer_coded || !iequals(field.substr(first, last - first), "chunked"))
                return bad_response_head;
            transfer_coded = true;
        }
    }
    if (transfer_coded) {
        response->chunked = true;
        return success;
    }
    // Every Content-Length field, and every item of a list in one, must give
    // the same length: two framings of one body are a smuggling attempt or a
    // broken server (RFC 9112 section 6.3).
    int64_t length = -1;
    for (unsigned i = 0; i < response->header_count; ++i) {
        if (!iequals(response->headers[i].name, "Content-Length")) continue;
        const std::string& field = response->headers[i].value;
        std::size_t from = 0;
        for (;;) {
            const std::size_t comma = field.find(',', from);
            std::string value =
                field.substr(from, comma == std::string::npos ? comma : comma - from);
            while (!value.empty() && is_blank(value.front())) value.erase(0, 1);
            while (!value.empty() && is_blank(value.back())) value.pop_back();
            if (value.empty() || value.size() > 15) return bad_response_head;
            int64_t n = 0;
            for (char c : value) {
                if (!std::isdigit(static_cast<unsigned char>(c))) return bad_response_head;
                n = n * 10 + (c - '0');
            }
            if (length >= 0 && n != length) return bad_response_head;
            length = n;
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
    }
    if (length >= 0) {
        response->content_length = length;
    } else if (response->status_code == 204 || response->status_code == 304) {
        response->content_length = 0;  // never has a body
    }
    return success;
}

}  // namespace

int parse_response_head(const std::string& data, http_response_t* response,
                        std::size_t* head_size) {
    std::size_t start = 0;
    for (int interim = 0;; ++interim) {
        const std::size_t end = data.find("\r\n\r\n", start);
        if (end == std::string::npos) return incomplete_head;
        response->reset();
        const int status = parse_one_head(data.substr(start, end + 2 - start), response);
        if (status != success) return status;
        start = end + 4;
        // Interim answers (100 Continue, 102, 103) come before the final one
        // and are skipped; 101 would switch to a protocol never asked for.
        if (response->status_code >= 200 || response->status_code < 100) break;
        if (response->status_code == 101 || interim == kMaxInterimResponses)
            return bad_response_head;
    }
    *head_size = start;
    return success;
}

// ---- request head ----

int http_client_t::build_head(const http_request_t& request, const url_t& url, std::string* head) {
    if (!is_token(request.method) || !is_token(request.version) ||
        url.path.find_first_of("\r\n \t") != std::string::npos) {
        return invalid_header;
    }
    std::string h;
    h.reserve(kHeadBufferSize);
    h += request.method + " " + url.path + " HTTP/" + request.version + "\r\n";
    h += "Host: " + url.host + ":" + std::to_string(url.port) + "\r\n";
    if (request.method == "POST" || request.method == "PUT") {
        h += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    }
    for (unsigned i = 0; i < request.header_count && i < kMaxHeaders; ++i) {
        h += request.headers[i].name + ": " + request.headers[i].value + "\r\n";
    }
    if (h.size() > kHeadBufferSize - 2) return request_head_too_long;
    h += "\r\n";
    *head = std::move(h);
    return 0;
}

// ---- client ----

http_client_t::http_client_t(std::shared_ptr<network_service> service)
    : service_(std::move(service)), response_(http_response_t::create()) {
    HTTP_LOG(kDebug, "http_client_t", ": ENTER.");
}

http_client_t::~http_client_t() {
    HTTP_LOG(kDebug, "~http_client_t", ": ENTER.");
    if (connection_) connection_->close();
    if (resolver_) resolver_->cancel();
    if (timer_) timer_->cancel();
}

std::shared_ptr<http_client_t> http_client_t::create(std::shared_ptr<network_service> service) {
    return std::shared_ptr<http_client_t>(new http_client_t(std::move(service)));
}

void http_client_t::execute(std::shared_ptr<http_request_t> request, const std::string& url) {
    if (service_->in_service_thread()) {
        execute_request_(std::move(request), url);
    } else {
        service_->post(
            [self = shared_from_this(), request, url] { self->execute_request_(request, url); });
    }
}

void http_client_t::cancel() {
    if (service_->in_service_thread()) {
        end_request_();
    } else {
        service_->post([self = shared_from_this()] { self->end_request_(); });
    }
}

void http_client_t::execute_request_(std::shared_ptr<http_request_t> request,
                                     const std::string& url) {
    VEMBA_DCHECK_THREAD(service_->in_service_thread());
    // The lookup counts as running too, so a second request cannot start
    // beside it.
    if (state_ != idle || !request) {
        HTTP_LOG(kWarn, "execute__", ": A request was initiated before and is still in progress.");
        return;
    }
    request_ = std::move(request);
    url_text_ = url;
    error_ = success;
    accumulator_.clear();
    response_->reset();

    const int st = parse_url(url_text_, &url_);
    if (st != 0) {
        HTTP_LOG(kWarn, "execute__", ": Failed to parse the url. pj_status = %d%s", st,
                 st == stack::net::kNotSupported ? " (scheme not supported)" : "");
        error_ = invalid_url;
        finish_request_(invalid_url);
        return;
    }
    auto self = shared_from_this();
    if (request_->timeout_ms > 0) {
        timer_ = timer::create(service_);
        timer_->async_wait(static_cast<unsigned>(request_->timeout_ms),
                           [self] { self->on_timeout_(); });
    }
    state_ = resolving;
    HTTP_LOG(kDebug, "execute__", ": DNS-resolving [%s:%u]...", url_.host.c_str(),
             static_cast<unsigned>(url_.port));
    resolver_ = dns_resolver::create(service_);
    const uint16_t port = url_.port;
    resolver_->async_resolve(url_.host, [self, port](const std::vector<unsigned int>& addresses) {
        self->on_hostname_resolved_(addresses, port);
    });
}

void http_client_t::on_hostname_resolved_(const std::vector<unsigned int>& addresses,
                                          uint16_t port) {
    VEMBA_DCHECK_THREAD(service_->in_service_thread());
    HTTP_LOG(kDebug, "on_hostname_resolved_", ": ENTER. (port = %u)", static_cast<unsigned>(port));
    resolver_.reset();
    if (state_ != resolving) return;
    if (addresses.empty()) {
        HTTP_LOG(kError, "on_hostname_resolved_", ": Failed to resolve HTTP host name.");
        finish_request_(connect_failed);
        return;
    }
    ip_ = addresses.front();
    port_ = port;
    HTTP_LOG(kInfo, "on_hostname_resolved_", ": Connecting to %s:%u", ip_to_string(ip_).c_str(),
             static_cast<unsigned>(port_));
    state_ = connecting;
    auto self = shared_from_this();
    connection_ = tcp_connection::create(service_);
    connection_->async_connect(
        ip_, port_, [self](bool ok) { self->on_connected_(ok); }, tcp_connection::kNoTimeout);
    connection_->set_disconnect_handler([self] { self->on_disconnected_(); });
}

void http_client_t::on_connected_(bool ok) {
    VEMBA_DCHECK_THREAD(service_->in_service_thread());
    HTTP_LOG(kDebug, "on_connected_", ": success = %d", ok ? 1 : 0);
    if (state_ != connecting) return;
    if (!ok) {
        finish_request_(connect_failed);
        return;
    }
    auto self = shared_from_this();
    connection_->async_receive([self](const buffer& b) { self->on_received_(b); });
    state_ = sending_head;
    const int code = send_headers_();
    if (code != 0) {
        HTTP_LOG(kError, "on_connected_", ": Failed to send headers. error-code = %d", code);
        finish_request_(connect_failed);
    }
}

int http_client_t::send_headers_() {
    HTTP_LOG(kDebug, "send_headers_", ": ENTER.");
    if (state_ != sending_head || !request_ || !connection_) return bad_state;
    std::string head;
    const int code = build_head(*request_, url_, &head);
    if (code != 0) return code;
    HTTP_LOG(kDebug, "send_headers_", ": request_buf (size=%zu) = [\n%s]", head.size(),
             head.c_str());
    auto self = shared_from_this();
    if (connection_->async_send_all(buffer(head.data(), head.size()),
                                    [self](unsigned int n) { self->on_headers_sent_(n); }) != 0) {
        return bad_state;
    }
    return 0;
}

void http_client_t::on_headers_sent_(unsigned int count) {
    VEMBA_DCHECK_THREAD(service_->in_service_thread());
    HTTP_LOG(kDebug, "on_headers_sent_", ": length_sent = %u", count);
    if (state_ != sending_head) return;
    if (!request_->body.empty()) {
        state_ = sending_body;
        HTTP_LOG(kDebug, "on_headers_sent_", ": body_buf (size=%zu) = [\n%s]",
                 request_->body.size(), request_->body.c_str());
        auto self = shared_from_this();
        if (connection_->async_send_all(buffer(request_->body.data(), request_->body.size()),
                                        [self](unsigned int n) { self->on_body_sent_(n); }) != 0) {
            finish_request_(connect_failed);
        }
        return;
    }
    on_body_sent_(0);
}

void http_client_t::on_body_sent_(unsigned int count) {
    VEMBA_DCHECK_THREAD(service_->in_service_thread());
    if (state_ == sending_body) {
        HTTP_LOG(kDebug, "on_body_sent_", ": length_sent = %u", count);
    } else if (state_ != sending_head) {
        return;
    }
    state_ = awaiting_response;
    // Bytes that came while the request was still going out.
    if (!accumulator_.empty()) on_received_(buffer());
}

void http_client_t::on_received_(const buffer& b) {
    VEMBA_DCHECK_THREAD(service_->in_service_thread());
    HTTP_LOG(kDebug, "on_received_", ": Received size = %zu, data = [\n%.*s]", b.size(),
             static_cast<int>(b.size()), b.size() != 0 ? b.data() : "");
    if (state_ == idle || state_ == ending || state_ == resolving || state_ == connecting) return;
    accumulator_.append(b.size() != 0 ? b.data() : "", b.size());
    if (state_ == sending_head || state_ == sending_body) {
        // An answer may come before the request is out (a server that does not
        // read it), but no more of it than a response may hold.
        if (accumulator_.size() <= kMaxResponseHead + kMaxBody) return;
        HTTP_LOG(kWarn, "on_received_", ": Response is too big (size=%zu). Cancel request.",
                 accumulator_.size());
        finish_request_(response_too_big);
        return;
    }
    if (state_ == awaiting_response) state_ = reading_head;

    if (state_ == reading_head) {
        std::size_t head_size = 0;
        const int st = parse_response_head(accumulator_, response_.get(), &head_size);
        if (st == incomplete_head) {
            if (accumulator_.size() < kMaxResponseHead) return;
            HTTP_LOG(kWarn, "on_received_", ": Response is too big (size=%zu). Cancel request.",
                     accumulator_.size());
            finish_request_(response_too_big);
            return;
        }
        if (st != success) {
            HTTP_LOG(kWarn, "on_received_", ": Bad response head.");
            finish_request_(bad_response_head);
            return;
        }
        accumulator_.erase(0, head_size);
        state_ = reading_body;
        if (response_->status_code == 401 || response_->status_code == 407) {
            // Ends like any other response, with its status for the caller.
            HTTP_LOG(kError, "on_received_", ": We do not yet handle HTTP authentication.");
        }
    }

    if (state_ == reading_body) {
        const int st = read_response_body(accumulator_, response_.get());
        if (st < 0) return;
        if (st != 0) {
            finish_request_(static_cast<error_code_t>(st));
            return;
        }
        complete_body_();
    }
}

void http_client_t::complete_body_() {
    HTTP_LOG(kDebug, "on_received_", ": Received ALL body-size = %zu", response_->body.size());
    finish_request_(success);
}

namespace {

// -1: more to come; 0: complete; else the error code.
int parse_body_simple(std::string& pending, http_response_t* response) {
    HTTP_LOG(kDebug, "parse_body_simple_", ": ENTER. Content-Length = %lld",
             static_cast<long long>(response->content_length));
    std::string& body = response->body;
    if (response->content_length >= 0) {
        const auto want = static_cast<std::size_t>(response->content_length);
        if (want > http_client_t::kMaxBody) return response_too_big;
        // Bytes beyond the announced length are not part of this response.
        body.append(pending, 0, std::min(want - body.size(), pending.size()));
        pending.clear();
        return body.size() >= want ? 0 : -1;
    }
    if (body.size() + pending.size() > http_client_t::kMaxBody) return response_too_big;
    body += pending;
    pending.clear();
    return -1;
}

int parse_chunks(std::string& pending, http_response_t* response, std::size_t* at) {
    std::size_t& p = *at;
    for (;;) {
        const std::size_t held = pending.size() - p;
        if (response->chunk_size == 0) {
            // Last chunk: done at the empty line that ends the (skipped) trailer.
            if (pending.compare(p, 2, "\r\n") == 0) return 0;
            if (pending.find("\r\n\r\n", p) != std::string::npos) return 0;
            return held > kMaxTrailer ? bad_response_body : -1;
        }
        if (held == 0) return -1;
        if (response->chunk_size < 0) {
            const std::size_t crlf = pending.find("\r\n", p);
            if (crlf == std::string::npos) return held > kMaxChunkLine ? bad_response_body : -1;
            const std::string line = pending.substr(p, crlf - p);
            p = crlf + 2;
            if (line.empty()) continue;  // the CR LF that ends a chunk's data
            std::size_t i = 0;
            while (i < line.size() && is_blank(line[i])) ++i;
            int64_t size = 0;
            int digits = 0;
            for (; i < line.size() && hex_value(line[i]) >= 0; ++i, ++digits) {
                size = size * 16 + hex_value(line[i]);
                if (size > 0x7FFFFFFF) break;
            }
            // A size must be hexadecimal digits, followed at most by blanks or a
            // chunk extension (RFC 9112 section 7.1.1), and fit 31 bits.
            if (digits == 0 || size > 0x7FFFFFFF ||
                (i < line.size() && line[i] != ';' && !is_blank(line[i]))) {
                HTTP_LOG(kWarn, "parse_body_chunked_", ": Bad chunk size line [%s]", line.c_str());
                return bad_response_body;
            }
            HTTP_LOG(kDebug, "parse_body_chunked_", ": ... chunk_size: [%s] => [%lld]",
                     line.c_str(), static_cast<long long>(size));
            if (response->body.size() + static_cast<std::size_t>(size) > http_client_t::kMaxBody) {
                return response_too_big;
            }
            response->chunk_size = size;
            continue;
        }
        const auto size = static_cast<std::size_t>(response->chunk_size);
        if (held < size) return -1;
        response->body.append(pending, p, size);
        p += size;
        response->chunk_size = -1;
        // No more than a log line holds: the rest would be formatted only to be cut.
        HTTP_LOG(kDebug, "parse_body_chunked_", ": ... Remained response = [%.*s]",
                 static_cast<int>(std::min(pending.size() - p, log::kLineBufferSize)),
                 pending.data() + p);
    }
}

int parse_body_chunked(std::string& pending, http_response_t* response) {
    HTTP_LOG(kDebug, "parse_body_chunked_", ": ENTER.");
    // The accumulator is read from `at` and cut once on the way out: cutting
    // it line by line would move the rest for every chunk.
    std::size_t at = 0;
    const int result = parse_chunks(pending, response, &at);
    pending.erase(0, at);
    return result;
}

}  // namespace

int read_response_body(std::string& pending, http_response_t* response) {
    return response->chunked ? parse_body_chunked(pending, response)
                             : parse_body_simple(pending, response);
}

void http_client_t::on_disconnected_() {
    VEMBA_DCHECK_THREAD(service_->in_service_thread());
    HTTP_LOG(kDebug, "on_disconnected_", ": ENTER.");
    switch (state_) {
        case sending_head:
        case sending_body:
        case awaiting_response:
        case reading_head:
            // Closed before a whole response head came.
            finish_request_(bad_response_head);
            break;
        case reading_body:
            if (response_->chunked || response_->content_length >= 0) {
                HTTP_LOG(kWarn, "on_disconnected_", ": Response body cut short (size=%zu).",
                         response_->body.size());
                finish_request_(bad_response_body);
            } else {
                complete_body_();
            }
            break;
        default:
            break;
    }
}

void http_client_t::on_timeout_() {
    VEMBA_DCHECK_THREAD(service_->in_service_thread());
    if (state_ == idle || state_ == ending) return;
    HTTP_LOG(kWarn, "on_timeout_", ": Request timed out after %d ms.", request_->timeout_ms);
    finish_request_(timed_out);
}

void http_client_t::finish_request_(error_code_t code) {
    error_ = code;
    state_ = ending;
    end_request_();
    handler h = handler_;
    // The handler may start the next request on this client.
    if (h) h(code, response_);
}

void http_client_t::end_request_() {
    VEMBA_DCHECK_THREAD(service_->in_service_thread());
    HTTP_LOG(kDebug, "end_request__", ": ENTER. state = %d", static_cast<int>(state_));
    auto keep = shared_from_this();
    if (connection_) {
        std::shared_ptr<tcp_connection> c = std::move(connection_);
        connection_.reset();
        c->close();
    }
    if (resolver_) {
        resolver_->cancel();
        resolver_.reset();
    }
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
    state_ = idle;
}

}  // namespace zindrok::network::http
