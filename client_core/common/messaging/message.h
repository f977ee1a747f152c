// Messages of the in-process bus: the base class with its addressing fields,
// the text form, and two small message classes of the bus itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zindrok::messaging {

class Message;
using MsgPtr = std::shared_ptr<Message>;

// Endpoint names every component knows. Only "all" means something to the
// router: a receiver registered under it gets every message posted by name.
namespace endpoint {
inline constexpr const char* kNone = "";
inline constexpr const char* kAll = "all";
inline constexpr const char* kJingle = "jingle";
inline constexpr const char* kGui = "gui";
inline constexpr const char* kUnitTest = "unit_test";
inline constexpr const char* kUi = "ui";
inline constexpr const char* kTestingClient = "testing_client";
inline constexpr const char* kTestingServer = "testing_server";
}  // namespace endpoint

// Base of every message. The type and sequence numbers live in the derived
// classes (the catalogue keeps them in its payload's header) and are reached
// through the virtual operations. A message has no lock: the poster addresses
// it before it is queued, and each queue gets its own copy.
class Message {
  public:
    Message() = default;
    virtual ~Message() = default;

    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    // Same class, type, sequence and content; empty receiver name, handle 0.
    virtual MsgPtr clone() const = 0;
    // "t=<type name or number>;s=<sequence>".
    virtual std::string toString() const;
    virtual void setType(int32_t type) = 0;
    virtual int32_t type() const = 0;
    virtual void setSequence(uint64_t sequence) = 0;
    virtual uint64_t sequence() const = 0;
    // Replaces `out` with the message's wire form; true on success.
    virtual bool serialize(std::string& out) const = 0;
    // Reads the message's content from `in`; true on success.
    virtual bool parse(const std::string& in) = 0;

    void setReceiverName(const std::string& name) { receiverName_ = name; }
    std::string receiverName() const { return receiverName_; }
    void setReceiverHandle(uint32_t handle) { receiverHandle_ = handle; }
    uint32_t receiverHandle() const { return receiverHandle_; }
    bool isAddressed() const { return receiverHandle_ != 0 || !receiverName_.empty(); }

    // Takes the next number of the process-wide sequence counter.
    void assignSequence();
    // clone() plus the receiver name and handle.
    MsgPtr cloneWithAddress() const;

    // The endpoint that owns a range of type numbers ("" for none).
    static std::string componentForType(int32_t type);

  private:
    std::string receiverName_;
    uint32_t receiverHandle_ = 0;
};

// A message without payload. Abstract: a derived class provides clone().
class SimpleMessage : public Message {
  public:
    // A sequence of 0 takes the router's next number.
    SimpleMessage(int32_t type, uint64_t sequence);

    void setType(int32_t type) override { type_ = type; }
    int32_t type() const override { return type_; }
    void setSequence(uint64_t sequence) override { sequence_ = sequence; }
    uint64_t sequence() const override { return sequence_; }
    bool serialize(std::string&) const override { return false; }
    bool parse(const std::string&) override { return false; }

  private:
    int32_t type_;
    uint64_t sequence_ = 0;
};

// Stands for a type number nobody defines; keeps the number it was made for.
class UndefinedMessage : public SimpleMessage {
  public:
    UndefinedMessage(int32_t originalType, uint64_t sequence);

    MsgPtr clone() const override;
    std::string toString() const override;
    int32_t originalType() const { return originalType_; }

  private:
    int32_t originalType_;
};

}  // namespace zindrok::messaging
