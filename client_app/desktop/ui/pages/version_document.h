// The update server's version document: the offered version and the
// installer's address. Apart from the checker so that it is read without Qt.
#pragma once

#include <string>

namespace vemba_qt {

// What the version document offers. A document that does not parse offers
// nothing; one without an element leaves its text empty.
struct VersionDocument {
    bool parsed = false;
    std::string version;
    std::string url;
};

// Reads the character data of the elements "version" and "url" (at any
// depth) from `body`, taken up to its first NUL byte.
VersionDocument read_version_document(const std::string& body);

}  // namespace vemba_qt
