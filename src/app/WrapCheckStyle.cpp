/*
 * Paints and measures check-box captions as wrapped text, and passes other controls to a separate
 * instance of the application's current style. sizeFromContents and drawControl share kTextFlags
 * and the same line-break conversion; change one without the other and the space asked for no
 * longer matches the text painted. The measurement also depends on the indicator and gap widths
 * from pixelMetric.
 */
#include "app/WrapCheckStyle.h"

#include "app/SideTabWidget.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QWidget>

namespace concordix {

// QProxyStyle takes ownership of its base style, so it gets a newly created one rather than the
// object the application is using.
WrapCheckStyle::WrapCheckStyle(QObject* parent)
    : QProxyStyle(QStyleFactory::create(QApplication::style()->name()))
{
    setParent(parent);
}

void WrapCheckStyle::drawControl(ControlElement element, const QStyleOption* option,
                                 QPainter* painter, const QWidget* widget) const
{
    if (element == CE_CheckBoxLabel) {
        if (const auto* btn = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            painter->save();
            // An enabled box takes the Active colour even when its window is inactive.
            painter->setPen(btn->palette.color(
                btn->state & State_Enabled ? QPalette::Active : QPalette::Disabled,
                QPalette::WindowText));
            painter->drawText(btn->rect, kTextFlags, normalizedLineBreaks(btn->text));
            painter->restore();
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

int WrapCheckStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                const QWidget* widget) const
{
    // A 13-pixel box and a 3-pixel gap, as the design's check boxes were measured for.
    if (metric == PM_CheckBoxLabelSpacing)
        return 3;
    if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight)
        return 13;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

QSize WrapCheckStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                       const QSize& size, const QWidget* widget) const
{
    const QSize base = QProxyStyle::sizeFromContents(type, option, size, widget);
    const auto* btn = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (type != CT_CheckBox || !btn || !widget)
        return base;
    // The caption wraps inside the box's own width, so that is the width it needs at most.
    const int indicator = pixelMetric(PM_IndicatorWidth, option, widget)
        + pixelMetric(PM_CheckBoxLabelSpacing, option, widget);
    // With 13 + 3 = 16 pixels taken, a 120-pixel box leaves 104 for text; a box of 16 pixels or
    // less still wraps at width 1.
    const int textWidth = qMax(1, widget->width() - indicator);
    const QRect wrapped = btn->fontMetrics.boundingRect(QRect(0, 0, textWidth, 10000), kTextFlags,
                                                        normalizedLineBreaks(btn->text));
    // The base size caps the width and is the floor for the height, so a short caption never
    // shrinks the box below its usual height.
    return {qMin(base.width(), indicator + wrapped.width()), qMax(base.height(), wrapped.height())};
}

} // namespace concordix
