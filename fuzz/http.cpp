// The HTTP response head and body reader. Properties: the response read from
// bytes arriving in pieces is the one read from them arriving at once, a
// body never exceeds what its head announced, an interim answer is never
// taken for the final one, and no header holds a NUL.
//
// Input: the first byte sets the piece size (1 to 256 bytes); the rest is what
// the server sends.
#include <algorithm>

#include "client_core/common/network/http_client.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace zindrok::network::http;

struct Outcome {
    int status = incomplete_head;
    http_response_t response;
};

// Reads as the client does: the head once it has arrived, then the body.
Outcome Read(std::string_view bytes, size_t piece) {
    Outcome outcome;
    std::string pending;
    bool head_read = false;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        pending.append(bytes.substr(at, piece));
        if (!head_read) {
            size_t head_size = 0;
            outcome.response.reset();
            outcome.status = parse_response_head(pending, &outcome.response, &head_size);
            if (outcome.status == incomplete_head) {
                if (pending.size() >= http_client_t::kMaxResponseHead) return outcome;
                continue;
            }
            if (outcome.status != success) return outcome;
            pending.erase(0, head_size);
            head_read = true;
        }
        outcome.status = read_response_body(pending, &outcome.response);
        if (outcome.status >= 0) return outcome;
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = size_t{data[0]} + 1;
    const std::string_view bytes = fuzz::AsText(data + 1, size - 1);
    // The client takes a head (with the interim answers before it) found in
    // one read whatever its size, but gives up on one that has not ended after
    // 2048 bytes: the readings differ there.
    http_response_t probe;
    size_t head_size = 0;
    if (parse_response_head(std::string(bytes), &probe, &head_size) == success &&
        head_size > http_client_t::kMaxResponseHead)
        return 0;
    const Outcome whole = Read(bytes, std::max<size_t>(bytes.size(), 1));
    const Outcome pieces = Read(bytes, piece);
    // A head cut short may be judged before its end has come; past the head,
    // the two readings agree.
    if (whole.status == incomplete_head || whole.status == bad_response_head) return 0;
    FUZZ_CHECK(pieces.status == whole.status, "status " + std::to_string(pieces.status) +
                                                  " in pieces, " + std::to_string(whole.status) +
                                                  " at once");
    FUZZ_CHECK(pieces.response.body == whole.response.body, "bodies differ");
    FUZZ_CHECK(pieces.response.status_code == whole.response.status_code, "status codes differ");
    const http_response_t& r = whole.response;
    FUZZ_CHECK(r.status_code >= 200 || r.status_code < 100, "an interim answer taken as final");
    for (unsigned i = 0; i < r.header_count; ++i) {
        FUZZ_CHECK(r.headers[i].name.find('\0') == std::string::npos &&
                       r.headers[i].value.find('\0') == std::string::npos,
                   "a NUL in a header");
    }
    if (r.content_length >= 0 && !r.chunked)
        FUZZ_CHECK(r.body.size() <= static_cast<size_t>(r.content_length),
                   "body longer than its Content-Length");
    FUZZ_CHECK(r.body.size() <= http_client_t::kMaxBody, "body beyond the limit");
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogging();
    return 0;
}
