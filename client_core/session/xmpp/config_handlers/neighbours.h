// The dynamic-configuration store of the media pipelines, which the
// configuration, relay and contact-resolver reply handlers, the audio
// pipeline and the call layer's dynamic configuration request call (the call session manager gets
// the replies through call_reply_receiver.h). Only what they use is declared
// here; the subsystem that owns the store defines it, and until it exists
// the tests link stand-ins.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client_core/session/xmpp/config_handlers/call_reply_receiver.h"

namespace zindrok::init {

// The process-wide store of settings the service hands out for calls. Each
// operation takes the store's own lock.
class DynamicCfg {
  public:
    // Kinds of settings.
    static constexpr int kDynamic = 0;
    static constexpr int kCallOverride = 1;  // searched first
    static constexpr int kAudio = 2;
    static constexpr int kExtendedCallee = 3;
    static constexpr int kExtendedOther = 4;
    // Exchange states of the extended configuration.
    static constexpr int kExtendedRequested = 3;
    static constexpr int kExtendedReceived = 4;

    static DynamicCfg* get_instance();
    // Stores the pair in that kind's map (kind 3 splits the value at commas).
    void set_cfg_attr(const std::string& name, const std::string& value, int kind);
    // Empties kinds 3 and 4.
    void clear_extended_cfg();
    // A copy of the audio settings (kind 2), in name order.
    std::map<std::string, std::string> get_audio_cfgs();
    bool get_cfg_attr(const std::string& key, std::string& value);
    // Look-up in the audio settings (kind 2) only.
    bool get_audio_cfg_attr(const std::string& key, std::string& value);
    // The first value stored under the name in the extended settings.
    bool get_extended_cfg_attr(const std::string& key, std::string& value);
    int get_exchange_state();
    void set_exchange_state(int state);
    // Refreshes this device's capability entries in the extended settings.
    void retreiveCapabilities();
    // The extended settings: key to comma-joined values, in key order.
    std::map<std::string, std::string> get_extended_cfgs();
};

}  // namespace zindrok::init
