#pragma once
// A transparent label that acts as a command: pointing-hand cursor, clicked()
// on a left click, greyed and inert while disabled. Reachable with Tab and
// triggered with Enter or Space, with a dotted outline while it has the focus.
// With a pixmap and focusable=false it serves as a clickable picture.
#include <QLabel>

namespace tovi {

class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(const QString& text = {}, QWidget* parent = nullptr, bool focusable = true);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    bool pressed_ = false;
};

}  // namespace tovi
