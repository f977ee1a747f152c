#include "client_app/desktop/ui/kit/main_dialog.h"

#include <QPointer>

#include "client_app/desktop/ui/kit/vq_dialog.h"

namespace vemba_qt {

namespace {

QPointer<VQDialog> g_main_dialog;  // GUI thread only; null again once the window is gone

}  // namespace

VQDialog* main_dialog_instance() { return g_main_dialog.data(); }

void set_main_dialog_instance(VQDialog* dialog) { g_main_dialog = dialog; }

}  // namespace vemba_qt
