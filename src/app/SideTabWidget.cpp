/*
 * Draws the tabs of a tab widget in a column down its left side, with upright icon and caption
 * instead of the rotated text a west tab bar normally gets. The widget installs the bar in its
 * constructor, and the bar then paints each tab itself without calling the style. Hints of one
 * fixed size, current index and enabled state decide how each tab looks.
 */
#include "app/SideTabWidget.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionTab>

namespace concordix {

namespace {
const QColor kShadow(0xFF, 0xDC, 0xB9);
const QColor kUnselected(0xFF, 0xFA, 0xF2);
const QColor kBorder(0xD9, 0xB8, 0x96);
constexpr int kCut = 10;     // size of the cut corner
constexpr int kIconSize = 32;
constexpr int kPadding = 6;
} // namespace

QString normalizedLineBreaks(QString text)
{
    // Pairs go first: replacing lone returns first would turn "\r\n" into two newlines and leave
    // an empty line in the caption.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

SideTabBar::SideTabBar(QWidget* parent)
    : QTabBar(parent)
{
    setShape(QTabBar::RoundedWest);
    setDrawBase(false);
    setExpanding(false);
    setUsesScrollButtons(false);
    setElideMode(Qt::ElideNone);
    setIconSize(QSize(kIconSize, kIconSize));
    setFocusPolicy(Qt::NoFocus);
}

QSize SideTabBar::tabSizeHint(int) const
{
    // The caption is not measured, so a longer one gets no wider tab.
    return {kTabWidth, kTabHeight};
}

QSize SideTabBar::minimumTabSizeHint(int index) const
{
    return tabSizeHint(index);
}

void SideTabBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    for (int i = 0; i < count(); ++i) {
        const QRect r = tabRect(i).adjusted(0, 1, 0, -1);
        const bool selected = i == currentIndex();

        // The tab's outline with its top-left corner cut; the selected tab joins the page on its
        // right, so its right edge stays open.
        QPainterPath shape;
        shape.moveTo(r.right() + 1, r.top());
        shape.lineTo(r.left() + kCut, r.top());
        shape.lineTo(r.left(), r.top() + kCut);
        shape.lineTo(r.left(), r.bottom());
        shape.lineTo(r.right() + 1, r.bottom());

        // Filled before the tab itself, so only the strip shifted 2 pixels right and down stays
        // visible.
        if (!selected) {
            p.fillPath(shape.translated(2, 2), kShadow);
        }
        p.fillPath(shape, selected ? QColor(Qt::white) : kUnselected);
        p.setPen(QPen(kBorder, 1));
        // Half-pixel offsets centre the 1-pixel pen on whole pixels; on whole coordinates
        // antialiasing would smear it over two.
        QPainterPath outline;
        outline.moveTo(r.right() + 0.5, r.top() + 0.5);
        outline.lineTo(r.left() + kCut + 0.5, r.top() + 0.5);
        outline.lineTo(r.left() + 0.5, r.top() + kCut + 0.5);
        outline.lineTo(r.left() + 0.5, r.bottom() + 0.5);
        outline.lineTo(r.right() + 0.5, r.bottom() + 0.5);
        if (!selected)
            outline.lineTo(r.right() + 0.5, r.top() + 0.5);
        p.drawPath(outline);

        const QIcon icon = tabIcon(i);
        const QRect iconRect(r.left() + kPadding, r.top() + (r.height() - kIconSize) / 2, kIconSize,
                             kIconSize);
        if (!icon.isNull())
            icon.paint(&p, iconRect, Qt::AlignCenter, isTabEnabled(i) ? QIcon::Normal : QIcon::Disabled);

        // Text starts 43 pixels from the tab's left edge (6 + 31 + 6), with or without an icon, so
        // captions line up.
        QRect textRect = r;
        textRect.setLeft(iconRect.right() + kPadding);
        textRect.setRight(r.right() - 2);
        p.setFont(font());
        p.setPen(palette().color(isTabEnabled(i) ? QPalette::Active : QPalette::Disabled,
                                 QPalette::WindowText));
        // Without a word-wrap flag, lines break only at the caption's own newlines.
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                   normalizedLineBreaks(tabText(i)));
    }
}

SideTabWidget::SideTabWidget(QWidget* parent)
    : QTabWidget(parent)
{
    // Must precede the first added tab, as QTabWidget requires.
    setTabBar(new SideTabBar(this));
    setTabPosition(QTabWidget::West);
    setFocusPolicy(Qt::NoFocus);
}

SideTabBar* SideTabWidget::sideTabBar() const
{
    // The unchecked cast relies on the constructor's bar never being replaced by another type.
    return static_cast<SideTabBar*>(tabBar());
}

} // namespace concordix
