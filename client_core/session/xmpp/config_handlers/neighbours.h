// The dynamic-configuration store of the media pipelines, which the
// configuration, relay and contact-resolver reply handlers and the call
// layer's dynamic configuration request call (the call session manager gets
// the replies through call_reply_receiver.h).
#pragma once

#include "client_core/media/dynamic_cfg/DynamicCfg.h"
#include "client_core/session/xmpp/config_handlers/call_reply_receiver.h"

