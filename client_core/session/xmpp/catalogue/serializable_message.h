// The message class of the catalogue: a bus message that carries one session
// record as its payload, with the type number fixed per class. The payload's
// header (field 1, zindrok.xmpp.Base) is the only store of the message's type
// and sequence numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <version>

#include "client_base/log/vemba_log.h"
#include "client_core/common/messaging/message.h"
#include "client_core/session/xmpp/schema/record_codec.h"

namespace zindrok::messaging {

// The caller's place in the source. clang 14 (the fuzz build) has no
// std::source_location; its builtins give the same there.
#ifdef __cpp_lib_source_location
using SourceLocation = std::source_location;
#else
struct SourceLocation {
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            const char* function = __builtin_FUNCTION(),
                                            unsigned line = __builtin_LINE()) {
        return SourceLocation{file, function, line};
    }
    constexpr const char* file_name() const { return file_; }
    constexpr const char* function_name() const { return function_; }
    constexpr unsigned line() const { return line_; }

    const char* file_;
    const char* function_;
    unsigned line_;
};
#endif

// Everything but construction and cloning, shared by every class over the same
// payload record, so a receiver can reach the payload without knowing which
// type number the class was built for (see payloadOf).
//
// No lock: a message is filled by one thread before it is posted, and each
// queue gets its own clone.
template <class Payload>
class PayloadMessage : public Message {
  public:
    const Payload& payload() const { return payload_; }
    Payload* mutable_payload() { return &payload_; }

    void setType(int32_t type) override { payload_.mutable_base()->set_type(type); }
    // 0 when the payload has no header (the default instance's value).
    int32_t type() const override { return payload_.base().type(); }
    // All 64 bits; the header keeps them in a signed field.
    void setSequence(uint64_t sequence) override {
        payload_.mutable_base()->set_sequence(static_cast<int64_t>(sequence));
    }
    uint64_t sequence() const override { return static_cast<uint64_t>(payload_.base().sequence()); }

    // The payload's encoding, whether or not its required fields are set;
    // never fails.
    bool serialize(std::string& out) const override {
        return xmpp::serializeRecord(payload_, &out);
    }
    // Replaces the payload (header included) with the decoded input. The
    // header's type is taken as it comes, even when it names another type.
    // False, with an ERROR line, for malformed input, bytes left over or a
    // missing required field; the payload is then not to be used.
    bool parse(const std::string& in) override { return xmpp::parseRecord(payload_, in); }

  protected:
    PayloadMessage() = default;

  private:
    Payload payload_;
};

// One class per message type: TypeId is the type number its constructor
// writes into the header.
template <class Payload, int32_t TypeId>
class SerializableMessage final : public PayloadMessage<Payload> {
  public:
    static constexpr int32_t kTypeId = TypeId;

    // A sequence of 0 takes the router's next number.
    explicit SerializableMessage(uint64_t sequence) {
        this->setType(TypeId);
        if (sequence != 0) {
            this->setSequence(sequence);
        } else {
            this->assignSequence();
        }
    }

    // Draws a number like every new message, then takes this payload whole,
    // so the copy ends with this message's type and sequence. The receiver
    // name and handle stay empty (cloneWithAddress copies them).
    MsgPtr clone() const override {
        auto copy = std::make_shared<SerializableMessage>(0);
        copy->mutable_payload()->CopyFrom(this->payload());
        return copy;
    }
};

// The payload of a message whose class carries `Payload`, or null, with a
// WARN line at the caller's place, when it carries another record. Receivers
// switch on type() and read the payload through this: after setType or parse
// the type number no longer tells the class, so a plain cast could read a
// record of the wrong kind.
template <class Payload>
const Payload* payloadOf(const Message& message, SourceLocation where = SourceLocation::current()) {
    if (auto* carrier = dynamic_cast<const PayloadMessage<Payload>*>(&message)) {
        return &carrier->payload();
    }
    if (log::isEnabled(log::kWarn, log::mod::messaging)) {
        char text[log::kLineBufferSize];
        log::format(text, sizeof text, "Ignoring message %s: its payload is not a %s",
                    message.toString().c_str(), Payload::default_instance().GetTypeName().c_str());
        log::log(log::kWarn, log::mod::messaging, text, where.function_name(), where.file_name(),
                 static_cast<int>(where.line()));
    }
    return nullptr;
}

}  // namespace zindrok::messaging
