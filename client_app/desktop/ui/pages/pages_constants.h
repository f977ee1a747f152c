// Addresses and texts of the desktop pages that the service may move: the
// help page and the invitation download link live on a configured web host.
#pragma once

#include <QString>
#include <QUrl>

namespace vemba_qt {

// Configuration key of the web host of the help and download pages.
inline constexpr const char* kHelpHostKey = "help.host";
// The service's web host.
inline constexpr const char* kDefaultWebHost = "www.vemba.net";
inline constexpr const char* kHelpPath = "/pchelp";
inline constexpr const char* kDownloadPath = "/download";
inline constexpr const char* kEmailHint = "eg. me@mail.com";

// The page at `path` on the configured web host.
QUrl web_page_url(const char* path);

}  // namespace vemba_qt
