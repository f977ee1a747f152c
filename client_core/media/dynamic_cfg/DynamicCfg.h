// The process-wide store of configuration texts the service pushes for calls
// and of this device's media capabilities exchanged with the peer. The store
// knows no attribute's meaning: it routes names to one of five maps ("kinds")
// and answers look-ups; every reader parses the value itself and keeps its
// own default when a name is missing.
//
// Threads: readers run on the pipeline, quality-control and network threads,
// writers on the XMPP session processor thread. Every operation takes the one
// lock (not recursive) through an unlocked inner helper, so no operation
// locks twice.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "client_base/pr/mutex.h"

namespace zindrok::init {

class DynamicCfg {
  public:
    // Kinds of settings.
    static constexpr int kDynamic = 0;
    static constexpr int kCallOverride = 1;  // searched before kDynamic
    static constexpr int kAudio = 2;
    static constexpr int kExtendedCallee = 3;  // capabilities, one entry per value
    static constexpr int kExtendedOther = 4;   // for the session description
    // Exchange states of the extended configuration.
    static constexpr int kExtendedNone = 0;
    static constexpr int kExtendedOffered = 1;
    static constexpr int kExtendedRequested = 3;
    static constexpr int kExtendedReceived = 4;
    static constexpr int kExtendedSettled = 5;

    // Creates the store (a store made before is replaced); the exchange state
    // is 0.
    static void init();
    static void shutdown();
    // The store; null before init and after shutdown.
    static DynamicCfg* getInstance();
    // The same; the name the configuration handlers and the call layer use.
    static DynamicCfg* get_instance() { return getInstance(); }

    // Kinds 0, 1, 2, 4 insert or replace; kind 3 splits the value at commas
    // and adds every piece; other kinds are ignored.
    void set_cfg_attr(const std::string& name, const std::string& value, int kind);
    // Capability names ("videoenc", "videodec", "peerdec", "dynamic_idr")
    // read kind 3 only; other names read kind 1, then kind 0. False, and
    // `value` untouched, when absent.
    bool get_cfg_attr(const std::string& name, std::string& value);
    bool get_audio_cfg_attr(const std::string& name, std::string& value);
    // The first value stored under the name in kind 3.
    bool get_extended_cfg_attr(const std::string& name, std::string& value);
    // Kind 3 with the values of each name joined by commas, in name order.
    std::map<std::string, std::string> get_extended_cfgs();
    // Replaces kind 3 with the given values, split at commas.
    void set_extended_cfgs(const std::map<std::string, std::string>& cfgs);
    // Replaces kind 3 with this device's capabilities.
    void retreiveCapabilities();
    void clear_override_cfg();
    // Empties kinds 3 and 4; the exchange state goes back to 0.
    void clear_extended_cfg();
    // Kind 0, for diagnostics.
    std::map<std::string, std::string> get_default_cfgs();
    std::map<std::string, std::string> get_override_cfgs();
    std::map<std::string, std::string> get_audio_cfgs();
    std::map<std::string, std::string> get_session_extended_cfgs();

    int get_exchange_state();
    void set_exchange_state(int state);

    static bool is_capability_name(const std::string& name);

    // A setting's text as a whole decimal number in [min, max]; `def`, with a
    // warning naming the setting, for anything else (signs other than one
    // leading "-", blanks, characters after the digits, a number out of
    // range): the service's texts are not trusted to be numbers.
    static int32_t decimal_setting(const char* name, const std::string& text, int32_t min,
                                   int32_t max, int32_t def);
    // A setting's text read as its leading number, the way the service's
    // quality-control tuning is written: optional white space and sign, then
    // decimal digits; what follows is ignored (" 500", "+500" and "500ms" are
    // 500). `def`, with a warning naming the setting and the text, when the
    // text does not begin with a number or the number is outside [min, max].
    static int32_t leading_number_setting(const char* name, const std::string& text, int32_t min,
                                          int32_t max, int32_t def);

  private:
    DynamicCfg() = default;

    // The unlocked halves; callers hold m_lock.
    void add_extended(const std::string& name, const std::string& value);
    bool find_extended(const std::string& name, std::string& value) const;

    pr::mutex m_lock;
    std::map<std::string, std::string> m_default_cfgs;           // kind 0
    std::map<std::string, std::string> m_override_cfgs;          // kind 1
    std::map<std::string, std::string> m_audio_cfgs;             // kind 2
    std::multimap<std::string, std::string> m_extended_cfgs;     // kind 3, insertion order per name
    std::map<std::string, std::string> m_session_extended_cfgs;  // kind 4
    int m_ext_cfg_state = kExtendedNone;
};

}  // namespace zindrok::init
