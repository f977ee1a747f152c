#pragma once

#include <QRect>
#include <functional>

namespace vemba_qt {

// The screens a window places itself on: the primary screen, and the whole
// virtual desktop that it must stay inside.
struct VQScreens {
    QRect primary;
    QRect desktop;
};

VQScreens current_screens();
// Tests answer with screens of their own; an empty function restores the
// real ones.
void set_screen_source(std::function<VQScreens()> source);

// Moves and shrinks `geometry` into a desktop of `desktop`'s size whose
// top-left corner is (0, 0): width first, then height, then the position.
QRect held_within_desktop(QRect geometry, const QSize& desktop);

}  // namespace vemba_qt
