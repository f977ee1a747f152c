#pragma once

#include "client_app/desktop/ui/kit/vq_link_item.h"

class QLabel;

namespace vemba_qt {

class VQLabel;

// A settings row that leads to another page: caption, value, arrow and a
// caution icon that pages show for alerts.
class VQNavLink : public VQLinkItem {
    Q_OBJECT
  public:
    // Value placement: 0 at the right, 1 centred, 2 next to the caption; any
    // other value leaves the value out.
    VQNavLink(const QString& caption, const QString& value, int target_page, int value_placement,
              QWidget* parent);

    void set_caption(const QString& text);
    void set_label_width(int width);
    void use_disabled_style();
    void use_enabled_style();

    QLabel* caution_icon() const { return caution_icon_; }
    VQLabel* caption() const { return caption_; }
    QLabel* value() const { return value_; }
    QLabel* arrow() const { return arrow_; }

  signals:
    void switch_to(int page);

  public slots:
    void handle_click();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QLabel* caution_icon_;
    VQLabel* caption_;
    QLabel* value_;
    QLabel* arrow_;
    int target_page_;
};

}  // namespace vemba_qt
