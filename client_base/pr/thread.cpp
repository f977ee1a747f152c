#include "client_base/pr/thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_base/sys/os_thread.h"

namespace zindrok::pr {

// State shared by the thread object and the running thread; each holds one
// reference.
struct thread::thread_info : ref_object {
    std::function<void()> fn;
    std::string name;
    pthread_t handle{};
    int status = -1;  // 0: created
    std::atomic<uint32_t> os_id{0};
    int start_priority_error = 0;  // written before `started` is posted
    semaphore started{0, 1};
    // Once the function has returned the OS id may be handed to another
    // thread or process: priority changes stop here. The running thread
    // cannot end while a change holds the lock, so its id stays its own.
    std::mutex end_lock;
    bool ended = false;
};

namespace {

thread_local bool t_known = false;

// Foreign threads made known by register_current_thread: OS thread id -> name.
std::mutex g_registry_lock;
std::map<uint32_t, std::string> g_registry;

void* thread_entry(void* arg) {
    auto* info = static_cast<thread::thread_info*>(arg);
    t_known = true;
    info->os_id.store(thread::current_os_id(), std::memory_order_release);
    // Linux keeps at most 15 bytes of a thread's name.
    std::string os_name = info->name.substr(0, 15);
    pthread_setname_np(pthread_self(), os_name.c_str());
    // The thread takes normal priority itself, before its creator goes on, so
    // that a function that ends at once cannot make the change fail.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(thread::current_os_id()),
                    thread::priority_to_nice(thread::normal)) != 0) {
        info->start_priority_error = errno;
    }
    info->started.post();
    info->fn();
    {
        std::lock_guard<std::mutex> g(info->end_lock);
        info->ended = true;
    }
    info->release();
    return nullptr;
}

}  // namespace

void clear_thread_registry() {
    std::lock_guard<std::mutex> g(g_registry_lock);
    g_registry.clear();
}

thread::thread(std::function<void()> fn, const char* name) {
    info_ = new thread_info;
    info_->name = name ? name : "";
    if (!fn) {
        ZK_LOG_ERROR(pr, "thread '%s' refused: no function to run", info_->name.c_str());
        return;
    }
    info_->fn = std::move(fn);
    info_->add_ref();  // the running thread's reference
    info_->status = pthread_create(&info_->handle, nullptr, thread_entry, info_);
    if (info_->status != 0) {
        ZK_LOG_ERROR(pr, "thread '%s' cannot be created: %s", info_->name.c_str(),
                     strerror(info_->status));
        info_->release();
        return;
    }
    info_->started.wait();
    if (info_->start_priority_error != 0) {
        ZK_LOG_ERROR(pr, "setpriority fails with code %d", info_->start_priority_error);
    }
}

thread::~thread() {
    {
        scoped_lock g(lock_);
        if (info_->status == 0 && !joined_) pthread_detach(info_->handle);
    }
    info_->release();
}

bool thread::is_valid() const { return info_->status == 0; }

bool thread::join() {
    pthread_t handle;
    {
        scoped_lock g(lock_);
        if (info_->status != 0 || joined_) return false;
        if (pthread_equal(info_->handle, pthread_self())) return false;
        joined_ = true;
        handle = info_->handle;
    }
    return pthread_join(handle, nullptr) == 0;
}

int thread::priority_to_nice(int32_t level) {
    // Windows-style priorities (-15 idle, 0 normal, 15 time-critical, -1 below
    // normal) turned into nice values, where lower means more CPU.
    switch (level) {
        case low:
            return 15;
        case normal:
            return 0;
        case high:
            return -15;
        default:
            return 1;
    }
}

void thread::set_priority(int32_t level) {
    priority_.store(level, std::memory_order_relaxed);
    uint32_t tid = os_id();
    if (tid == 0) return;
    std::lock_guard<std::mutex> g(info_->end_lock);
    // An ended thread is refused as the system refuses a vanished id.
    int err = ESRCH;
    if (!info_->ended) {
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), priority_to_nice(level)) == 0) return;
        err = errno;
    }
    ZK_LOG_ERROR(pr, "setpriority fails with code %d", err);
}

int32_t thread::get_priority() const { return priority_.load(std::memory_order_relaxed); }

const std::string& thread::name() const { return info_->name; }

uint32_t thread::os_id() const { return info_->os_id.load(std::memory_order_acquire); }

void thread::sleep(int64_t ms) { sleep_ms(ms); }

void thread::register_current_thread(const char* name) {
    if (t_known) return;
    t_known = true;
    std::lock_guard<std::mutex> g(g_registry_lock);
    g_registry.emplace(current_os_id(), name ? name : "");
}

bool thread::is_current_thread_known() { return t_known; }

size_t thread::registered_count() {
    std::lock_guard<std::mutex> g(g_registry_lock);
    return g_registry.size();
}

uint32_t thread::current_os_id() { return current_os_thread_id(); }

}  // namespace zindrok::pr
