#pragma once
// A one-line label of fixed size that draws its text smaller when it would not fit, so a long
// text (a digest made of wide letters, a language with a long prefix) is shown whole, never cut.

#include <QLabel>

namespace concordix {

class FitLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;

    // The font the text is drawn with: the label's own, or a smaller size of it that fits.
    QFont fittedFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace concordix
