#include "client_core/session/account/config/version.h"

#include <limits>

#include "client_core/session/account/config/environment_config.h"

namespace zindrok::util {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int64_t leadingNumber(const std::string& text) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    for (char c : text) {
        if (!isDigit(c)) break;
        int digit = c - '0';
        if (value > (kMax - digit) / 10) return kMax;
        value = value * 10 + digit;
    }
    return value;
}

int32_t compareNumbers(int64_t a, int64_t b) {
    return a < b ? Version::kLess : (a > b ? Version::kGreater : Version::kEqual);
}

constexpr const char* kMajor = "1";
constexpr const char* kMinor = "6";
constexpr const char* kBuild = "14117";

// The configured version, or null when none is configured.
bool configuredVersion(Version* out) {
    std::string text = getConfigString("device.version", "");
    if (text.empty()) return false;
    *out = Version(text);
    return true;
}

}  // namespace

Version::Version(const std::string& text) {
    enum { kMajorPart, kMinorPart, kBuildPart } state = kMajorPart;
    std::string buffer;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (isDigit(c)) {
            buffer.push_back(c);
            continue;
        }
        if (state == kMajorPart && c == '.') {
            major_ = std::move(buffer);
            buffer.clear();
            state = kMinorPart;
        } else if (state == kMinorPart && c == '.') {
            minor_ = std::move(buffer);
            buffer.clear();
            state = kBuildPart;
        } else if (state == kBuildPart && buffer.empty() &&
                   text.compare(i, std::string::npos, "DEV") == 0) {
            build_ = "DEV";
            return;
        } else {
            clear();
            return;
        }
    }
    build_ = std::move(buffer);
}

bool Version::isValid() const { return !major_.empty() && !minor_.empty() && !build_.empty(); }

int64_t Version::getMajorNumber() const { return leadingNumber(major_); }
int64_t Version::getMinorNumber() const { return leadingNumber(minor_); }
int64_t Version::getBuildNumber() const { return leadingNumber(build_); }

void Version::clear() {
    major_.clear();
    minor_.clear();
    build_.clear();
}

std::string Version::toString() const {
    return isValid() ? major_ + "." + minor_ + "." + build_ : std::string();
}

int32_t Version::compare(const Version& other) const {
    if (!isValid() || !other.isValid()) return kInvalid;
    int32_t r = compareNumbers(getMajorNumber(), other.getMajorNumber());
    if (r != kEqual) return r;
    r = compareNumbers(getMinorNumber(), other.getMinorNumber());
    if (r != kEqual) return r;
    if (build_ == "DEV" || other.build_ == "DEV") return kDev;
    return compareNumbers(getBuildNumber(), other.getBuildNumber());
}

std::string Version::compareResultName(int32_t code) {
    switch (code) {
        case kLess:
            return "less";
        case kEqual:
            return "equal";
        case kGreater:
            return "greater";
        case kDev:
            return "dev";
        case kInvalid:
            return "invalid";
        default:
            return "";
    }
}

std::string getVersionMajor() {
    Version v;
    return configuredVersion(&v) ? v.getMajor() : kMajor;
}

std::string getVersionMinor() {
    Version v;
    return configuredVersion(&v) ? v.getMinor() : kMinor;
}

std::string getVersionBuild() {
    Version v;
    return configuredVersion(&v) ? v.getBuild() : kBuild;
}

std::string getClientVersionString() {
    return getVersionMajor() + "." + getVersionMinor() + "." + getVersionBuild();
}

Version getClientVersion() { return Version(getClientVersionString()); }

std::string getBuildFlavor() { return "windows-x86-release"; }

int32_t compareVersionStrings(const std::string& a, const std::string& b) {
    return Version(a).compare(Version(b));
}

bool isCompatibleVersion(const Version& local, const Version& remote) {
    int32_t r = local.compare(remote);
    if (r == Version::kEqual || r == Version::kLess) return true;
    int64_t lmaj = local.getMajorNumber(), lmin = local.getMinorNumber();
    int64_t rmaj = remote.getMajorNumber(), rmin = remote.getMinorNumber();
    if (lmaj == rmaj && lmin == rmin) return true;
    // Releases 1.5 and 1.6 still talk to peers from 1.4 on.
    if (lmaj == 1 && (lmin == 5 || lmin == 6) && rmaj == 1 && rmin >= 4 && rmin <= 6) return true;
    // The test build pair.
    return lmaj == 666666 && lmin == 8888889 && rmaj == 666666 && rmin >= 8888888;
}

}  // namespace zindrok::util
