#include "client_app/desktop/ui/vq_message_receiver.h"

#include "client_base/log/vemba_log.h"

// ThreadSanitizer cannot see the locks inside Debian's Qt, which order the
// queued signal's hand-over. Without marks it would take the message, the
// copy of its pointer inside the queued event and Qt's allocations for it as
// shared between the dispatcher and the GUI thread without order.
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#endif

namespace zindrok::vemba_pc {

namespace {

#if defined(__SANITIZE_THREAD__)
// The address that carries the happens-before edge from every emit to every
// slot run (an acquire joins all releases before it).
char g_handoff_mark;

void mark_handoff_sent() { __tsan_release(&g_handoff_mark); }
void mark_handoff_received() { __tsan_acquire(&g_handoff_mark); }
#else
void mark_handoff_sent() {}
void mark_handoff_received() {}
#endif

// What Qt does inside the emit (copying the pointer into the queued event,
// allocating the event) is not recorded: those accesses are ordered by Qt's
// own locks, invisible here.
class UnrecordedAccesses {
  public:
#if defined(__SANITIZE_THREAD__)
    UnrecordedAccesses() {
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    }
    ~UnrecordedAccesses() {
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    }
#endif
};

// Registers the pointer type under its full name once per process.
void register_message_pointer_type() {
    static const int id = qRegisterMetaType<MsgPtr>("::zindrok::vemba_pc::MsgPtr");
    (void)id;
}

}  // namespace

VQMessageReceiver::VQMessageReceiver(VembaEngine* engine) : QObject(nullptr), engine_(engine) {
    register_message_pointer_type();
    qRegisterMetaType<MsgPtr>("MsgPtr");
    connect(this, &VQMessageReceiver::msg_recved, this, &VQMessageReceiver::handle_msg,
            Qt::AutoConnection);
}

void VQMessageReceiver::receive(MsgPtr msg) {
    mark_handoff_sent();
    [[maybe_unused]] UnrecordedAccesses unrecorded;
    emit msg_recved(msg);
}

void VQMessageReceiver::handle_msg(MsgPtr msg) {
    mark_handoff_received();
    if (!msg) return;
    ZK_LOG_TRACE(win_engine, "recv event: %s", msg->toString().c_str());
    engine_->handle_message(msg);
}

}  // namespace zindrok::vemba_pc
