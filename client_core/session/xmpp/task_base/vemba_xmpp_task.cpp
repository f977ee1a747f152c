#include "client_core/session/xmpp/task_base/vemba_xmpp_task.h"

#include <mutex>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "stack/loop/thread_checker.h"
#include "stack/xmpp/xmpp_names.h"

namespace zindrok::xmpp {
namespace {

constexpr uint32_t kNoTimer = 0xFFFFFFFF;

struct Shared {
    std::mutex lock;
    std::map<std::string, VembaXmppTask::PendingStanza> pending;  // by id
    uint64_t counter = 0;
    uint32_t tickerId = kNoTimer;
    std::weak_ptr<messaging::MessageJingleThread> thread;
};

Shared& shared() {
    static Shared state;
    return state;
}

}  // namespace

bool onProcessorThread(const stack::loop::TaskParent& task) {
    const auto* thread = dynamic_cast<const messaging::MessageJingleThread*>(&task.runner());
    return thread == nullptr || thread->isCurrentThread();
}

VembaXmppTask::VembaXmppTask(stack::loop::TaskParent* parent, int level)
    : StanzaTask(parent, level) {}

VembaXmppTask::~VembaXmppTask() = default;

int VembaXmppTask::SendStanzaWithTimeout(stack::xml::Element* stanza, int32_t timeoutMs,
                                         const std::string& context, bool newId,
                                         std::string* outId) {
    VEMBA_DCHECK_THREAD(onProcessorThread(*this));
    namespace qn = stack::xmpp::qn;
    if (stanza == nullptr) return stack::xmpp::kReturnBadArgument;
    std::string id;
    const bool fresh = newId || !stanza->HasAttr(qn::kAttrId);
    std::string user;
    if (fresh) {
        UserInfo* info = UserInfo::getInstance();
        user = info != nullptr ? info->getDeviceUsername() : std::string();
    }
    PendingStanza entry;
    entry.stanzaName = stanza->Name().Merged();
    if (stanza->Name() == qn::kIq && stanza->FirstElement() != nullptr) {
        entry.childName = stanza->FirstElement()->Name().Merged();
    }
    entry.timeoutMs = timeoutMs;
    entry.context = context;
    entry.sendTimeMs = pr::steady_ms();
    {
        Shared& state = shared();
        std::lock_guard<std::mutex> guard(state.lock);
        if (fresh) {
            id = user + "#" + std::to_string(++state.counter);
        } else {
            id = stanza->Attr(qn::kAttrId);
        }
        entry.id = id;
        state.pending.emplace(id, entry);  // an id already pending keeps its older entry
        if (state.tickerId == kNoTimer) scheduleLocked();
    }
    if (fresh) stanza->SetAttr(qn::kAttrId, id);
    ZK_LOG_DEBUG(jingle, "Send stanza with id %s", id.c_str());
    if (outId != nullptr) *outId = id;
    return SendStanza(stanza);
}

bool VembaXmppTask::HandleStanza(const stack::xml::Element* stanza) {
    VEMBA_DCHECK_THREAD(onProcessorThread(*this));
    namespace qn = stack::xmpp::qn;
    if (stanza == nullptr) return false;
    const std::string* id = stanza->FindAttr(qn::kAttrId);
    const std::string key = id != nullptr ? *id : stanza->Name().Merged();
    ZK_LOG_DEBUG(jingle, "Receive stanza with id %s", key.c_str());
    Shared& state = shared();
    std::lock_guard<std::mutex> guard(state.lock);
    state.pending.erase(key);
    return false;
}

void VembaXmppTask::scheduleLocked() {
    Shared& state = shared();
    std::shared_ptr<messaging::MessageJingleThread> thread = state.thread.lock();
    if (!thread) {
        state.tickerId = kNoTimer;
        return;
    }
    state.tickerId = thread->startTimer(kTickMs, [] { VembaXmppTask::OnTimer(); });
}

void VembaXmppTask::OnTimer() {
    const int64_t now = pr::steady_ms();
    std::vector<PendingStanza> overdue;
    {
        Shared& state = shared();
        std::lock_guard<std::mutex> guard(state.lock);
#if VEMBA_THREAD_CHECKS_ON
        const std::shared_ptr<messaging::MessageJingleThread> ticker = state.thread.lock();
        VEMBA_DCHECK_THREAD(!ticker || ticker->isCurrentThread());
#endif
        for (auto it = state.pending.begin(); it != state.pending.end();) {
            auto next = std::next(it);
            const uint64_t elapsed =
                static_cast<uint64_t>(now) - static_cast<uint64_t>(it->second.sendTimeMs);
            if (elapsed > static_cast<uint64_t>(static_cast<int64_t>(it->second.timeoutMs))) {
                overdue.push_back(std::move(it->second));
                state.pending.erase(it);
            }
            it = next;
        }
        state.tickerId = kNoTimer;
        if (!state.pending.empty()) scheduleLocked();
    }
    // Posted without the lock: the router takes its own.
    for (const PendingStanza& entry : overdue) {
        auto message = std::make_shared<CatalogueMessage<kStanzaTimeoutType>>(0);
        StanzaTimeoutPayload* payload = message->mutable_payload();
        payload->set_text_2(entry.stanzaName);
        payload->set_text_3(entry.childName);
        payload->set_text_4(entry.id);
        if (!entry.context.empty()) payload->set_text_5(entry.context);
        ZK_LOG_WARN(jingle, "Timeout: stanza with id %s", entry.id.c_str());
        messaging::postMessage("jingle", message);
    }
}

void VembaXmppTask::startTicker(const std::shared_ptr<messaging::MessageJingleThread>& thread) {
    Shared& state = shared();
    std::lock_guard<std::mutex> guard(state.lock);
    std::shared_ptr<messaging::MessageJingleThread> old = state.thread.lock();
    if (state.tickerId != kNoTimer && old) old->cancelTimer(state.tickerId);
    state.tickerId = kNoTimer;
    state.thread = thread;
    scheduleLocked();
}

void VembaXmppTask::stopTicker() {
    Shared& state = shared();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.tickerId == kNoTimer) return;
    if (std::shared_ptr<messaging::MessageJingleThread> thread = state.thread.lock()) {
        thread->cancelTimer(state.tickerId);
    }
    state.tickerId = kNoTimer;
}

size_t VembaXmppTask::pendingCount() {
    Shared& state = shared();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.pending.size();
}

bool VembaXmppTask::isPending(const std::string& id) {
    Shared& state = shared();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.pending.count(id) != 0;
}

}  // namespace zindrok::xmpp
