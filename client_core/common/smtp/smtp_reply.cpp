#include "client_core/common/smtp/smtp_reply.h"

#include <algorithm>

namespace zindrok::smtp {

void ReplyReader::append(const char* data, std::size_t size) {
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(data, size);
}

bool ReplyReader::nextLine(std::string* line, Status* status) {
    const std::size_t lf = buffer_.find('\n', start_);
    if (lf != std::string::npos && lf - start_ <= kMaxLine) {
        line->assign(buffer_, start_, lf + 1 - start_);
        start_ = lf + 1;
        return true;
    }
    *status = buffer_.size() - start_ > kMaxLine ? kLineTooLong : kMore;
    return false;
}

ReplyReader::Status ReplyReader::next(Reply* reply) {
    std::string line;
    Status status = kMore;
    while (nextLine(&line, &status)) {
        partial_.push_back(std::move(line));
        const std::string& last = partial_.back();
        if (last.size() > 3 && last[3] == '-') {
            if (partial_.size() >= kMaxLines) return kTooManyLines;
            continue;
        }
        reply->lines = std::move(partial_);
        partial_.clear();
        const std::string& end = reply->lines.back();
        const bool coded = end.size() >= 3 && std::all_of(end.begin(), end.begin() + 3, [](char c) {
                               return c >= '0' && c <= '9';
                           });
        reply->code = coded ? (end[0] - '0') * 100 + (end[1] - '0') * 10 + (end[2] - '0') : -1;
        return kReply;
    }
    return status;
}

}  // namespace zindrok::smtp
