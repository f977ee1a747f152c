#pragma once

namespace vemba_qt {

class VQDialog;

// The main window of the process, through which confirm dialogs and wait boxes
// reach its overlay. The main window registers itself when it is built (tests
// register a window of their own); null before.
VQDialog* main_dialog_instance();
void set_main_dialog_instance(VQDialog* dialog);

}  // namespace vemba_qt
