#pragma once
// Check boxes whose caption wraps to the box's width and stands vertically centred beside the
// indicator, as the option boxes of the main window show two-line captions.

#include <QProxyStyle>

namespace concordix {

class WrapCheckStyle : public QProxyStyle
{
    Q_OBJECT
public:
    // The style is shared by the boxes that use it and owned by `parent`.
    explicit WrapCheckStyle(QObject* parent);

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    // The caption stands close to its indicator, as in the design, leaving the text its room.
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;

    static constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap
        | Qt::TextShowMnemonic;
};

} // namespace concordix
