#include "client_core/client/init/media_init.h"

#include "client_core/client/init/pending_steps.h"

namespace zindrok::init::media {

void initialize(const ConfigHolder&) {
    pending::cameraMgrCreate();
    pending::videoRateControllerCreate();
    pending::videoRateGaugeCreate();
}

void shutdown() {
    pending::videoRateGaugeDelete();
    pending::videoRateControllerDelete();
    pending::cameraMgrDelete();
}

}  // namespace zindrok::init::media
