// The creators behind the media-engine factory, one per request or event row,
// in row order. They instantiate a message class per row, which makes them
// the slow part to compile, so the requests' and the events' creators are
// built in units of their own that compile side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace zindrok::xmpp {

using MessageCreator = std::unique_ptr<messaging::Message> (*)();

template <int32_t Number>
std::unique_ptr<messaging::Message> createCatalogueMessage() {
    return std::make_unique<CatalogueMessage<Number>>(0);
}

#define VEMBA_COUNT_ROW(number, name, payload) +1
inline constexpr std::size_t kRequestRowCount = 0 VEMBA_REQUEST_TYPES(VEMBA_COUNT_ROW);
inline constexpr std::size_t kEventRowCount = 0 VEMBA_EVENT_TYPES(VEMBA_COUNT_ROW);
#undef VEMBA_COUNT_ROW

extern const MessageCreator kRequestCreators[kRequestRowCount];
extern const MessageCreator kEventCreators[kEventRowCount];

}  // namespace zindrok::xmpp
