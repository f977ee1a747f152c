// The session client of phone calls: owns the calls, creates their outgoing
// sessions, gives every incoming session a call, and reads and writes the
// audio description (a fixed offer) and the video description. Lives on the
// session manager's signalling thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client_core/libjingle/session/session_client.h"
#include "stack/loop/signal.h"
#include "stack/xml/element.h"

namespace cricket {

class Call;
class SessionManager;

struct Codec {
    Codec() = default;
    Codec(int id, std::string name, int clockrate, int bitrate, int channels, int preference)
        : id(id),
          name(std::move(name)),
          clockrate(clockrate),
          preference(preference),
          bitrate(bitrate),
          channels(channels) {}

    int32_t id = 0;
    std::string name;
    int32_t clockrate = 0;
    int32_t preference = 0;
    int32_t bitrate = 0;
    int32_t channels = 0;

    friend bool operator==(const Codec&, const Codec&) = default;
};

class PhoneSessionDescription : public SessionDescription {
  public:
    void AddCodec(const Codec& codec) { codecs_.push_back(codec); }
    // Higher preference first.
    void SortCodecs();
    const std::vector<Codec>& codecs() const { return codecs_; }

  private:
    std::vector<Codec> codecs_;
};

class VideoSessionDescription : public SessionDescription {
  public:
    const std::string& action() const { return action_; }
    const std::string& codecs() const { return codecs_; }
    const std::string& sender() const { return sender_; }
    void set_action(const std::string& text) { action_ = text; }
    void set_codecs(const std::string& text) { codecs_ = text; }
    void set_sender(const std::string& text) { sender_ = text; }

    // A new <video-description/> with the three texts as video-namespace
    // attributes.
    std::unique_ptr<stack::xml::Element> Write() const;
    // Reads the first video-description sibling after `description`; without
    // one the three texts become empty. Null changes nothing.
    void Parse(const stack::xml::Element* description);

  private:
    std::string action_;
    std::string codecs_;
    std::string sender_;
};

// A decimal attribute: blanks, an optional sign, then digits up to the first
// other character. No digits, or a value outside 32 bits, reads as 0.
int32_t ParseDecimal(const std::string& text);

class PhoneSessionClient : public SessionClient, public stack::loop::SlotOwner {
  public:
    PhoneSessionClient(const std::string& local_jid, SessionManager* manager);
    ~PhoneSessionClient() override;

    stack::loop::Signal<Call*, Call*> SignalFocus;  // (new focus, previous focus)
    stack::loop::Signal<Call*> SignalCallCreate;
    stack::loop::Signal<Call*> SignalCallDestroy;

    Call* CreateCall();
    void DestroyCall(Call* call);
    void SetFocus(Call* call);
    Call* GetFocus() const { return focus_; }
    const std::map<uint32_t, Call*>& calls() const { return calls_; }

    Session* CreateSession(Call* call, uint32_t id_number, const std::string& call_id,
                           const std::string& account_id);

    void OnSessionCreate(Session* session, bool received_initiate) override;
    void OnSessionDestroy(Session* session) override;
    std::unique_ptr<SessionDescription> CreateSessionDescription(
        const stack::xml::Element* element) override;
    std::unique_ptr<stack::xml::Element> TranslateSessionDescription(
        const SessionDescription* description) override;

    std::unique_ptr<PhoneSessionDescription> CreateOfferSessionDescription() const;
    std::unique_ptr<PhoneSessionDescription> CreateAcceptSessionDescription(
        const SessionDescription* offer) const;

    SessionManager* session_manager() const { return manager_; }
    const std::string& local_jid() const { return local_jid_; }
    // The peer's last parsed video description.
    const VideoSessionDescription& video_description() const { return video_description_; }

  private:
    std::string local_jid_;
    SessionManager* manager_;
    Call* focus_ = nullptr;
    std::map<uint32_t, Call*> calls_;  // owned
    std::map<SessionID, Call*> session_calls_;
    VideoSessionDescription video_description_;
};

}  // namespace cricket
