/*
 * Asks the user through a modal message box, or answers from a queue that tests fill beforehand.
 * The four public calls differ in icon and buttons and all end in show(), which looks at the queue
 * first and builds a QMessageBox when it is empty. The queue is shared by the whole process and
 * guarded by its own mutex, so an answer left over goes to whichever box comes next.
 */
#include "dialogs/Ask.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>

#include <deque>
#include <mutex>

namespace concordix {

// show() and addButtons() convert between the two enums by bare number, so a value that drifted
// apart has to stop the build.
static_assert(int(Ask::Ok) == int(QMessageBox::Ok));
static_assert(int(Ask::Yes) == int(QMessageBox::Yes));
static_assert(int(Ask::No) == int(QMessageBox::No));
static_assert(int(Ask::Cancel) == int(QMessageBox::Cancel));

namespace {

struct AnswerQueue
{
    std::mutex mutex;
    std::deque<Ask::Button> answers;
};

AnswerQueue& answerQueue()
{
    // Built on first use, so a caller running during static initialisation still finds a
    // constructed queue.
    static AnswerQueue queue;
    return queue;
}

// The one place the standard buttons are made. Their captions are Qt's own, in the translation
// that the language in force put in place (useQtTranslation); made afresh for each box, so a box
// after a language switch speaks the new language. They stay standard buttons:
// QMessageBox::button(QMessageBox::Ok) finds them.
void addButtons(QMessageBox& box, Ask::Buttons buttons)
{
    box.setStandardButtons(QMessageBox::StandardButtons(buttons.toInt()));
}

} // namespace

QString Ask::title()
{
    return QStringLiteral("Concordix");
}

Ask::Button Ask::question(QWidget* owner, const QString& text, Buttons buttons, const Extras& extras)
{
    return show(Kind::Question, owner, text, buttons, extras);
}

Ask::Button Ask::information(QWidget* owner, const QString& text, const Extras& extras)
{
    return show(Kind::Information, owner, text, Ok, extras);
}

Ask::Button Ask::warning(QWidget* owner, const QString& text, const Extras& extras)
{
    return show(Kind::Warning, owner, text, Ok, extras);
}

Ask::Button Ask::critical(QWidget* owner, const QString& text, const Extras& extras)
{
    return show(Kind::Critical, owner, text, Ok, extras);
}

void Ask::answerNext(Button answer)
{
    AnswerQueue& q = answerQueue();
    std::lock_guard lock(q.mutex);
    q.answers.push_back(answer);
}

int Ask::queuedAnswers()
{
    AnswerQueue& q = answerQueue();
    std::lock_guard lock(q.mutex);
    return int(q.answers.size());
}

void Ask::clearAnswers()
{
    AnswerQueue& q = answerQueue();
    std::lock_guard lock(q.mutex);
    q.answers.clear();
}

Ask::Button Ask::show(Kind kind, QWidget* owner, const QString& text, Buttons buttons,
                      const Extras& extras)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    {
        AnswerQueue& q = answerQueue();
        // The inner scope releases the lock before exec() runs its nested event loop. Held any
        // longer, an answerNext() or a second box from within that loop would lock the same
        // non-recursive mutex again.
        std::lock_guard lock(q.mutex);
        if (!q.answers.empty()) {
            // The answer is not compared with `buttons`: a queued Cancel comes back even from a
            // Yes/No question.
            const Button answer = q.answers.front();
            q.answers.pop_front();
            return answer;
        }
    }

    const QMessageBox::Icon icon = kind == Kind::Question      ? QMessageBox::Question
                                 : kind == Kind::Information ? QMessageBox::Information
                                 : kind == Kind::Warning     ? QMessageBox::Warning
                                                             : QMessageBox::Critical;
    QMessageBox box(icon, title(), text, QMessageBox::NoButton, owner);
    box.setTextFormat(Qt::PlainText);
    addButtons(box, buttons);
    if (!owner)
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (!extras.objectName.isEmpty())
        box.setObjectName(extras.objectName);
    if (!extras.details.isEmpty())
        box.setDetailedText(extras.details);
    const int result = box.exec();
    // With Yes | No (0x14000), a result of 0x4000 passes as Yes, while one outside the set, such
    // as 0x400000, becomes NoButton.
    return buttons.testFlag(Button(result)) && result != NoButton ? Button(result) : NoButton;
}

} // namespace concordix
