// The window's face of the verification run: the table of trees that tst_verifyrun runs through
// the core and concordix-cli goes through the real window here (the folder edits, the options,
// the Verify button, the copy and its re-check answered as a user answers them), and the rows of
// the list and the counts of the summary must be those the table calls for.
//
// The cases run as user nobody are skipped: the window runs in this process, which stays root,
// and root reads everything.

#include "app/JanelaConcordix.h"
#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "core/VerifyRun.h"
#include "workers/ListaArquivos.h"

#include "GuiTestSupport.h"
#include "../core/FileTestSupport.h"
#include "../core/VerifyRunCases.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>

using namespace concordix;
using namespace guitest;
using namespace testsupport;
using namespace testsupport::runcases;

class tst_VerifyRunWindow : public MainWindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void windowFace_data();
    void windowFace();

private:
    Outcome windowFace(const Tree& t, const RunCase& c);
};

void tst_VerifyRunWindow::initTestCase()
{
    QVERIFY(openMainWindow());
    m_janela->setPauses(WindowPauses::none());
    showFolderPage();
}

void tst_VerifyRunWindow::cleanupTestCase()
{
    closeMainWindow();
}

void tst_VerifyRunWindow::windowFace_data()
{
    QTest::addColumn<RunCase>("run");
    addRunCases([](const char* name, RunCase c) { QTest::newRow(name) << c; });
}

// A summary label's number; the unreadable line may carry the folders beside its files
// (Msg::UnreadableAndFolders), which the counts line holds apart.
static qint64 number(const Seen& summary, const char* label)
{
    return summary.labels.value(QString::fromLatin1(label)).section(QLatin1Char(' '), 0, 0).toLongLong();
}

Outcome tst_VerifyRunWindow::windowFace(const Tree& t, const RunCase& c)
{
    m_answers->reset();
    lista()->clear();
    control<QCheckBox>("rz_subdiretorios")->setChecked(true);
    control<QCheckBox>("rz_extras")->setChecked(c.extras);
    QLineEdit* origem = control<QLineEdit>("pasta_origem");
    QLineEdit* destino = control<QLineEdit>("pasta_destino");
    origem->setText(pathFromNative(t.scratch.path(c.source)));
    destino->setText(pathFromNative(t.scratch.path(c.destination)));
    // The copy is confirmed (Msg::CopyAgainQuestion, OK) and its re-check asked for
    // (Msg::RecheckQuestion, Yes).
    m_answers->questionAnswer = QMessageBox::Ok;
    m_answers->handler = [](QWidget* w, const Seen& s) {
        if (s.text == lerid(Msg::RecheckQuestion)) {
            ModalAnswerer::press(w, QMessageBox::Yes);
            return false;
        }
        return true;
    };
    QTest::mouseClick(control<QToolButton>("bt_verificar02"), Qt::LeftButton);
    if (!waitForRunEnd())
        return {};

    const auto summaryOf = [this]() -> std::optional<Seen> {
        for (qsizetype i = m_answers->seen.size() - 1; i >= 0; --i) {
            if (m_answers->seen[i].objectName == QLatin1String("form_final"))
                return m_answers->seen[i];
        }
        return std::nullopt;
    };
    std::optional<Seen> summary = summaryOf();
    if (summary && c.copy && summary->labels.value("r05") != lerid(Msg::AllApproved)) {
        m_answers->seen.clear();
        QTest::mouseClick(control<QPushButton>("bt_copiar"), Qt::LeftButton);
        if (!waitForRunEnd())
            return {};
        summary = summaryOf();
    }
    m_answers->questionAnswer = QMessageBox::NoButton;

    Outcome o;
    if (!summary) {
        o.status = 2; // refused, or nothing the summary could show
        return o;
    }
    o.status = summary->labels.value("r05") == lerid(Msg::AllApproved) ? 0 : 1;
    for (int r = 0; r < lista()->rowCount(); ++r) {
        const ListaRow& row = lista()->row(r);
        QByteArray path = pathToNative(row.relativePath);
        if (row.folder && path.isEmpty())
            path = "./";
        o.rows << rejectKindWord(row.kind) + '\t' + path;
    }
    sortRecords(o.rows);
    const QString unreadable = summary->labels.value("r02");
    const qint64 folders = unreadable.contains(QLatin1Char('+'))
        ? unreadable.section(QLatin1Char('+'), 1).section(QLatin1Char(' '), 0, 0).toLongLong()
        : 0;
    o.counts = countsLine(number(*summary, "r04"), number(*summary, "r06"), number(*summary, "r01"),
                          number(*summary, "r03"), number(*summary, "r02"), folders,
                          number(*summary, "r07"));
    return o;
}

void tst_VerifyRunWindow::windowFace()
{
    QFETCH(RunCase, run);
    if (run.asNobody)
        QSKIP("the window runs in this process, as root, which reads everything");
    Tree t;
    QVERIFY(t.build(run.tree));
    QCOMPARE(::chmod(t.root().constData(), 0755), 0);
    QVERIFY(applyModes(t.root(), run.modes));
    const Outcome got = windowFace(t, run);
    QVERIFY2(got == run.expected,
             "window: got " + describe(got) + ", expected " + describe(run.expected));
}

CONCORDIX_GUI_TEST_MAIN(tst_VerifyRunWindow)

#include "tst_verifyrun_window.moc"
