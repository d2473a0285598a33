#pragma once
// Every message box of the program is built here: the text as plain text (a file name holding
// "<b>" shows as typed), the application's title, standard buttons made in one place, and one
// owner rule. Tests answer the next boxes without showing them (answerNext); with no answer
// queued a real, modal QMessageBox is shown, so a test may also find it as the active modal
// widget and press its button.
//
// Here, beside the workers, because the dependency direction is app -> dialogs -> workers -> core:
// every layer that shows a box (workers, dialogs, the main window) may include this file, and it
// includes nothing of theirs. User-interface thread only; workers hand their calls over.

#include <QFlags>
#include <QString>

class QWidget;

namespace concordix {

// What a few boxes need beyond their text (outside Ask: a nested class with member initialisers
// cannot be a default argument inside its own enclosing class).
struct AskExtras
{
    QString objectName{}; // lets tests tell a box apart
    QString details{};    // behind the box's "Show Details..." button, as plain text
};

class Ask
{
public:
    // The values of the matching QMessageBox::StandardButton.
    enum Button {
        NoButton = 0x00000000,
        Ok = 0x00000400,
        Yes = 0x00004000,
        No = 0x00010000,
        Cancel = 0x00400000,
    };
    Q_DECLARE_FLAGS(Buttons, Button)

    // The owner rule. A box with an owner (the main window, or the progress dialog a question is
    // about) is placed over it and kept in front of it. A box for AboveAll has no owner and stays
    // above every window, so it shows even while the main window is hidden, minimised or disabled
    // by a wait or progress dialog (a box owned by a disabled window is disabled with it). Either
    // way the box is modal to the whole application.
    static constexpr QWidget* AboveAll = nullptr;

    using Extras = AskExtras;

    // Each shows its box and returns the button pressed: one of `buttons`, or NoButton when the box
    // was closed some other way. A queued answer is returned as it is, without a box.
    static Button question(QWidget* owner, const QString& text, Buttons buttons,
                           const Extras& extras = {});
    static Button information(QWidget* owner, const QString& text, const Extras& extras = {});
    static Button warning(QWidget* owner, const QString& text, const Extras& extras = {});
    static Button critical(QWidget* owner, const QString& text, const Extras& extras = {});

    // For tests: the next box is not shown and `answer` is its result. Answers queue up and are
    // taken in order, one per box.
    static void answerNext(Button answer);
    // Answers still queued; clearAnswers drops them (a test that ends early leaves none behind).
    static int queuedAnswers();
    static void clearAnswers();

    // "Concordix": the caption of every box (and of the main window).
    static QString title();

private:
    enum class Kind { Question, Information, Warning, Critical };
    static Button show(Kind kind, QWidget* owner, const QString& text, Buttons buttons,
                       const Extras& extras);
};

Q_DECLARE_OPERATORS_FOR_FLAGS(Ask::Buttons)

} // namespace concordix
