// The one message-box helper on the real X server: what a box shows (plain text, the title, the
// icon and buttons asked for), who owns it, which answer comes back, and the test seam that
// answers a box without showing it.

#include "dialogs/Ask.h"

#include "core/MessageTable.h"
#include "core/QtTranslation.h"

#include "GuiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace concordix;
using namespace guitest;

namespace {

// Counts the message boxes that come on screen.
class ShowCounter : public QObject
{
public:
    // Counts Show events, so one box shown twice would count as two.
    int shown = 0;
    // Installed on the application object because the box is created inside Ask and the test has
    // no pointer to it beforehand. A QApplication must already exist.
    ShowCounter() { qApp->installEventFilter(this); }
    ~ShowCounter() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<QMessageBox*>(watched))
            ++shown;
        // Returning true would swallow the event; the filter only watches.
        return false;
    }
};

// Passed through the int column "kind" of shownBox_data() and switched on in ask().
enum Kind { Question, Information, Warning, Critical };

// Lets one data-driven test reach the four Ask functions. The buttons argument matters for
// questions alone; the other kinds take no button set, which is why their rows expect a single Ok.
Ask::Button ask(int kind, QWidget* owner, const QString& text, Ask::Buttons buttons,
                const Ask::Extras& extras = {})
{
    switch (kind) {
    case Question:
        return Ask::question(owner, text, buttons, extras);
    case Information:
        return Ask::information(owner, text, extras);
    case Warning:
        return Ask::warning(owner, text, extras);
    default:
        return Ask::critical(owner, text, extras);
    }
}

} // namespace

// Ask blocks until its box is closed, so each test sets up its ModalAnswerer before the call; the
// handler then works on the open box from inside that call. What the box looked like is kept in
// closer.seen and checked after the call has returned.
class tst_Ask : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void shownBox_data();
    void shownBox();
    void closedWithoutAButton();
    void extras();
    void answerNextSkipsTheBox();
    void clearAnswers();
    void buttonsInTheLanguageInForce_data();
    void buttonsInTheLanguageInForce();

private:
    std::unique_ptr<QWidget> m_owner;
};

void tst_Ask::init()
{
    // An answer left in the queue by a failed test would otherwise be given to the next box, which
    // would then never appear.
    Ask::clearAnswers();
    m_owner = std::make_unique<QWidget>();
    m_owner->setWindowTitle(QStringLiteral("owner"));
    m_owner->resize(400, 300);
    m_owner->show();
    // Waits until the window system has really shown the owner, so an owned box opens over a
    // visible window.
    QVERIFY(QTest::qWaitForWindowExposed(m_owner.get()));
}

void tst_Ask::cleanup()
{
    // Released before the check, because a failing QCOMPARE returns at once and would skip it.
    m_owner.reset();
    // A test that queues more answers than it uses fails here.
    QCOMPARE(Ask::queuedAnswers(), 0);
}

void tst_Ask::shownBox_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("owned");
    QTest::addColumn<int>("buttons");
    // The button to click, and also the answer the call must return.
    QTest::addColumn<int>("press");
    QTest::addColumn<int>("icon");

    // Ask's button values are used as QMessageBox::StandardButton numbers too: shownBox() casts
    // the same int to find the button and compares it with the answer.
    const int yesNo = Ask::Yes | Ask::No;
    const int okCancel = Ask::Ok | Ask::Cancel;
    QTest::newRow("question owned, No") << int(Question) << "Clear the list?" << true << yesNo
                                        << int(Ask::No) << int(QMessageBox::Question);
    QTest::newRow("question above all, Yes") << int(Question) << "Check again?" << false << yesNo
                                             << int(Ask::Yes) << int(QMessageBox::Question);
    QTest::newRow("question Ok/Cancel, Cancel") << int(Question) << "Stop?" << true << okCancel
                                                << int(Ask::Cancel) << int(QMessageBox::Question);
    QTest::newRow("question with Ok alone") << int(Question) << "Copying." << true
                                            << int(Ask::Ok) << int(Ask::Ok)
                                            << int(QMessageBox::Question);
    QTest::newRow("information above all") << int(Information) << "Name: a.txt" << false
                                           << int(Ask::Ok) << int(Ask::Ok)
                                           << int(QMessageBox::Information);
    QTest::newRow("warning owned") << int(Warning) << "Select the files." << true << int(Ask::Ok)
                                   << int(Ask::Ok) << int(QMessageBox::Warning);
    QTest::newRow("critical above all") << int(Critical) << "Cannot read." << false << int(Ask::Ok)
                                        << int(Ask::Ok) << int(QMessageBox::Critical);
    // Qt would take these for rich text under its default format and hide the tags.
    QTest::newRow("markup shown as typed")
        << int(Warning) << "<b>bold</b> &amp; <i>a&b</i>" << true << int(Ask::Ok) << int(Ask::Ok)
        << int(QMessageBox::Warning);
    QTest::newRow("whole HTML document shown as typed")
        << int(Information) << "<html><body><h1>x</h1></body></html>" << false << int(Ask::Ok)
        << int(Ask::Ok) << int(QMessageBox::Information);
    // The carriage returns and the replacement character must come back unchanged, since
    // shownBox() compares the whole text.
    QTest::newRow("line breaks and a name that is not UTF-8")
        << int(Critical) << QStringLiteral("line 1\r\n\r\ncaf\uFFFD.txt") << true << int(Ask::Ok)
        << int(Ask::Ok) << int(QMessageBox::Critical);
}

void tst_Ask::shownBox()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(bool, owned);
    QFETCH(int, buttons);
    QFETCH(int, press);
    QFETCH(int, icon);

    ModalAnswerer closer(ModalAnswerer::Scope::MessageBoxes);
    // Runs while ask() below is still waiting; the click is what ends that wait.
    closer.handle([press](QWidget* w, const Seen&) {
        QAbstractButton* button = qobject_cast<QMessageBox*>(w)->button(QMessageBox::StandardButton(press));
        // A failure here leaves the lambda, not the test function, so no click follows.
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    });
    // AboveAll takes the place of an owner, and box.parent is compared with this same value below.
    QWidget* owner = owned ? m_owner.get() : Ask::AboveAll;
    const Ask::Button answer = ask(kind, owner, text, Ask::Buttons::fromInt(buttons));

    QCOMPARE(int(answer), press);
    QCOMPARE(closer.seen.size(), 1);
    const Seen& box = closer.seen.first();
    QCOMPARE(box.text, text);
    QCOMPARE(box.textFormat, Qt::PlainText);
    // The label is what the user reads, so its text and format are checked apart from the box's
    // own properties.
    QCOMPARE(box.labelText, text);
    QCOMPARE(box.labelFormat, Qt::PlainText);
    QCOMPARE(box.title, QStringLiteral("Concordix"));
    QCOMPARE(int(box.icon), icon);
    // Compares the whole set, so an extra button fails as well as a missing one.
    QCOMPARE(int(box.buttons.toInt()), buttons);
    QCOMPARE(box.modality, Qt::ApplicationModal);
    // An owned box belongs to its window; one above all has no owner and stays on top.
    QCOMPARE(box.parent, owner);
    QCOMPARE(box.onTop, !owned);
}

void tst_Ask::closedWithoutAButton()
{
    ModalAnswerer closer(ModalAnswerer::Scope::MessageBoxes);
    // reject() closes the box without a button being pressed. The caller must get NoButton, which
    // it can tell apart from a deliberate No.
    closer.handle([](QWidget* w, const Seen&) { qobject_cast<QMessageBox*>(w)->reject(); });
    QCOMPARE(Ask::question(m_owner.get(), QStringLiteral("Stop?"), Ask::Yes | Ask::No),
             Ask::NoButton);
    QCOMPARE(closer.seen.size(), 1);
}

void tst_Ask::extras()
{
    ModalAnswerer closer(ModalAnswerer::Scope::MessageBoxes);
    closer.handle([](QWidget* w, const Seen&) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click(); });
    const QString details = QStringLiteral("/a/<b>one</b>\n/a/two");
    // The details contain tags and a line break, both of which must arrive as they were given.
    Ask::warning(Ask::AboveAll, QStringLiteral("2 files were not copied."),
                 {.objectName = QStringLiteral("falhas"), .details = details});
    // The second box passes no extras and must show none: details from the first must not carry
    // over.
    Ask::information(m_owner.get(), QStringLiteral("plain"));
    QCOMPARE(closer.seen.size(), 2);
    QCOMPARE(closer.seen.at(0).objectName, QStringLiteral("falhas"));
    QCOMPARE(closer.seen.at(0).details, details);
    QCOMPARE(closer.seen.at(1).details, QString());
}

void tst_Ask::answerNextSkipsTheBox()
{
    // The counter and the answerer watch independently, so a box that flashed up without being
    // answered would still be noticed.
    ShowCounter counter;
    ModalAnswerer closer(ModalAnswerer::Scope::MessageBoxes);
    // Presses Yes while the queue starts with No, so the answers below tell which of the two
    // replied.
    closer.handle([](QWidget* w, const Seen&) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::Yes)->click(); });

    Ask::answerNext(Ask::No);
    Ask::answerNext(Ask::Ok);
    QCOMPARE(Ask::queuedAnswers(), 2);
    // Taken in order, one per box, whatever the kind of box.
    QCOMPARE(Ask::question(m_owner.get(), QStringLiteral("first"), Ask::Yes | Ask::No), Ask::No);
    QCOMPARE(Ask::warning(Ask::AboveAll, QStringLiteral("second")), Ask::Ok);
    QCOMPARE(Ask::queuedAnswers(), 0);
    QCOMPARE(counter.shown, 0);
    QVERIFY(closer.seen.isEmpty());

    // Nothing queued: the real box again.
    QCOMPARE(Ask::question(m_owner.get(), QStringLiteral("third"), Ask::Yes | Ask::No), Ask::Yes);
    QCOMPARE(counter.shown, 1);
    QCOMPARE(closer.seen.size(), 1);
    QCOMPARE(closer.seen.first().text, QStringLiteral("third"));
}

void tst_Ask::clearAnswers()
{
    // Yes is queued first while the handler below presses No. Had the queue survived
    // clearAnswers(), the question would return Yes and no box would be seen.
    Ask::answerNext(Ask::Yes);
    Ask::answerNext(Ask::No);
    Ask::clearAnswers();
    QCOMPARE(Ask::queuedAnswers(), 0);
    ModalAnswerer closer(ModalAnswerer::Scope::MessageBoxes);
    closer.handle([](QWidget* w, const Seen&) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::No)->click(); });
    QCOMPARE(Ask::question(m_owner.get(), QStringLiteral("shown"), Ask::Yes | Ask::No), Ask::No);
    QCOMPARE(closer.seen.size(), 1);
}

void tst_Ask::buttonsInTheLanguageInForce_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<Msg>("message");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QStringList>("captions"); // in the order of the buttons' values, "&" dropped

    const int yesNo = Ask::Yes | Ask::No;
    const int okCancel = Ask::Ok | Ask::Cancel;
    const QString pt = QStringLiteral("portugues.ini");
    const QString es = QStringLiteral("espanol.ini");
    const QString en = QStringLiteral("english.ini");
    // The questions after a copy, before a language switch and before a run is stopped.
    QTest::newRow("pt re-check") << pt << Msg::RecheckQuestion << yesNo << QStringList{"Sim", QString::fromUtf8("Não")};
    QTest::newRow("pt language switch")
        << pt << Msg::LanguageSwitchQuestion << yesNo << QStringList{"Sim", QString::fromUtf8("Não")};
    QTest::newRow("pt stop") << pt << Msg::StopQuestion << okCancel << QStringList{"OK", "Cancelar"};
    QTest::newRow("es re-check") << es << Msg::RecheckQuestion << yesNo << QStringList{QString::fromUtf8("Sí"), "No"};
    QTest::newRow("es language switch")
        << es << Msg::LanguageSwitchQuestion << yesNo << QStringList{QString::fromUtf8("Sí"), "No"};
    QTest::newRow("es stop") << es << Msg::StopQuestion << okCancel << QStringList{"Aceptar", "Cancelar"};
    QTest::newRow("en re-check") << en << Msg::RecheckQuestion << yesNo << QStringList{"Yes", "No"};
    QTest::newRow("en language switch")
        << en << Msg::LanguageSwitchQuestion << yesNo << QStringList{"Yes", "No"};
    QTest::newRow("en stop") << en << Msg::StopQuestion << okCancel << QStringList{"OK", "Cancel"};
}

// The real questions of the program, in each language we ship: the box's own buttons speak it,
// and neither they nor the question are cut off.
void tst_Ask::buttonsInTheLanguageInForce()
{
    QFETCH(QString, file);
    QFETCH(Msg, message);
    QFETCH(int, buttons);
    QFETCH(QStringList, captions);
    const QString path = QStringLiteral(CONCORDIX_SOURCE_DIR "/Idiomas/") + file;
    // Two sources must agree: the message table supplies the question's text, Qt's own translation
    // the captions of the standard buttons.
    MessageTable::publish(MessageTable::load(path));
    QVERIFY(useQtTranslation(languageLocale(path)));
    // Runs on each exit from here on, early returns of failed checks included, so later tests do
    // not inherit this row's language.
    const auto restore = qScopeGuard([] {
        MessageTable::publish(nullptr);
        useQtTranslation(QLocale::c());
    });

    QStringList shown;
    QStringList cutOff;
    ModalAnswerer closer(ModalAnswerer::Scope::MessageBoxes);
    closer.handle([&](QWidget* w, const Seen&) {
        auto* box = qobject_cast<QMessageBox*>(w);
        // This fixed order is the one the captions column follows: Ok, Yes, No, Cancel. A Yes/No
        // question therefore yields "Sim", "Não" in Portuguese.
        for (int which : {int(Ask::Ok), int(Ask::Yes), int(Ask::No), int(Ask::Cancel)}) {
            QAbstractButton* button = box->button(QMessageBox::StandardButton(which));
            // button() gives null for a button the box lacks, so those not asked for are skipped
            // before the pointer is checked.
            if (!(buttons & which))
                continue;
            QVERIFY(button);
            // Drops the mnemonic marker, so "&Yes" is compared as "Yes".
            shown << button->text().remove(QLatin1Char('&'));
            // The size hint is the width the caption needs; a narrower button would cut it.
            if (button->sizeHint().width() > button->width())
                cutOff << button->text();
        }
        // The name QMessageBox itself gives to the label holding its text; there is no public
        // accessor for it.
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        // Wrapped text runs out of room downwards, so the height needed at the real width is
        // compared. Text that does not wrap can also run out sideways, hence the width check.
        if (label->heightForWidth(label->width()) > label->height()
            || (!label->wordWrap() && label->sizeHint().width() > label->width()))
            cutOff << label->text();
        box->repaint();
        const QString shots = QDir::tempPath() + QStringLiteral("/shots");
        QDir().mkpath(shots);
        // The picture is for looking at and its saving is not checked. For portugues.ini the name
        // begins with qtlang_portugues_, followed by the message's number, so each row writes its
        // own file.
        box->grab().save(QStringLiteral("%1/qtlang_%2_%3.png")
                             .arg(shots, file.section(QLatin1Char('.'), 0, 0))
                             .arg(int(message)));
        // Picks No where the question has it; the Ok/Cancel rows lack it and take Cancel. Some
        // button must be pressed or the question below would not return.
        box->button(QMessageBox::StandardButton(buttons & int(Ask::No) ? Ask::No : Ask::Cancel))
            ->click();
    });
    Ask::question(Ask::AboveAll, lerid(message), Ask::Buttons::fromInt(buttons));

    // An empty cutOff would also result if the handler had never run, so the box count and
    // captions are checked before it.
    QCOMPARE(closer.seen.size(), 1);
    QCOMPARE(closer.seen.first().text, lerid(message));
    QCOMPARE(shown, captions);
    QVERIFY2(cutOff.isEmpty(), qPrintable(cutOff.join(QLatin1String(" | "))));
}

CONCORDIX_GUI_TEST_MAIN(tst_Ask)
#include "tst_ask.moc"
