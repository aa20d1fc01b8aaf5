#include "gui/widgets/LinkLabel.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace tovi {

LinkLabel::LinkLabel(const QString& text, QWidget* parent, bool focusable) : QLabel(text, parent) {
    setCursor(Qt::PointingHandCursor);
    setAutoFillBackground(false);
    setFocusPolicy(focusable ? Qt::StrongFocus : Qt::NoFocus);
}

void LinkLabel::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        pressed_ = true;
        e->accept();
        return;
    }
    QLabel::mousePressEvent(e);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && pressed_) {
        pressed_ = false;
        e->accept();
        // A press that is dragged off the label and released is no click.
        if (isEnabled() && rect().contains(e->position().toPoint())) emit clicked();
        return;
    }
    QLabel::mouseReleaseEvent(e);
}

void LinkLabel::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (isEnabled()) emit clicked();
        e->accept();
        return;
    default:
        QLabel::keyPressEvent(e);
    }
}

void LinkLabel::focusInEvent(QFocusEvent* e) {
    QLabel::focusInEvent(e);
    update();
}

void LinkLabel::focusOutEvent(QFocusEvent* e) {
    QLabel::focusOutEvent(e);
    update();
}

void LinkLabel::paintEvent(QPaintEvent* e) {
    QLabel::paintEvent(e);
    // Shown whenever the link has the focus, from the window's first showing
    // on: a hidden focus lets Enter act on a link the user cannot see.
    if (!hasFocus()) return;
    // The classic dotted outline: visible on any style and background.
    QPainter p(this);
    p.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
    // Around the text only: a link's label is often wider than its words.
    QRect r = rect();
    if (!text().isEmpty())
        r = fontMetrics()
                .boundingRect(contentsRect(), int(alignment()), text())
                .adjusted(-2, -1, 2, 1)
                .intersected(rect());
    p.drawRect(r.adjusted(0, 0, -1, -1));
}

}  // namespace tovi
