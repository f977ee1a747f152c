// The mail server's replies. Properties: the replies read from bytes arriving
// in pieces are those read from them arriving at once; every reply has at
// most 100 lines of at most 10238 bytes and its code is the one its last line
// begins with.
//
// Input: the first byte sets the piece size (1 to 256 bytes); the rest is
// what the server sends.
#include <string>
#include <vector>

#include "client_core/common/smtp/smtp_reply.h"
#include "fuzz/fuzz_support.h"

namespace {

using zindrok::smtp::ReplyReader;

struct Outcome {
    std::vector<ReplyReader::Reply> replies;
    ReplyReader::Status end = ReplyReader::kMore;
};

Outcome Read(std::string_view bytes, size_t piece) {
    Outcome outcome;
    ReplyReader reader;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const std::string_view part = bytes.substr(at, piece);
        reader.append(part.data(), part.size());
        for (;;) {
            ReplyReader::Reply reply;
            outcome.end = reader.next(&reply);
            if (outcome.end != ReplyReader::kReply) break;
            outcome.replies.push_back(std::move(reply));
        }
        if (outcome.end != ReplyReader::kMore) return outcome;
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = size_t{data[0]} + 1;
    const std::string_view bytes = fuzz::AsText(data + 1, size - 1);
    const Outcome whole = Read(bytes, std::max<size_t>(bytes.size(), 1));
    const Outcome pieces = Read(bytes, piece);
    // An overlong line is seen once its bytes are there, also in pieces; a
    // reader that failed takes no more replies.
    FUZZ_CHECK(pieces.end == whole.end, "another end in pieces");
    FUZZ_CHECK(pieces.replies.size() == whole.replies.size(), "another number of replies");
    for (size_t i = 0; i < whole.replies.size(); ++i) {
        const ReplyReader::Reply& reply = whole.replies[i];
        FUZZ_CHECK(pieces.replies[i].lines == reply.lines && pieces.replies[i].code == reply.code,
                   "reply " + std::to_string(i) + " differs in pieces");
        FUZZ_CHECK(!reply.lines.empty() && reply.lines.size() <= ReplyReader::kMaxLines,
                   "a reply of " + std::to_string(reply.lines.size()) + " lines");
        for (const std::string& line : reply.lines)
            FUZZ_CHECK(line.size() <= ReplyReader::kMaxLine + 1 && line.back() == '\n',
                       "a line of " + std::to_string(line.size()) + " bytes");
        const std::string& last = reply.lines.back();
        const int code = last.size() >= 3 && isdigit(static_cast<unsigned char>(last[0])) &&
                                 isdigit(static_cast<unsigned char>(last[1])) &&
                                 isdigit(static_cast<unsigned char>(last[2]))
                             ? std::stoi(last.substr(0, 3))
                             : -1;
        FUZZ_CHECK(reply.code == code, "the code is not the last line's");
    }
    return 0;
}
