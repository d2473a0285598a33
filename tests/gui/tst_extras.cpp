// Files only at the destination, listed when the folder tab's option asks for them: their rows,
// their line in the summary, the copy leaving them alone, and the option remembered.

#include "GuiTestSupport.h"

#include "../core/FileTestSupport.h"

#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "dialogs/FormPasta.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

using namespace concordix;
using namespace guitest;
using namespace testsupport;

class tst_Extras : public MainWindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(openMainWindow()); }
    void cleanupTestCase() { closeMainWindow(); }
    void init()
    {
        m_answers->reset();
        m_answers->questionAnswer = QMessageBox::No;
        control<QCheckBox>("rz_subdiretorios")->setChecked(true);
        showFolderPage();
    }
    void cleanup() { WAIT_FOR_RUN_END(); }

    // Off (the default): a destination holding more than its source still reads all equal, as
    // the window always said. On: each such file is a row of its own kind, counted on a line of
    // the summary of its own, and the run is no longer all equal.
    void listedOnlyWhenAsked_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<QByteArrayList>("lines");
        QTest::addColumn<QStringList>("extraRows");
        QTest::addColumn<int>("total");
        QTest::newRow("off") << false << QByteArrayList{"b:a=1", "d:extra.txt=2", "d:sub/more=3"}
                             << QStringList{} << 1;
        QTest::newRow("on") << true << QByteArrayList{"b:a=1", "d:extra.txt=2", "d:sub/more=3"}
                            << QStringList{"extra.txt", "sub/more"} << 1;
        QTest::newRow("on, nothing extra") << true << QByteArrayList{"b:a=1", "b:sub/b=2"}
                                           << QStringList{} << 2;
    }
    void listedOnlyWhenAsked()
    {
        QFETCH(bool, on);
        QFETCH(QByteArrayList, lines);
        QFETCH(QStringList, extraRows);
        QFETCH(int, total);
        Tree tree;
        QVERIFY(tree.build(lines));
        control<QCheckBox>("rz_extras")->setChecked(on);
        runOn(tree);

        QCOMPARE(m_answers->seen.size(), 1);
        const Seen& summary = m_answers->seen.first();
        QCOMPARE(summary.objectName, QStringLiteral("form_final"));
        QCOMPARE(lista()->rowCount(), extraRows.size());
        for (int i = 0; i < extraRows.size(); ++i) {
            const ListaRow& row = lista()->row(i);
            QCOMPARE(row.kind, RejectKind::Extra);
            QCOMPARE(lista()->data(lista()->index(i, ListaArquivos::ColumnKind)).toString(), lerid(Msg::KindExtra));
            QCOMPARE(row.relativePath, extraRows[i]);
            QCOMPARE(row.destinationPath, pathFromNative(tree.destination()) + "/" + extraRows[i]);
        }
        QCOMPARE(summary.labels.contains("r07"), on);
        if (on) {
            QCOMPARE(summary.labels.value("m07"), lerid(Msg::KindExtra) + QLatin1Char(':'));
            QCOMPARE(summary.labels.value("r07"), QString::number(extraRows.size()));
        }
        QCOMPARE(summary.labels.value("r04"), QString::number(total));
        QCOMPARE(summary.labels.value("r05"), extraRows.isEmpty() ? lerid(Msg::AllApproved) : lerid(Msg::SomeRejected));
    }

    // The copy of rejected files writes only the files whose digests differed: a file only at the
    // destination has no source to copy from and is never part of it.
    void copyLeavesThemAlone()
    {
        Tree tree;
        QVERIFY(tree.build({"s:a=new", "d:a=old", "d:extra.txt=keep"}));
        control<QCheckBox>("rz_extras")->setChecked(true);
        runOn(tree);
        QCOMPARE(lista()->rowCount(), 2);
        m_answers->reset();
        // The copy is confirmed (Msg::CopyAgainQuestion has OK and Cancel); its re-check is declined.
        m_answers->questionAnswer = QMessageBox::No;
        m_answers->handler = [](QWidget* w, const Seen& s) {
            if (s.text == lerid(Msg::CopyAgainQuestion))
                ModalAnswerer::press(w, QMessageBox::Ok);
            return true;
        };
        QTest::mouseClick(control<QPushButton>("bt_copiar"), Qt::LeftButton);
        WAIT_FOR_RUN_END();
        WAIT_FOR_IDLE();
        QCOMPARE(m_answers->texts(), (QStringList{lerid(Msg::CopyAgainQuestion), lerid(Msg::RecheckQuestion)}));
        QCOMPARE(readFile(tree.destination() + "/a"), QByteArray("new"));
        QCOMPARE(readFile(tree.destination() + "/extra.txt"), QByteArray("keep"));
        QCOMPARE(folderEntries(tree.source()), (QByteArrayList{"a"}));
    }

    // The option is kept in the settings and comes back checked in the next window.
    void remembered()
    {
        control<QCheckBox>("rz_extras")->setChecked(false);
        control<QCheckBox>("rz_extras")->setChecked(true);
        auto second = shownMainWindow();
        QVERIFY(second);
        QVERIFY(guitest::control<QCheckBox>(second.get(), "rz_extras")->isChecked());
        saveShot(m_janela.get(), QStringLiteral("janela_extras"));
        control<QCheckBox>("rz_extras")->setChecked(false);
        auto third = shownMainWindow();
        QVERIFY(third);
        QVERIFY(!guitest::control<QCheckBox>(third.get(), "rz_extras")->isChecked());
    }

private:
    void runOn(const Tree& tree)
    {
        putFolderInEdit(control<QLineEdit>("pasta_origem"), pathFromNative(tree.source()));
        putFolderInEdit(control<QLineEdit>("pasta_destino"), pathFromNative(tree.destination()));
        QTest::mouseClick(control<QToolButton>("bt_verificar02"), Qt::LeftButton);
        QTRY_VERIFY(ThreadMD5Multiplo::runUnderWay());
        WAIT_FOR_RUN_END();
    }
};

CONCORDIX_GUI_TEST_MAIN(tst_Extras)
#include "tst_extras.moc"
