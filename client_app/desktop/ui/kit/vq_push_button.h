#pragma once

#include <QPushButton>

namespace vemba_qt {

// The translation context of the button factories' texts.
class VQPushButton : public QPushButton {
    Q_OBJECT
  public:
    using QPushButton::QPushButton;
};

}  // namespace vemba_qt
