// How the engine parts post requests and hand events to page callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "client_base/log/vemba_log.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace zindrok::vemba_pc {

using MsgPtr = messaging::MsgPtr;

// A repeated field of payload records, as the callbacks receive it.
template <class T>
using Repeated = google::protobuf::RepeatedPtrField<T>;

// A page callback; empty until a page assigns one.
template <class... Args>
using EngineCallback = std::function<int(Args...)>;

// Builds a request of type N (taking the router's next sequence number),
// lets `fill` set its payload and posts it to "jingle".
template <int32_t N, class Fill>
void post_request(Fill&& fill) {
    auto message = std::make_shared<xmpp::CatalogueMessage<N>>(0);
    fill(*message->mutable_payload());
    messaging::postMessage(messaging::endpoint::kJingle, message);
}

template <int32_t N>
void post_request() {
    post_request<N>([](auto&) {});
}

// Hands event N to a page: `update` changes the part's state from the
// payload, then `call` calls `callback` with the payload's fields and its
// result is returned. A message whose class does not carry type N's record
// changes nothing and returns 0 (payloadFor logs a WARN line); an event
// whose callback no page has assigned still updates the state and returns 0
// with a DEBUG line.
template <int32_t N, class Callback, class Update, class Call>
int deliver_event(const messaging::Message& event, const Callback& callback, Update&& update,
                  Call&& call) {
    const auto* payload = xmpp::payloadFor<N>(event);
    if (payload == nullptr) return 0;
    update(*payload);
    if (!callback) {
        ZK_LOG_DEBUG(win_engine, "no page takes event %s", event.toString().c_str());
        return 0;
    }
    return call(*payload);
}

template <int32_t N, class Callback, class Call>
int deliver_event(const messaging::Message& event, const Callback& callback, Call&& call) {
    return deliver_event<N>(
        event, callback, [](const auto&) {}, std::forward<Call>(call));
}

}  // namespace zindrok::vemba_pc
