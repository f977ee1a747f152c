// Test stand-ins of the neighbours the session processor calls that are not
// built yet: they count or record the calls and answer as the test chose.
#include "tests/standins/session_standins.h"

#include "client_core/session/xmpp/handlers/reply_handler.h"
#include "client_core/session/xmpp/neighbours.h"
#include "tests/standins/account_standins.h"

using zindrok::account_test::StandIns;
using Knobs = zindrok::xmpp_test::StandIns;

namespace vemba {

namespace videomail {
void VideoMailContext::Handle(const zindrok::messaging::MsgPtr& message) {
    StandIns::record("videomail.Handle(" + std::to_string(message->type()) + ")");
}
}  // namespace videomail

}  // namespace vemba

namespace zindrok::animation {

AnimationManager* AnimationManager::getInstance() {
    static AnimationManager manager;
    return &manager;
}
bool AnimationManager::isRunning() { return Knobs::animationRunning; }
bool AnimationManager::isFeatureSupported(const std::string&) { return Knobs::kissSupported; }
void AnimationManager::handleRequest(const messaging::MsgPtr&) {
    StandIns::record("animation.handleRequest()");
}

}  // namespace zindrok::animation

namespace zindrok::callstore {

CallStore* CallStore::getInstance() {
    static CallStore store;
    return &store;
}
void CallStore::sendCachedRecordsToUI(int32_t first, int32_t second) {
    StandIns::record("callstore.sendCachedRecordsToUI(" + std::to_string(first) + "," +
                     std::to_string(second) + ")");
}
void CallStore::requestServerRecords(bool flag, int32_t, int32_t) {
    StandIns::record(std::string("callstore.requestServerRecords(") + (flag ? "true" : "false") +
                     ")");
}
void CallStore::handleRequest(int32_t kind) {
    StandIns::record("callstore.handleRequest(" + std::to_string(kind) + ")");
}
std::string CallStore::lookupRecordId(const std::string& accountId) {
    std::lock_guard<std::mutex> guard(Knobs::lock);
    auto found = Knobs::recordIds.find(accountId);
    return found != Knobs::recordIds.end() ? found->second : std::string();
}
void CallStore::replaceRecords(std::vector<xmpp::CallRecord> records) {
    StandIns::record("callstore.replaceRecords(" + std::to_string(records.size()) + ")");
}
void CallStore::callLogResponse(bool success) {
    StandIns::record(std::string("callstore.callLogResponse(") + (success ? "true" : "false") +
                     ")");
}

UnreadMissedCallNumber* UnreadMissedCallNumber::getInstance() {
    static UnreadMissedCallNumber counter;
    return &counter;
}
void UnreadMissedCallNumber::update(uint32_t count, uint64_t time) {
    StandIns::record("unread.update(" + std::to_string(count) + "," + std::to_string(time) + ")");
}
void UnreadMissedCallNumber::increment(int32_t stamp) {
    StandIns::record("unread.increment(" + std::to_string(stamp) + ")");
}

}  // namespace zindrok::callstore

namespace zindrok::xmpp {

XmppUnreadMissedCallNumberTask::XmppUnreadMissedCallNumberTask(stack::loop::TaskParent* parent,
                                                               int64_t sequence, int32_t mode)
    : VembaXmppTask(parent, kRequestLevel), sequence_(sequence), mode_(mode) {}
int XmppUnreadMissedCallNumberTask::processStart() { return kDone; }

XmppCallLogDeleteTask::XmppCallLogDeleteTask(stack::loop::TaskParent* parent, int64_t sequence,
                                             std::vector<callstore::CallRecord> records)
    : VembaXmppTask(parent, kRequestLevel), sequence_(sequence), records_(std::move(records)) {}
int XmppCallLogDeleteTask::processStart() { return kDone; }

}  // namespace zindrok::xmpp
