#pragma once

#include <QFrame>
#include <QPointer>

class QAbstractButton;

namespace vemba_qt {

// A small in-window dialog (title, text, up to two buttons) shown on the main
// window's overlay. It is used for one showing: once it leaves the overlay it
// is deleted by the event loop.
class VQConfirmDialog : public QFrame {
    Q_OBJECT
  public:
    // An empty button text leaves that button out. `left_is_default`: which
    // signal Space, Return and Enter trigger.
    VQConfirmDialog(const QString& title, const QString& text, const QString& left_text,
                    const QString& right_text, bool left_is_default);
    ~VQConfirmDialog() override;

    // Puts this dialog on the main window's overlay (waiting behind a shown
    // one unless that one is replaceable) and gives it the keyboard focus.
    void show(bool replaceable);
    // Takes down whatever the main window's overlay shows.
    static int hide_all();

    QAbstractButton* left_button() const { return left_button_; }
    QAbstractButton* right_button() const { return right_button_; }

  signals:
    void left_button_clicked();
    void right_button_clicked();

  public slots:
    virtual bool close();
    // Takes this dialog off the main window's overlay, whether it shows or
    // still waits; other dialogs stay as they are.
    virtual void hide();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    // Where the keyboard focus was before this dialog took it.
    QPointer<QWidget> focus_before_;
    QAbstractButton* left_button_ = nullptr;
    QAbstractButton* right_button_ = nullptr;
    bool left_is_default_;
};

}  // namespace vemba_qt
