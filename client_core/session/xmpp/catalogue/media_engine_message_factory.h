// The directory of the message catalogue: names and builds the request and
// event types by number. Internal types are neither named nor built here;
// their creators build them directly.
#pragma once

#include <cstdint>
#include <memory>

#include "client_core/common/messaging/message_factory.h"

namespace zindrok::xmpp {

// Stateless: any thread may use it at any time.
class MediaEngineMessageFactory : public messaging::MessageFactory {
  public:
    // Registered under this name.
    static constexpr const char* kName = "media_engine";

    MediaEngineMessageFactory();

    // create(type) held in a MsgPtr; empty for a number without a row.
    messaging::MsgPtr createShared(int32_t type) override;
    // The row's static name ("xmpp::message::MAKE_CALL_TYPE"), or null.
    // Allocates nothing: it runs inside every message's toString().
    const char* name_of(int32_t type) override;
    // A new message of the row's class, built with sequence 0 (so it takes
    // the router's next number) and holding only its header; null for a
    // number without a row.
    virtual std::unique_ptr<messaging::Message> create(int32_t type);
};

}  // namespace zindrok::xmpp
