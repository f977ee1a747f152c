#include "client_core/session/xmpp/config_handlers/call_reply_receiver.h"

#include <mutex>

namespace vemba {

namespace {
std::mutex g_lock;
std::weak_ptr<call_reply_receiver> g_receiver;  // guarded by g_lock
}  // namespace

std::shared_ptr<call_reply_receiver> call_reply_receiver::get_instance() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_receiver.lock();
}

void call_reply_receiver::set_instance(std::weak_ptr<call_reply_receiver> receiver) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_receiver = std::move(receiver);
}

}  // namespace vemba
