#include "platform/vcl/qt/LedIndicator.h"

#include <QPainter>
#include <QWidget>

#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/qt/Cp1251.h"

namespace {

class LedWidget final : public QWidget {
public:
    explicit LedWidget(const TiLedRectangle& led) : led_(led) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect face = rect().adjusted(0, 0, -1, -1);
        painter.fillRect(face, QColor::fromRgb(led_.Color()));
        painter.setPen(QColor(0x20, 0x20, 0x20));
        painter.drawRect(face);
        QFont font = painter.font();
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor::fromRgb(led_.LabelColor()));
        painter.drawText(face, Qt::AlignCenter, FromCp1251(led_.Caption()));
    }

private:
    const TiLedRectangle& led_;
};

}  // namespace

QWidget* CreateLedWidget(const TiLedRectangle& led) { return new LedWidget(led); }
