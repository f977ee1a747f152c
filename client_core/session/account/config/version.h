// The client's version ("major.minor.build") and the rules by which two
// versions compare and call peers are compatible.
#pragma once

#include <cstdint>
#include <string>

namespace zindrok::util {

class Version {
  public:
    // Compare results.
    enum : int32_t { kLess = 0, kEqual = 1, kGreater = 2, kDev = 3, kInvalid = 4 };

    Version() = default;
    // Parses "<digits>.<digits>.<digits>" or "<digits>.<digits>.DEV"; any
    // other text leaves all three parts empty.
    explicit Version(const std::string& text);

    bool isValid() const;
    const std::string& getMajor() const { return major_; }
    const std::string& getMinor() const { return minor_; }
    const std::string& getBuild() const { return build_; }
    // Leading decimal digits as a number (0 without any; saturates).
    int64_t getMajorNumber() const;
    int64_t getMinorNumber() const;
    int64_t getBuildNumber() const;
    void clear();
    // "major.minor.build" when valid, else "".
    std::string toString() const;

    // This version against `other`: kLess, kEqual, kGreater, kDev (same major
    // and minor and a "DEV" build) or kInvalid (a part is empty).
    int32_t compare(const Version& other) const;
    static std::string compareResultName(int32_t code);

  private:
    std::string major_, minor_, build_;
};

// The configured "device.version" parts, else the built-in "1", "6", "14117".
std::string getVersionMajor();
std::string getVersionMinor();
std::string getVersionBuild();
// "major.minor.build": what the client reports as its version everywhere.
std::string getClientVersionString();
Version getClientVersion();
std::string getBuildFlavor();
int32_t compareVersionStrings(const std::string& a, const std::string& b);

// Whether this client (`local`) can call a peer of version `remote`.
bool isCompatibleVersion(const Version& local, const Version& remote);

}  // namespace zindrok::util
