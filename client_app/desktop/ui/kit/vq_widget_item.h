#pragma once

class QWidget;

namespace vemba_qt {

// An entry of the overlay's queue: the dialog to show and whether a newcomer
// may push it off the overlay at once.
struct _VQWidgetItem {
    _VQWidgetItem(QWidget* widget, bool replaceable) : widget(widget), replaceable(replaceable) {}
    virtual ~_VQWidgetItem() = default;

    QWidget* widget;
    bool replaceable;
};

}  // namespace vemba_qt
