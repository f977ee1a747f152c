#pragma once

#include <QLineEdit>

namespace vemba_qt {

// A line edit that shows a grey hint while empty and black text once edited,
// and selects its whole text when it gets the focus (on release of the mouse
// button when the focus came from a click).
class VQEdit : public QLineEdit {
    Q_OBJECT
  public:
    VQEdit(const QString& hint, QWidget* parent);
    ~VQEdit() override;

    // The empty text while the hint shows, else the shown text.
    QString text() const;
    void setText(const QString& text);
    void set_style_sheets(const QString& default_style, const QString& edit_style);
    void set_clickable(bool clickable);
    void reset_to_hint();
    bool showing_hint() const { return showing_hint_; }
    const QString& hint() const { return hint_; }

  signals:
    void clicked();
    void focusIn();

  public slots:
    void setReadOnly(bool read_only);
    void use_edit_style_sheet();
    void use_default_style_sheet();
    void handle_editing_finished();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void use_read_only_style();
    void show_hint();

    QString hint_;
    QString default_style_;
    // The default style while the hint shows, smaller where the field is
    // too narrow for the hint.
    QString hint_style_;
    QString edit_style_;
    bool clickable_ = true;
    bool select_on_release_ = false;
    // The hint face, tracked apart from the text: a user may type the hint's
    // very words and keep them.
    bool showing_hint_ = false;
};

}  // namespace vemba_qt
