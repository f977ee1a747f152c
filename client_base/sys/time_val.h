// Wall-clock time as seconds and milliseconds, and its calendar decoding.
#pragma once

#include <cstdint>

namespace zindrok::pr {

// Seconds since 1970-01-01 00:00 UTC and the millisecond part. Seconds are
// 64-bit so that the value does not wrap in 2038.
class time_val {
  public:
    time_val() = default;
    time_val(int64_t seconds, int32_t milliseconds) : sec(seconds), msec(milliseconds) {}
    time_val(const time_val&) = default;
    time_val& operator=(const time_val&) = default;

    // Fills the value with the current wall time of the installed clock.
    void now();
    int64_t to_msec() const { return sec * 1000 + msec; }

    int64_t sec = 0;
    int32_t msec = 0;
};

// (a.sec - b.sec) * 1000 + (a.msec - b.msec).
int64_t operator-(const time_val& a, const time_val& b);

// A time decoded to local calendar fields.
struct calendar_time {
    int year = 0;    // e.g. 2026
    int month = 0;   // 1-12
    int day = 0;     // 1-31
    int hour = 0;    // 0-23
    int minute = 0;  // 0-59
    int second = 0;  // 0-60
    int msec = 0;    // 0-999
};

// Decodes `t` in the process's local time zone (TZ).
calendar_time decode_local_time(const time_val& t);

}  // namespace zindrok::pr
