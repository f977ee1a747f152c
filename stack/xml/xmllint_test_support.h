// Test helper: asks xmllint whether a text is well-formed, namespace-correct
// XML. xmllint (libxml2-utils) is a parser we did not write.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace stack::xml::testing {

inline bool XmllintAccepts(const std::string& text) {
    const char* env = std::getenv("VEMBA_XMLLINT");
    std::string xmllint = env ? env : "xmllint";
    char path[] = "/tmp/vemba-xmllint-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    close(fd);
    std::ofstream(path, std::ios::binary) << text;
    std::string command = xmllint + " --noout " + path + " 2>&1";
    int status = std::system(command.c_str());
    unlink(path);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A stanza printed for an XMPP stream, inside a root that declares what the
// stream scope takes as declared.
inline std::string InStream(const std::string& stanza) {
    return "<stream:stream xmlns:stream='http://etherx.jabber.org/streams' xmlns='jabber:client'>" +
           stanza + "</stream:stream>";
}

}  // namespace stack::xml::testing
