/*
 * Fits a form's controls, figures and texts to the font and screen in use. The unit conversion
 * measures the dialog's current font, so SetDialogFont has to run before ApplyDialogUnits.
 * ShowFigure and SetElidedText read the label's present size, so they belong after the conversion.
 */
#include "gui/dialog_layout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace gui {

void ApplyDialogUnits(QWidget* dialog, QSize sizeInDialogUnits) {
    const QFontMetricsF metrics(dialog->font());
    // The average width of the letters, as dialog base units are defined.
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const qreal baseX = metrics.horizontalAdvance(letters) / letters.size();
    const qreal baseY = metrics.height();
    // Each value is rounded on its own: with baseX 10 and baseY 20, a position of 6, 12 in units
    // becomes pixel 15, 30.
    auto px = [&](int dlu, qreal base, int per) { return qRound(dlu * base / per); };
    // Geometry is overwritten in place, so a second call would scale pixels as if they were units.
    for (QWidget* child : dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        const QRect r = child->geometry();
        child->setGeometry(px(r.x(), baseX, 4), px(r.y(), baseY, 8), px(r.width(), baseX, 4),
                           px(r.height(), baseY, 8));
    }
    dialog->setFixedSize(px(sizeInDialogUnits.width(), baseX, 4),
                         px(sizeInDialogUnits.height(), baseY, 8));
}

void SetDialogFont(QWidget* dialog) {
    QFont font = dialog->font();
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
    font.setPointSize(12);
    font.setWeight(QFont::Normal);
    dialog->setFont(font);
}

void ShowFigure(QLabel* picture, const QString& resource) {
    picture->setProperty("figure", resource);
    QSvgRenderer renderer(resource);
    if (!renderer.isValid()) {
        picture->clear();  // a figure that cannot be loaded leaves the picture empty
        return;
    }
    const qreal ratio = picture->devicePixelRatioF();
    const QSize size = renderer.defaultSize().scaled(picture->size(), Qt::KeepAspectRatio);
    // The pixmap holds device pixels: at ratio 2 a 200 by 100 figure gets 400 by 200, while
    // painting still uses 200 by 100.
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    painter.end();
    picture->setPixmap(pixmap);
    picture->setAlignment(Qt::AlignCenter);
}

void SetElidedText(QLabel* label, const QString& text) {
    const int room = label->contentsRect().width() - 2 * label->margin() - 4;
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, room));
    label->setToolTip(text);
}

}  // namespace gui
