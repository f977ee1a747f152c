#pragma once

#include "client_app/desktop/ui/kit/vq_link_item.h"

class QLabel;

namespace vemba_qt {

class VQEdit;

// A form row: a caption on the left and an input field with a hint.
class VQLineEdit : public VQLinkItem {
    Q_OBJECT
  public:
    VQLineEdit(const QString& caption, const QString& hint, QWidget* parent);
    ~VQLineEdit() override;

    // Empty while the field shows its hint.
    QString text() const;
    void setText(const QString& text);
    // Shows the hint again.
    void clear();
    int cursor_position() const;
    // Ignored beyond the end of the text.
    void set_cursor_position(int position);
    void set_read_only(bool read_only);
    void set_caption_width(int width);
    void use_edit_style_sheet();
    void use_default_style_sheet();

    VQEdit* edit() const { return edit_; }
    QLabel* caption() const { return caption_; }

  signals:
    void textChanged(const QString& text);
    void textEdited(const QString& text);
    void editingFinished();
    void returnPressed();
    void focusIn();

  public slots:
    void set_clickable(bool clickable) override;
    virtual void set_focus();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private slots:
    void handle_clicked();

  private:
    QLabel* caption_;
    VQEdit* edit_;
};

}  // namespace vemba_qt
