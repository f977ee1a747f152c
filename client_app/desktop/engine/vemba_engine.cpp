#include "client_app/desktop/engine/vemba_engine.h"

#include "client_app/desktop/engine/desktop_config.h"

namespace zindrok::vemba_pc {

int VembaEngine::handle_message(MsgPtr event) {
    user.handle_message(event);
    call.handle_message(event);
    contacts.handle_message(event);
    return 0;
}

void VembaEngine::reset() {
    user.reset();
    call.reset();
    contacts.reset();
    DesktopConfig::instance().reset();
}

}  // namespace zindrok::vemba_pc
