// The current send rate and the time the bytes already sent occupy the path
// at that rate.
#pragma once

#include <cstdint>

namespace zindrok::qos {

class NetStatPacing {
  public:
    NetStatPacing(uint32_t bytes_per_second, int64_t now);

    void on_bytes_sent(uint32_t bytes, int64_t now);
    // 0 keeps the current rate (it divides).
    void set_rate(uint32_t bytes_per_second);
    uint32_t cur_rate() const { return m_cur_rate; }
    // Until when the bytes sent occupy the path.
    int64_t occupied_time() const { return m_occupied_time; }
    void set_occupied_time(int64_t time) { m_occupied_time = time; }

  private:
    uint32_t m_cur_rate;
    int64_t m_occupied_time;
};

}  // namespace zindrok::qos
