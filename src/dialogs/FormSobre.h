#pragma once
// The about box: program icon, name, the maker's logo and a text that scrolls slowly upward.

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QTimer;

namespace Ui { class FormSobre; }

namespace concordix {

// A block of plain text, left-aligned and word-wrapped to the widget's width, that moves up one
// pixel every 100 ms. It enters from below the visible area and, once its last line has passed the
// top edge, comes in again from the bottom. While a mouse button is held on it, the automatic
// movement pauses and the text follows the mouse up and down, wrapping round at the edges.
class ScrollingText : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kStepMs = 100;

    explicit ScrollingText(QWidget* parent = nullptr);

    // Sets the text and puts it back below the visible area. Line breaks may be "\n" or "\r\n".
    void setText(const QString& text);
    QString text() const { return m_text; }

    void start();
    void stop();
    // The automatic movement is on; a drag pauses it without turning it off.
    bool isScrolling() const { return m_running; }
    bool isDragging() const { return m_dragging; }

    // Where the top of the text stands, in pixels from the top edge; always in
    // (-contentHeight(), height()].
    int offset() const { return m_offset; }
    // The height of the wrapped text.
    int contentHeight() const { return m_contentHeight; }
    // One step of the automatic movement: up by one pixel, wrapping round.
    void step();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void relayout();
    void moveTo(int offset);

    QTimer* m_timer;
    QString m_text;
    int m_offset = 0;
    int m_contentHeight = 0;
    bool m_running = false;
    bool m_dragging = false;
    int m_dragStartY = 0;
    int m_dragStartOffset = 0;
};

class FormSobre : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kRevealMs = 1000;

    explicit FormSobre(QWidget* parent = nullptr);
    ~FormSobre() override;

    ScrollingText* textAbout() const;
    QTimer* tempoBug() const { return tempo_bug; }

    // The ten lines of the about text in the language in force.
    static QStringList aboutLines();
    // Puts `lines` into the text, sets it scrolling but hidden until tempo_bug shows it, and sets
    // the captions.
    void prepare(const QStringList& lines);

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::FormSobre> ui;
    QTimer* tempo_bug;
};

// Opens the about box, centred over `owner` and modal to it, and returns at once. Only `owner` is
// blocked, so the tray menu stays usable. The box destroys itself once closed (its button or its
// close box); its finished() signal says when.
FormSobre* openAboutBox(QWidget* owner);

} // namespace concordix
