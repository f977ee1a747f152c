// Process-wide state of the capture library, shared by every videoInput: the
// verbose flag, the gate lock that frame delivery and teardown share, the
// per-thread initialisation count, the device-name table, and its printing.
// The library writes its diagnostics to standard output, most of them only
// while verbose is on.
#pragma once

#include <cstddef>
#include <string>

#include "client_base/pr/mutex.h"

namespace zindrok::video {

inline constexpr int kVideoInputMaxDevices = 20;
// UTF-16 units per device-name entry, and the most a listed name keeps.
inline constexpr size_t kDeviceNameUnits = 255;
inline constexpr size_t kListedNameMaxUnits = 120;

bool libraryVerbose();
void setLibraryVerbose(bool verbose);

// Held by SampleCB for a whole frame, and by setup and teardown while they
// switch a callback's enabled flag and capturer callback.
pr::mutex& captureGateLock();

// The per-thread use count: comInit counts the calling thread up (true);
// comUnInit counts it down and is true when it reached 0.
bool comInit();
bool comUnInit();

// The device-name table (kVideoInputMaxDevices entries).
char16_t* deviceNameEntry(int slot);

// `utf8` as UTF-16 into `out`, at most `max_units` units, never ending inside a
// surrogate pair, and terminated (out holds max_units + 1 units). Malformed
// bytes become U+FFFD. Returns the number of units written.
size_t utf8ToUtf16(const std::string& utf8, char16_t* out, size_t max_units);
// The UTF-16 text back as UTF-8, for printing.
std::string utf16ToUtf8(const char16_t* text);

// printf to standard output, always / only while verbose.
void viPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void viVerbose(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zindrok::video
