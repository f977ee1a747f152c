// Addresses a server hands over: URLs the HTTP client fetches (the request
// head made from them) and the call's relay server text ("host:port" or
// "relay:port,proxy:port"). Properties:
//   - a URL taken has a host without blanks, controls or ':', a port from 1 to
//     65535 and a path starting with '/'; the request head made from it is
//     its own lines only: the request line, Host, the headers added, an empty
//     line, with no CR or LF anywhere else;
//   - a relay address split from the text has a host and a port from 1 to
//     65535 (or the text is taken whole as a host name, port 0); so has a
//     proxy; a part refused is logged.
//
// Input: the first byte picks the part (even: URL, odd: relay server text);
// for a URL the rest is pieces split at 0xFF: the URL, a header name and value.
#include <string>

#include "client_core/common/network/http_client.h"
#include "client_core/common/network/ice_session.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace zindrok::network;

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

void CheckUrl(const std::string& text, const std::string& name, const std::string& value) {
    http::url_t url;
    if (http::parse_url(text, &url) != 0) return;
    FUZZ_CHECK(!url.host.empty() && url.host.find_first_of(":/") == std::string::npos,
               "host \"" + url.host + "\"");
    for (unsigned char c : url.host)
        FUZZ_CHECK(c > 0x20 && c != 0x7F, "a blank or control in the host");
    FUZZ_CHECK(url.port >= 1, "port 0");
    FUZZ_CHECK(!url.path.empty() && url.path[0] == '/', "path \"" + url.path + "\"");

    http::http_request_t request;
    const bool header_added = request.add_header(name, value) == 0;
    std::string head;
    if (http::http_client_t::build_head(request, url, &head) != 0) return;
    const size_t lines = 2 + (header_added ? 1 : 0) + 1;
    FUZZ_CHECK(
        Count(head, "\r\n") == lines && Count(head, "\r") == lines && Count(head, "\n") == lines,
        "a line of its own in the head:\n" + head);
    FUZZ_CHECK(head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0,
               "the head does not end with an empty line");
    FUZZ_CHECK(head.rfind("GET " + url.path + " HTTP/1.1\r\nHost: " + url.host + ":" +
                              std::to_string(url.port) + "\r\n",
                          0) == 0,
               "request line or Host:\n" + head);
}

// Whether "host:port" has a host and a port from 1 to 65535 in plain decimal.
bool HasPort(const std::string& part) {
    const size_t colon = part.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    const std::string port = part.substr(colon + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return false;
    const size_t digits = port.find_first_not_of('0');
    return digits != std::string::npos && port.size() - digits <= 5 &&
           std::stoul(port.substr(digits)) <= 65535;
}

void CheckRelayServer(const std::string& text) {
    const size_t warnings = fuzz::WarningsLogged();
    const ice::relay_address relay = ice::split_relay_server(text);
    const size_t comma = text.find(',');
    if (comma == std::string::npos) {
        FUZZ_CHECK(relay.host1 == text && relay.port1 == 3478 && relay.host2.empty(),
                   "a lone host name not taken whole");
        return;
    }
    const std::string first = text.substr(0, comma);
    const std::string second = text.substr(comma + 1);
    bool refused = first.find(':') != std::string::npos && !HasPort(first);
    if (!HasPort(first)) {
        FUZZ_CHECK(relay.host1 == text && relay.port1 == 0 && relay.host2.empty(),
                   "a relay without a port taken apart: " + text);
    } else {
        FUZZ_CHECK(relay.port1 >= 1 && relay.host1 == first.substr(0, first.find(':')),
                   "relay " + relay.host1 + ":" + std::to_string(relay.port1) + " from " + text);
        refused = refused || (second.find(':') != std::string::npos && !HasPort(second));
        FUZZ_CHECK(
            relay.host2.empty() == !HasPort(second) && (relay.host2.empty() || relay.port2 >= 1),
            "proxy " + relay.host2 + ":" + std::to_string(relay.port2) + " from " + text);
    }
    if (refused) FUZZ_CHECK(fuzz::WarningsLogged() > warnings, "a port refused silently: " + text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view rest = fuzz::AsText(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        const auto pieces = fuzz::SplitPieces(rest);
        auto piece = [&](size_t i) {
            return i < pieces.size() ? std::string(pieces[i]) : std::string();
        };
        CheckUrl(piece(0), piece(1), piece(2));
    } else {
        CheckRelayServer(std::string(rest));
    }
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogging();
    return 0;
}
