// SMTP replies (RFC 5321 section 4.2) read from the bytes of a connection as
// they arrive: lines ended by LF, and replies of "xyz-" continuation lines
// ended by an "xyz " (or shorter) line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zindrok::smtp {

class ReplyReader {
  public:
    // A line (its LF not counted) is at most this long; a reply has at most
    // this many lines.
    static constexpr std::size_t kMaxLine = 10238;
    static constexpr std::size_t kMaxLines = 100;

    enum Status {
        kMore,          // no whole reply yet: append more bytes
        kReply,         // a reply was taken
        kLineTooLong,   // a line without LF beyond kMaxLine: the stream is unusable
        kTooManyLines,  // a reply beyond kMaxLines: the stream is unusable
    };

    struct Reply {
        // The code of the last line; -1 when it does not begin with three digits.
        int code = -1;
        // Every line as received, its line end included.
        std::vector<std::string> lines;
    };

    void append(const char* data, std::size_t size);
    // Takes the next whole reply into `reply`.
    Status next(Reply* reply);
    // Bytes received and not yet part of a reply taken.
    bool hasUnread() const { return start_ < buffer_.size(); }

  private:
    // The next whole line, or false (with *status set to kMore or kLineTooLong).
    bool nextLine(std::string* line, Status* status);

    std::string buffer_;
    std::size_t start_ = 0;             // first byte not taken yet
    std::vector<std::string> partial_;  // lines of the reply being read
};

}  // namespace zindrok::smtp
