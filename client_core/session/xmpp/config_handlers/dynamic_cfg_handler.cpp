#include "client_core/session/xmpp/config_handlers/dynamic_cfg_handler.h"

#include "client_base/log/vemba_log.h"
#include "client_base/sys/staged_file.h"
#include "client_core/common/config/ptree_config.h"
#include "client_core/common/util/global_config.h"
#include "client_core/media/dynamic_cfg/DynamicCfg.h"
#include "client_core/session/xmpp/config_handlers/call_reply_receiver.h"
#include "client_core/session/xmpp/config_handlers/reply_address.h"
#include "client_core/session/xmpp/vocabulary/vocabulary.h"
#include "stack/loop/thread_checker.h"
#include "stack/xmpp/xmpp_names.h"

namespace zindrok::xmpp {

namespace {

using init::DynamicCfg;
using stack::xml::Element;

const char kAudioConfigFileKey[] = "testing.audio_config_filename";

bool isAudioSetting(const std::string& name) {
    return name == "need_normalization" || name == "volume_amp" || name == "echo_tail" ||
           name == "echo_algo" || name == "audio_source" || name == "bulk_delay";
}

// The relay pair's checks, then the hand-off `deliver` when both are set.
template <typename Deliver>
void handOffRelay(const std::string& server, const std::string& auth, Deliver deliver) {
    if (server.empty()) {
        ZK_LOG_ERROR(jingle, "Get empty turn server from reply");
    } else if (auth.empty()) {
        ZK_LOG_ERROR(jingle, "Empty turn server auth!");
    } else if (auto receiver = vemba::call_reply_receiver::get_instance()) {
        deliver(*receiver);
    }
}

}  // namespace

stack::xmpp::Jid ServiceConfigReplyHandler::ownJid() const {
    return GetClient() ? GetClient()->jid() : stack::xmpp::Jid();
}

const Element* ServiceConfigReplyHandler::serviceReply(const Element& stanza,
                                                       const stack::xml::QName& child) const {
    return findServiceReply(stanza, child, ownJid(), ReplyAddress::kToClientAndTyped);
}

bool DynamicCfgHandler::HandleStanza(const Element* stanza) {
    VEMBA_DCHECK_THREAD(onProcessorThread(*this));
    VembaXmppTask::HandleStanza(stanza);
    if (stanza == nullptr) return false;
    const Element* cfg = serviceReply(*stanza, vocab::kServiceDynamicCfg);
    if (cfg == nullptr) return false;
    ZK_LOG_TRACE(jingle, "DynamicCfgHandler Response Handler %s",
                 maskedStanzaText(*stanza).c_str());

    std::string server;
    std::string auth;
    readTurnServer(*cfg, server, auth);
    readAudioConfig(*cfg);
    readExtendedConfig(*cfg);
    handOffRelay(server, auth, [&](vemba::call_reply_receiver& receiver) {
        receiver.on_dynamic_conf_reply(server, auth);
    });
    return false;
}

void DynamicCfgHandler::readTurnServer(const Element& cfg, std::string& server, std::string& auth) {
    const Element* turn = cfg.FirstNamed(vocab::kServiceTurnserver);
    if (turn == nullptr) {
        ZK_LOG_ERROR(jingle, "No Turn Server Config Element from reply");
        return;
    }
    const int kind =
        turn->Attr(vocab::kAttrCallCfg) == "1" ? DynamicCfg::kCallOverride : DynamicCfg::kDynamic;
    DynamicCfg* store = DynamicCfg::get_instance();
    for (const auto& attribute : turn->Attributes()) {
        const std::string& name = attribute.name.LocalPart();
        if (store == nullptr || name == "call_cfg" || name == "turnserver" || name == "turnauth" ||
            name == "xmlns") {
            continue;
        }
        store->set_cfg_attr(name, attribute.value, kind);
        ZK_LOG_TRACE(jingle, "%s = %s", name.c_str(), attribute.value.c_str());
    }
    server = turn->Attr(vocab::kAttrTurnserver);
    auth = turn->Attr(vocab::kAttrTurnauth);
    ZK_LOG_INFO(jingle, "TURN SERVER: %s", server.c_str());
    const std::string& items = turn->Attr(vocab::kAttrItems);
    if (!items.empty()) parseItems(items, " ", ":", DynamicCfg::kCallOverride);
}

void DynamicCfgHandler::readAudioConfig(const Element& cfg) {
    const Element* audio = cfg.FirstNamed(vocab::kServiceAudioConfig);
    if (audio == nullptr) {
        ZK_LOG_ERROR(jingle, "No Audio Config Element from reply");
        return;
    }
    DynamicCfg* store = DynamicCfg::get_instance();
    if (store == nullptr) return;  // after shut-down
    for (const auto& attribute : audio->Attributes()) {
        const std::string& name = attribute.name.LocalPart();
        if (!attribute.name.Namespace().empty() || !isAudioSetting(name)) continue;
        store->set_cfg_attr(name, attribute.value, DynamicCfg::kAudio);
        ZK_LOG_INFO(jingle, "%s = %s", name.c_str(), attribute.value.c_str());
    }

    const std::string file = util::GlobalConfig::getInstance()->getString(kAudioConfigFileKey, "");
    if (file.empty()) return;
    ZK_LOG_INFO(jingle, "Feature Test writing to JSON Temporary File %s", file.c_str());
    config::PTreeConfig tree;
    for (const auto& [name, value] : store->get_audio_cfgs()) tree.set(name, value);
    std::string error;
    if (!pr::write_file_staged(file, tree.dump() + "\n", pr::new_file_mode(), &error)) {
        ZK_LOG_ERROR(jingle, "unable to open file to write: %s", error.c_str());
    }
}

void DynamicCfgHandler::readExtendedConfig(const Element& cfg) {
    DynamicCfg* store = DynamicCfg::get_instance();
    if (store == nullptr) return;  // after shut-down
    // Tested once: every "result" element of this reply is read.
    const bool requested = store->get_exchange_state() == DynamicCfg::kExtendedRequested;
    store->clear_extended_cfg();
    if (!requested) return;
    for (const Element* extended : cfg.ElementsNamed(vocab::kServiceExtendedconfig)) {
        if (extended->Attr(vocab::kAttrType) != "result") continue;
        const int kind = extended->Attr(vocab::kAttrEndpoint) == "callee"
                             ? DynamicCfg::kExtendedCallee
                             : DynamicCfg::kExtendedOther;
        for (const auto& attribute : extended->Attributes()) {
            const std::string& name = attribute.name.LocalPart();
            if (name == "type") continue;
            store->set_cfg_attr(name, attribute.value, kind);
            ZK_LOG_INFO(jingle, "extendedconfig: %s = %s", name.c_str(), attribute.value.c_str());
        }
        store->set_exchange_state(DynamicCfg::kExtendedReceived);
    }
}

void DynamicCfgHandler::parseItems(const std::string& items, const std::string& itemSeparators,
                                   const std::string& nameSeparator, int kind) {
    if (items.empty() || itemSeparators.empty() || nameSeparator.empty() ||
        itemSeparators == nameSeparator) {
        return;
    }
    DynamicCfg* store = DynamicCfg::get_instance();
    if (store == nullptr) return;  // after shut-down
    size_t position = 0;
    while (true) {
        const size_t begin = items.find_first_not_of(itemSeparators, position);
        if (begin == std::string::npos) break;
        size_t end = items.find_first_of(itemSeparators, begin);
        if (end == std::string::npos) end = items.size();
        const std::string token = items.substr(begin, end - begin);
        const size_t split = token.find(nameSeparator);
        if (split == std::string::npos) {
            store->set_cfg_attr(token, token, kind);
        } else {
            store->set_cfg_attr(token.substr(0, split), token.substr(split + nameSeparator.size()),
                                kind);
        }
        position = end;
    }
}

bool TurnAllocHandler::HandleStanza(const Element* stanza) {
    VEMBA_DCHECK_THREAD(onProcessorThread(*this));
    VembaXmppTask::HandleStanza(stanza);
    if (stanza == nullptr) return false;
    const Element* turn = serviceReply(*stanza, vocab::kServiceTurnserver);
    if (turn == nullptr) return false;
    ZK_LOG_INFO(jingle, "TurnAllocHandler Response Handler %s", maskedStanzaText(*stanza).c_str());
    const std::string& server = turn->Attr(vocab::kAttrTurnserver);
    const std::string& auth = turn->Attr(vocab::kAttrTurnauth);
    ZK_LOG_INFO(jingle, "TURN SERVER: %s", server.c_str());
    handOffRelay(server, auth, [&](vemba::call_reply_receiver& receiver) {
        receiver.on_turn_server_reply(server, auth);
    });
    return false;
}

}  // namespace zindrok::xmpp
