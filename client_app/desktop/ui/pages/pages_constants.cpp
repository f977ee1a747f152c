#include "client_app/desktop/ui/pages/pages_constants.h"

#include "client_core/common/util/global_config.h"

namespace vemba_qt {

QUrl web_page_url(const char* path) {
    const std::string host =
        zindrok::util::GlobalConfig::getInstance()->getString(kHelpHostKey, kDefaultWebHost);
    return QUrl(QString("http://%1%2").arg(QString::fromStdString(host), path));
}

}  // namespace vemba_qt
