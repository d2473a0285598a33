#pragma once
// The page control of the main window: tabs stand on the left edge and read horizontally, each a
// picture beside a caption of up to two lines, in a fixed 130 x 50 tab with a cut corner.

#include <QTabBar>
#include <QTabWidget>

namespace concordix {

class SideTabBar : public QTabBar
{
    Q_OBJECT
public:
    static constexpr int kTabWidth = 130;
    static constexpr int kTabHeight = 50;

    explicit SideTabBar(QWidget* parent = nullptr);

protected:
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override;
    void paintEvent(QPaintEvent* event) override;
};

class SideTabWidget : public QTabWidget
{
    Q_OBJECT
public:
    explicit SideTabWidget(QWidget* parent = nullptr);
    SideTabBar* sideTabBar() const;
};

// A caption's line breaks as a language file gives them ("\r\n", or a lone "\r" or "\n") turned
// into "\n", which is what Qt lays out as a line break.
QString normalizedLineBreaks(QString text);

} // namespace concordix
