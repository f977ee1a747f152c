#include "client_core/session/xmpp/zindrok_log_adapter.h"

#include <memory>
#include <string>

#include "client_base/log/vemba_log.h"

namespace zindrok::xmpp {

bool ZindrokLogAdapter::write(const void* data, size_t length, size_t* written, int* error) {
    std::string text;
    if (data != nullptr) text.assign(static_cast<const char*>(data), length);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (log::isEnabled(log::kTrace, log::mod::jingle)) {
        log::log(log::kTrace, log::mod::jingle, text.c_str(),
                 "zindrok::xmpp::ZindrokLogAdapter::Write", __FILE__, __LINE__);
    }
    if (written != nullptr) *written = length;
    if (error != nullptr) *error = 0;
    return true;
}

int stackLogSeverityForMask(int32_t mask) {
    switch (mask) {
        case log::kMaskTrace:
            return stack::loop::kLogSensitive;
        case log::kMaskDebug:
            return stack::loop::kLogVerbose;
        case log::kMaskInfo:
            return stack::loop::kLogInfo;
        case log::kMaskWarn:
            return stack::loop::kLogWarning;
        case 0:
            return stack::loop::kLogNone;
        default:
            return stack::loop::kLogError;
    }
}

void installStackLogAdapter() {
    stack::loop::setLogStream(std::make_unique<ZindrokLogAdapter>(),
                              stackLogSeverityForMask(log::getModuleLevel(log::mod::jingle)));
}

}  // namespace zindrok::xmpp
