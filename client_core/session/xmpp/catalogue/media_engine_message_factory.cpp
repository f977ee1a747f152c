#include "client_core/session/xmpp/catalogue/media_engine_message_factory.h"

#include <array>

#include "client_core/session/xmpp/catalogue/media_engine_message_creators.h"

namespace zindrok::xmpp {
namespace {

// The rows' numbers and names; the creator of row i is kRequestCreators[i]
// for the requests, which come first, and kEventCreators[i - requests] for
// the events.
struct Entry {
    int32_t number;
    const char* name;
};

#define VEMBA_REQUEST_ENTRY(number, name, payload) {number, "xmpp::message::" #name},
#define VEMBA_EVENT_ENTRY(number, name, payload) {number, "xmpp::event::" #name},
constexpr Entry kEntries[] = {VEMBA_REQUEST_TYPES(VEMBA_REQUEST_ENTRY)
                                  VEMBA_EVENT_TYPES(VEMBA_EVENT_ENTRY)};
#undef VEMBA_EVENT_ENTRY
#undef VEMBA_REQUEST_ENTRY
static_assert(std::size(kEntries) == kRequestRowCount + kEventRowCount);

// Direct lookup: one slot per number of each range, holding the entry's index
// or -1.
constexpr int32_t kFirstRequest = 30001;
constexpr int32_t kFirstEvent = 35001;
constexpr std::size_t kRequestSlots = 182;  // 30001-30182
constexpr std::size_t kEventSlots = 200;    // 35001-35200

template <std::size_t Slots>
constexpr std::array<int16_t, Slots> buildIndex(int32_t first) {
    std::array<int16_t, Slots> index{};
    index.fill(-1);
    for (std::size_t i = 0; i < std::size(kEntries); ++i) {
        const int32_t number = kEntries[i].number;
        if (number >= first && number < first + static_cast<int32_t>(Slots)) {
            index[static_cast<std::size_t>(number - first)] = static_cast<int16_t>(i);
        }
    }
    return index;
}

constexpr auto kRequestIndex = buildIndex<kRequestSlots>(kFirstRequest);
constexpr auto kEventIndex = buildIndex<kEventSlots>(kFirstEvent);

constexpr std::size_t countRows(const auto& index) {
    std::size_t rows = 0;
    for (int16_t slot : index) rows += slot >= 0 ? 1 : 0;
    return rows;
}
static_assert(countRows(kRequestIndex) + countRows(kEventIndex) == std::size(kEntries),
              "every row lies in its range, once");

const Entry* find(int32_t type) {
    int16_t slot = -1;
    if (type >= kFirstRequest && type < kFirstRequest + static_cast<int32_t>(kRequestSlots)) {
        slot = kRequestIndex[static_cast<std::size_t>(type - kFirstRequest)];
    } else if (type >= kFirstEvent && type < kFirstEvent + static_cast<int32_t>(kEventSlots)) {
        slot = kEventIndex[static_cast<std::size_t>(type - kFirstEvent)];
    }
    return slot >= 0 ? &kEntries[slot] : nullptr;
}

}  // namespace

MediaEngineMessageFactory::MediaEngineMessageFactory() : messaging::MessageFactory(kName) {}

messaging::MsgPtr MediaEngineMessageFactory::createShared(int32_t type) {
    return messaging::MsgPtr(create(type));
}

const char* MediaEngineMessageFactory::name_of(int32_t type) {
    const Entry* entry = find(type);
    return entry ? entry->name : nullptr;
}

std::unique_ptr<messaging::Message> MediaEngineMessageFactory::create(int32_t type) {
    const Entry* entry = find(type);
    if (!entry) return nullptr;
    const auto row = static_cast<std::size_t>(entry - kEntries);
    return row < kRequestRowCount ? kRequestCreators[row]()
                                  : kEventCreators[row - kRequestRowCount]();
}

}  // namespace zindrok::xmpp
