#include "client_core/common/qos/TraceRecorder.h"

#include "client_base/sys/time_val.h"
#include "client_core/common/qos/QCTypes.h"

namespace zindrok::qos {

std::shared_ptr<TraceRecorder> TraceRecorder::create() { return std::make_shared<TraceRecorder>(); }

int32_t TraceRecorder::open(const std::string& file_name) {
    close();
    std::ofstream::open(file_name, std::ios::out | std::ios::trunc);
    if (!is_open()) {
        setstate(std::ios::failbit);
        return QC_ERROR;
    }
    clear();
    return QC_OK;
}

void TraceRecorder::close() {
    if (is_open()) std::ofstream::close();
}

void TraceRecorder::record(Action action, const MediaPacket::ptr& packet) {
    if (!is_open() || !packet) return;
    pr::time_val now;
    now.now();
    *this << now.to_msec() + m_time_offset << ' ' << static_cast<int>(action) << ' '
          << packet->m_type << ' ' << static_cast<uint32_t>(packet->m_payload.size()) << ' '
          << packet->m_seq << ' ' << packet->m_timestamp << ' ' << packet->m_flags << '\n';
    flush();
}

}  // namespace zindrok::qos
