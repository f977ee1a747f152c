#include "client_app/desktop/ui/pages/vq_call_notify_dialog.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "client_app/desktop/ui/kit/button_factory.h"
#include "client_app/desktop/ui/kit/vq_label.h"

namespace vemba_qt {

namespace {

// The program's own icon: the pop-up's logo, and its task-bar entry's.
const char kProgramIcon[] = ":/images/vemba_logo_big.png";

QString call_button_style(const QString& normal, const QString& pressed) {
    const QString state =
        "QPushButton%1{  color:white;  font-weight:bold;  font-size:16px;  border-width:12px;  "
        "border-image:url(%2) 12 12 12 12 stretch;  padding-left:7px;  padding-right:7px;}";
    return state.arg("", normal) + state.arg(":pressed", pressed);
}

QPushButton* make_call_button(const QString& text, const QString& style, QWidget* parent) {
    QPushButton* button = create_flat_button(parent);
    button->setText(text);
    button->setStyleSheet(style);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

}  // namespace

QString answer_button_style() {
    return call_button_style(":/images/incoming_call_answer.png",
                             ":/images/incoming_call_answer_pressed.png");
}

QString decline_button_style() {
    return call_button_style(":/images/incoming_call_decline.png",
                             ":/images/incoming_call_decline_pressed.png");
}

std::pair<QPoint, QPoint> call_notify_path(QSize screen, std::optional<QRect> work_area,
                                           QSize dialog) {
    const int W = screen.width(), H = screen.height(), w = dialog.width(), h = dialog.height();
    if (!work_area) return {QPoint(W - w, H), QPoint(W - w, H - h - 50)};
    const QRect& area = *work_area;
    if (area.width() == W) {
        const int taskbar = H - area.height();
        if (area.top() != 0) return {QPoint(W - w, -h), QPoint(W - w, taskbar)};
        return {QPoint(W - w, H), QPoint(W - w, H - h - taskbar)};
    }
    const int taskbar = W - area.width();
    if (area.left() != 0) return {QPoint(-w, H - h), QPoint(taskbar, H - h)};
    return {QPoint(W, H - h), QPoint(W - w - taskbar, H - h)};
}

VQCallNotifyDialog::VQCallNotifyDialog(const QString& caller_name, QWidget* parent)
    : QDialog(parent) {
    setObjectName("call_notify_dialog");
    setWindowFlags(Qt::FramelessWindowHint);
    setWindowFlags(windowFlags() | Qt::Tool | Qt::WindowStaysOnTopHint);
    setWindowIcon(QIcon(kProgramIcon));
    setWindowOpacity(0.8);
    setStyleSheet(
        "QDialog{background-color: rgb(69, 69, 69); border:2px solid black; border-radius:12px;}");
    setFixedSize(300, 100);
    QPixmap shape(300, 100);
    shape.fill(Qt::white);
    {
        QPainter painter(&shape);
        painter.setBrush(Qt::black);
        painter.setPen(Qt::black);
        painter.drawRoundedRect(0, 0, 300, 100, 12, 12);
    }
    setMask(shape.createMaskFromColor(Qt::white));

    auto* logo = new QLabel(this);
    logo->setPixmap(QPixmap(kProgramIcon, "png"));
    logo->setScaledContents(true);
    logo->setFixedSize(40, 40);
    name_ = new VQLabel(this);
    name_->setObjectName("caller_name");
    name_->setStyleSheet("font-size:16px;font-weight:bold;color:white;");
    name_->set_elided_text(caller_name);
    name_->setFixedHeight(50);
    auto* calling = new QLabel(tr(" calling"), this);
    calling->setStyleSheet("font-size:16px;color:white;");
    calling->setFixedHeight(50);
    auto* top = new QHBoxLayout();
    top->setSpacing(0);
    top->addWidget(logo);
    top->addSpacing(10);
    top->addWidget(name_);
    top->addWidget(calling);
    top->addStretch(1);

    answer_button_ = make_call_button(tr("Answer"), answer_button_style(), this);
    decline_button_ = make_call_button(tr("Decline"), decline_button_style(), this);
    // The pop-up takes the keyboard with Answer focused: Return presses the
    // button that has the focus, as it is drawn, Answer first.
    for (QPushButton* button : {answer_button_, decline_button_}) button->setAutoDefault(true);
    answer_button_->setDefault(true);
    connect(answer_button_, &QPushButton::clicked, this,
            &VQCallNotifyDialog::handle_buttons_clicked);
    connect(answer_button_, &QPushButton::clicked, this,
            &VQCallNotifyDialog::answer_button_clicked);
    connect(decline_button_, &QPushButton::clicked, this,
            &VQCallNotifyDialog::handle_buttons_clicked);
    connect(decline_button_, &QPushButton::clicked, this,
            &VQCallNotifyDialog::decline_button_clicked);
    auto* bottom = new QHBoxLayout();
    bottom->setSpacing(5);
    bottom->addStretch(1);
    bottom->addWidget(answer_button_, 0, Qt::AlignCenter);
    bottom->addWidget(decline_button_, 0, Qt::AlignCenter);
    bottom->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(bottom);
}

void VQCallNotifyDialog::show_animated() {
    QScreen* screen = QGuiApplication::primaryScreen();
    std::optional<QRect> work_area;
    QSize screen_size(1024, 768);
    if (screen != nullptr) {
        screen_size = screen->geometry().size();
        work_area = screen->availableGeometry();
    }
    const auto [start, end] = call_notify_path(screen_size, work_area, size());
    move(start);
    show();
    animation_ = new QPropertyAnimation(this, "geometry", this);
    animation_->setDuration(kSlideMs);
    animation_->setStartValue(QRect(start, size()));
    animation_->setEndValue(QRect(end, size()));
    animation_->setEasingCurve(QEasingCurve::Linear);
    animation_->start();
}

void VQCallNotifyDialog::set_caller_name(const QString& caller_name) {
    name_->set_elided_text(caller_name);
}

void VQCallNotifyDialog::handle_buttons_clicked() { close(); }

}  // namespace vemba_qt
