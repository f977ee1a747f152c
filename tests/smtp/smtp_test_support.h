// Shared set-up of the mailer's server tests: a send run on a thread of its
// own under a fake clock, the count of open descriptors, and temporary files.
#pragma once

#include <cstdint>
#include <string>

#include "client_base/sys/clock.h"
#include "client_core/common/smtp/smtp.h"

namespace vemba::testing::smtp {

struct send_result {
    int code = -1;         // 0: sent; else the ECSmtp code
    int64_t fake_ms = 0;   // fake time that passed during the send
    int64_t real_ms = 0;   // real time that passed during the send
    bool finished = true;  // false: it ended only because the test moved the clock
};

// Runs mail.send() on a thread while `clock` is installed. With
// `advance_time` the fake clock moves on by 100 ms every real millisecond
// until the send ends; without it the clock stands still, so a send that
// waits for a time-out never ends: after 30 real seconds the test fails and
// moves the clock until it does.
send_result send_in_fake_time(zindrok::smtp::CSmtp& mail, zindrok::pr::fake_clock& clock,
                              bool advance_time = false);

// Entries of /proc/self/fd.
int open_descriptors();

// A new folder under /tmp, removed by the destructor.
class temp_folder {
  public:
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    const std::string& path() const { return path_; }
    // Writes `size` pseudo-random bytes (from `seed`) to path()/name and
    // returns the file's path.
    std::string write_file(const std::string& name, size_t size, unsigned seed = 1) const;

  private:
    std::string path_;
};

// A name no earlier run used, for recipients that tell a test's mails apart.
std::string unique_name(const std::string& prefix);

}  // namespace vemba::testing::smtp
