#include "client_core/session/xmpp/call/outgoing_call_request.h"

#include "client_base/log/vemba_log.h"

namespace vemba {

void outgoing_call_request::start(const std::string& account_id, const std::string& display_name) {
    request_ = std::make_shared<call_request>();
    request_->account_id = account_id;
    request_->display_name = display_name;
}

bool outgoing_call_request::take_answer(const std::string& request_id) {
    if (request_id.empty() || request_id != awaited_answer_) {
        ZK_LOG_WARN(jingle, "Contact resolver answer \"%s\" answers no request; dropped",
                    request_id.c_str());
        return false;
    }
    awaited_answer_.clear();
    return true;
}

void outgoing_call_request::set_resolved_devices(const std::vector<std::string>& user_names,
                                                 const std::string& suffix) {
    std::vector<std::string> devices;
    for (const std::string& name : user_names) {
        if (devices.size() == kMaxResolvedDevices) {
            ZK_LOG_WARN(jingle, "Contact resolver reply: only the first %zu devices are used",
                        kMaxResolvedDevices);
            break;
        }
        if (name.empty() || name.find_first_of("@/ \t\r\n") != std::string::npos) {
            ZK_LOG_WARN(jingle, "Contact resolver reply: skipped device name \"%s\"", name.c_str());
            continue;
        }
        devices.push_back(name + suffix);
    }
    if (request_) request_->devices = devices;
}

}  // namespace vemba
