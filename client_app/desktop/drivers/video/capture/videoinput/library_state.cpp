#include "client_app/desktop/drivers/video/capture/videoinput/library_state.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>

#include "client_base/pr/thread.h"

namespace zindrok::video {

namespace {

std::atomic<bool> g_verbose{true};
char16_t g_deviceNames[kVideoInputMaxDevices][kDeviceNameUnits];

std::mutex& comLock() {
    static std::mutex lock;
    return lock;
}

// Thread id -> use count; guarded by comLock().
std::map<uint32_t, int>& comCounts() {
    static std::map<uint32_t, int> counts;
    return counts;
}

void printTo(const char* format, va_list args) {
    std::vfprintf(stdout, format, args);
    std::fflush(stdout);
}

// One code point from `s` at `i` (advancing it); U+FFFD for malformed input.
uint32_t nextCodePoint(const std::string& s, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t lead = byte(i++);
    if (lead < 0x80) return lead;
    int extra = lead >= 0xC2 && lead <= 0xDF   ? 1
                : lead >= 0xE0 && lead <= 0xEF ? 2
                : lead >= 0xF0 && lead <= 0xF4 ? 3
                                               : -1;
    if (extra < 0) return 0xFFFD;
    uint32_t cp = lead & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        if (i >= s.size() || (byte(i) & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (byte(i++) & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    return cp;
}

}  // namespace

bool libraryVerbose() { return g_verbose.load(std::memory_order_relaxed); }

void setLibraryVerbose(bool verbose) { g_verbose.store(verbose, std::memory_order_relaxed); }

pr::mutex& captureGateLock() {
    static pr::mutex lock("capture gate");
    return lock;
}

bool comInit() {
    std::lock_guard<std::mutex> guard(comLock());
    auto& counts = comCounts();
    uint32_t id = pr::thread::current_os_id();
    auto it = counts.find(id);
    if (it != counts.end()) {
        ++it->second;
    } else {
        viVerbose("comInit == 0\n");
        it = counts.emplace(id, 1).first;
    }
    viVerbose("comInit = %d\n", it->second);
    return true;
}

bool comUnInit() {
    std::lock_guard<std::mutex> guard(comLock());
    auto& counts = comCounts();
    auto it = counts.find(pr::thread::current_os_id());
    if (it == counts.end()) return false;
    if (--it->second == 0) {
        viVerbose("comUnInit == 0\n");
        counts.erase(it);
        return true;
    }
    viVerbose("comUnInit = %d\n", it->second);
    return false;
}

char16_t* deviceNameEntry(int slot) {
    if (slot < 0 || slot >= kVideoInputMaxDevices) return nullptr;
    return g_deviceNames[slot];
}

size_t utf8ToUtf16(const std::string& utf8, char16_t* out, size_t max_units) {
    size_t n = 0;
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = nextCodePoint(utf8, i);
        if (cp >= 0x10000) {
            if (n + 2 > max_units) break;
            cp -= 0x10000;
            out[n++] = static_cast<char16_t>(0xD800 + (cp >> 10));
            out[n++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            if (n + 1 > max_units) break;
            out[n++] = static_cast<char16_t>(cp);
        }
    }
    out[n] = 0;
    return n;
}

std::string utf16ToUtf8(const char16_t* text) {
    std::string out;
    for (size_t i = 0; text && text[i]; ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

void viPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    printTo(format, args);
    va_end(args);
}

void viVerbose(const char* format, ...) {
    if (!libraryVerbose()) return;
    va_list args;
    va_start(args, format);
    printTo(format, args);
    va_end(args);
}

}  // namespace zindrok::video
