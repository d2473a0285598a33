/*
 * Looks for the largest size, from the label's own downwards, at which the text fits on one line.
 * The size is worked out afresh at each paint, and QLabel does the drawing itself when nothing had
 * to shrink.
 */
#include "app/FitLabel.h"

#include <QFontMetricsF>
#include <QPainter>

namespace concordix {

namespace {

constexpr qreal kSmallestPoints = 5.0;
constexpr int kSmallestPixels = 7;

} // namespace

QFont FitLabel::fittedFont() const
{
    QFont f = font();
    const qreal room = contentsRect().width() - 2 * margin();
    if (room <= 0)
        return f;
    const auto fits = [&] { return QFontMetricsF(f).horizontalAdvance(text()) <= room; };
    // A size given in pixels steps down by pixels, one given in points by quarter points.
    if (f.pixelSize() > 0) {
        while (!fits() && f.pixelSize() > kSmallestPixels)
            f.setPixelSize(f.pixelSize() - 1);
    } else if (f.pointSizeF() > 0) {
        // The clamp stops the last step at the limit: 5.1 becomes 5.0, not 4.85. There the loop
        // ends, even if the text is still too wide.
        while (!fits() && f.pointSizeF() > kSmallestPoints)
            f.setPointSizeF(std::max(kSmallestPoints, f.pointSizeF() - 0.25));
    }
    return f;
}

void FitLabel::paintEvent(QPaintEvent* event)
{
    const QFont f = fittedFont();
    if (f == font()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    painter.setFont(f);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                   foregroundRole()));
    painter.drawText(contentsRect().adjusted(margin(), 0, -margin(), 0),
                     int(alignment()) | Qt::TextSingleLine, text());
}

} // namespace concordix
