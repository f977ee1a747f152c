#include "client_core/session/xmpp/catalogue/login_request.h"

#include <atomic>

#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace zindrok::xmpp {
namespace {
std::atomic<int32_t> g_registration_mode{0};
}

messaging::MsgPtr makeLoginMessage() {
    return std::make_shared<CatalogueMessage<message::LOGIN_TYPE>>(0);
}

int32_t registrationMode() { return g_registration_mode.load(std::memory_order_acquire); }

void setRegistrationMode(int32_t mode) {
    g_registration_mode.store(mode, std::memory_order_release);
}

}  // namespace zindrok::xmpp
