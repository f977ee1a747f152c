#include "client_base/sys/time_val.h"

#include <time.h>

#include "client_base/sys/clock.h"

namespace zindrok::pr {

void time_val::now() {
    int64_t ms = wall_ms();
    // Floor division, so that times before 1970 keep 0 <= msec < 1000.
    sec = ms / 1000;
    msec = static_cast<int32_t>(ms % 1000);
    if (msec < 0) {
        msec += 1000;
        sec -= 1;
    }
}

int64_t operator-(const time_val& a, const time_val& b) {
    return (a.sec - b.sec) * 1000 + (a.msec - b.msec);
}

calendar_time decode_local_time(const time_val& t) {
    calendar_time c;
    time_t secs = static_cast<time_t>(t.sec);
    struct tm tm {};
    if (localtime_r(&secs, &tm) == nullptr) return c;
    c.year = tm.tm_year + 1900;
    c.month = tm.tm_mon + 1;
    c.day = tm.tm_mday;
    c.hour = tm.tm_hour;
    c.minute = tm.tm_min;
    c.second = tm.tm_sec;
    c.msec = t.msec;
    return c;
}

}  // namespace zindrok::pr
