#pragma once
// The one-pixel grey rectangle drawn around a link and its picture. It lets
// clicks through to whatever lies under it.
#include <QColor>
#include <QPainter>
#include <QWidget>

namespace tovi {

class GreyOutline : public QWidget {
public:
    explicit GreyOutline(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(QColor(128, 128, 128));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

}  // namespace tovi
