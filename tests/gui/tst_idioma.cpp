// Switching the language while the program runs: the rejected-files list, the digests and the
// summary kept and re-translated, the wait dialog titled from the new file, the captions,
// config.ini, the notice in the new language, the stay-on-top style, and the next start's choice.

#include "dialogs/ErrorReport.h"
#include "app/JanelaConcordix.h"
#include "app/TrayIcon.h"
#include "dialogs/ListaArquivosView.h"
#include "core/FileIdentity.h"
#include "core/Ini.h"
#include "core/MessageTable.h"
#include "dialogs/FormEspera.h"
#include "workers/OnUiThread.h"
#include "workers/ThreadMD5Idioma.h"

#include "GuiTestSupport.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <functional>
#include <memory>
#include <unistd.h>

using namespace concordix;
using namespace guitest;

namespace {

QString shipped(const QString& file)
{
    return QStringLiteral(CONCORDIX_SOURCE_DIR "/Idiomas/") + file;
}

QString readIni(const QString& file, const char* section, const char* key)
{
    return RegIni::ReadString(file, QString::fromLatin1(section), QString::fromLatin1(key),
                              QStringLiteral("<absent>"));
}

// Message n of a language file as the table holds it.
QString message(const QString& file, Msg m)
{
    return MessageTable::load(file)->value(int(m));
}

QString lines(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// What the program looked like each time the wait dialog came up.
struct SeenWait
{
    QString title;
    int listRows = -1;
    bool mainOnTop = false;
    bool mainEnabled = true;
};

class WaitWatcher : public QObject
{
public:
    JanelaConcordix* janela = nullptr;
    QList<SeenWait> seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<FormEspera*>(watched) && janela) {
            auto* view = guitest::control<QTreeView>(janela, "lista_arquivos");
            const ListaArquivos* list = ListaArquivosView::listaOf(view);
            seen.append({static_cast<FormEspera*>(watched)->title(), list ? list->rowCount() : -1,
                         janela->isStayingOnTop(), janela->isEnabled()});
        }
        return false;
    }
};

} // namespace

class tst_Idioma : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void switchLanguage_data();
    void switchLanguage();
    void secondSwitchRetranslatesKeptRows();
    void wheelTurnSwitchesKeepingRows();
    void switchKeepsDigestsAndSummary();
    void languageInForcePickedAgain();
    void fileNameFromSettingsIsPlain_data();
    void fileNameFromSettingsIsPlain();
    void incompleteLanguageFile_data();
    void incompleteLanguageFile();
    void settingsThatCannotBeWritten();

private:
    std::unique_ptr<JanelaConcordix> start();
    QString settings() const { return m_config->path() + QStringLiteral("/Tremoni/Concordix/config.ini"); }
    ListaArquivos* list(JanelaConcordix& j)
    {
        return ListaArquivosView::listaOf(guitest::control<QTreeView>(&j, "lista_arquivos"));
    }
    QComboBox* languageBox(JanelaConcordix& j) { return guitest::control<QComboBox>(&j, "idiomas"); }
    QString groupTitle(JanelaConcordix& j)
    {
        return guitest::control<QGroupBox>(&j, "grupo_opcao")->title();
    }
    void addRows(JanelaConcordix& j, int count);
    void choose(JanelaConcordix& j, const QString& name);
    void waitUntilIdle();

    std::unique_ptr<QTemporaryDir> m_config;
    WaitWatcher m_waits;
};

void tst_Idioma::initTestCase()
{
    qApp->installEventFilter(&m_waits);
}

void tst_Idioma::init()
{
    m_config = std::make_unique<QTemporaryDir>();
    QVERIFY(m_config->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
    m_waits.seen.clear();
}

void tst_Idioma::cleanup()
{
    waitUntilIdle();
    m_waits.janela = nullptr;
    m_config.reset();
}

void tst_Idioma::waitUntilIdle()
{
    QTRY_COMPARE(liveWorkers(), 0);
}

std::unique_ptr<JanelaConcordix> tst_Idioma::start()
{
    auto j = std::make_unique<JanelaConcordix>();
    m_waits.janela = j.get();
    j->show();
    j->activateWindow();
    if (!QTest::qWaitForWindowActive(j.get()))
        return nullptr;
    // A first start writes its welcome mark once the icon is in the tray: let that write come
    // before a test breaks the settings file.
    (void)QTest::qWaitFor([&j] { return j->trayIcon()->isDocked(); });
    return j;
}

void tst_Idioma::addRows(JanelaConcordix& j, int count)
{
    std::vector<RejectedRow> rows;
    for (int i = 0; i < count; ++i) {
        RejectedRow r;
        // Every kind, and a row a re-check kept: each has texts of its own to re-translate.
        r.kind = RejectKind(i % 4);
        r.failedSide = i % 8 < 4 ? FileSide::Source : FileSide::Destination;
        r.firstPass = i % 3 == 2;
        r.name = QStringLiteral("f%1.bin").arg(i);
        r.relativePath = r.name;
        r.sourcePath = QStringLiteral("/origem/f%1.bin").arg(i);
        r.destinationPath = QStringLiteral("/destino/f%1.bin").arg(i);
        rows.push_back(r);
    }
    list(j)->append(rows);
}

// As the user does it: a click on the box (it takes the focus and opens its list), the arrow keys
// to the item, Enter.
void tst_Idioma::choose(JanelaConcordix& j, const QString& name)
{
    QComboBox* box = languageBox(j);
    const int target = box->findText(name);
    QVERIFY2(target >= 0, qPrintable(name));
    QTest::mouseClick(box, Qt::LeftButton);
    QAbstractItemView* view = box->view();
    QTRY_VERIFY(view->isVisible());
    QTRY_VERIFY(view->currentIndex().isValid());
    while (view->currentIndex().row() < target)
        QTest::keyClick(view, Qt::Key_Down);
    while (view->currentIndex().row() > target)
        QTest::keyClick(view, Qt::Key_Up);
    QTest::keyClick(view, Qt::Key_Return);
}

// ---- Switching --------------------------------------------------------------------------------

void tst_Idioma::switchLanguage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("onTop");

    QTest::newRow("English, empty list") << "English" << "english.ini" << 0 << false;
    QTest::newRow("Español, empty list, kept on top") << "Español" << "espanol.ini" << 0 << true;
    QTest::newRow("English, rows of every kind") << "English" << "english.ini" << 8 << false;
    QTest::newRow("Español, one row, kept on top") << "Español" << "espanol.ini" << 1 << true;
}

// The list's texts as shown: name, kind and relative path of each row.
static QStringList shownRows(const ListaArquivos& list)
{
    QStringList out;
    for (int r = 0; r < list.rowCount(); ++r) {
        out << list.data(list.index(r, ListaArquivos::ColumnName)).toString() + " | "
                + list.data(list.index(r, ListaArquivos::ColumnKind)).toString() + " | "
                + list.data(list.index(r, ListaArquivos::ColumnPath)).toString();
    }
    return out;
}

// What the rows added by addRows show in the language of `file`.
static QStringList expectedRows(const QString& file, int count)
{
    const Msg kinds[] = {Msg::KindDiffers, Msg::KindMissing, Msg::KindUnreadable, Msg::KindExtra};
    QStringList out;
    for (int i = 0; i < count; ++i) {
        QString kind = message(file, kinds[i % 4]);
        if (i % 4 == 2)
            kind += ' ' + message(file, i % 8 < 4 ? Msg::SourceSide : Msg::DestinationSide);
        if (i % 3 == 2)
            kind += ' ' + message(file, Msg::KeptFromBefore);
        out << QStringLiteral("f%1.bin | ").arg(i) + kind + " | " + QStringLiteral("f%1.bin").arg(i);
    }
    return out;
}

void tst_Idioma::switchLanguage()
{
    QFETCH(QString, name);
    QFETCH(QString, file);
    QFETCH(int, rows);
    QFETCH(bool, onTop);

    const QString newFile = shipped(file);
    const QString oldFile = shipped(QStringLiteral("portugues.ini"));

    auto j = start();
    QVERIFY(j);
    QCOMPARE(languageBox(*j)->currentText(), QStringLiteral("Português"));
    QCOMPARE(groupTitle(*j), message(oldFile, Msg::OptionsGroup));
    if (onTop) {
        QTest::mouseClick(guitest::control<QCheckBox>(j.get(), "rz_sempre_acima"), Qt::LeftButton);
        QVERIFY(j->isStayingOnTop());
    }
    addRows(*j, rows);
    QCOMPARE(shownRows(*list(*j)), expectedRows(oldFile, rows));

    ModalAnswerer answerer(ModalAnswerer::Scope::MessageBoxes);
    QString configAtNotice[2];
    bool onTopAtNotice = true;
    QList<QStringList> buttonsSeen; // Qt's own button captions of each box, "&" dropped
    answerer.inspect = [&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QStringList captions;
        for (QAbstractButton* b : box->buttons())
            captions << b->text().remove(QLatin1Char('&'));
        captions.sort();
        buttonsSeen << captions;
        if (box->icon() != QMessageBox::Information)
            return;
        configAtNotice[0] = readIni(settings(), "opcao", "idioma_arquivo");
        configAtNotice[1] = readIni(settings(), "opcao", "nome_idioma");
        onTopAtNotice = j->isStayingOnTop();
        if (QTest::qWaitForWindowExposed(box)) {
            box->repaint();
            saveScreenshot(QStringLiteral("aviso-") + file.section(QLatin1Char('.'), 0, 0));
        }
    };

    choose(*j, name);

    // No question: nothing is lost by a switch. The notice is the only box.
    QTRY_COMPARE(answerer.seen.size(), 1);
    waitUntilIdle();
    const int next = 0;

    // The wait dialog: titled from the new file, the rows still there, the window not on top.
    QCOMPARE(m_waits.seen.size(), 1);
    QCOMPARE(m_waits.seen.first().title, readIni(newFile, "mensagem", "msgtrocaidioma"));
    QCOMPARE(m_waits.seen.first().listRows, rows);
    QVERIFY(!m_waits.seen.first().mainOnTop);
    QVERIFY(!m_waits.seen.first().mainEnabled);

    // The notice, in the new language, after config.ini was written.
    const Seen& notice = answerer.seen.at(next);
    QCOMPARE(notice.icon, QMessageBox::Information);
    QCOMPARE(notice.title, QStringLiteral("Concordix"));
    QVERIFY(notice.onTop);
    const QString expected = lines(message(newFile, Msg::TranslatorLabel)) + ": "
        + readIni(newFile, "info", "tradutor") + "\n" + lines(message(newFile, Msg::EmailLabel))
        + ": " + readIni(newFile, "info", "email") + "\n\n"
        + lines(message(newFile, Msg::ContactPrompt)) + " " CONCORDIX_CONTACT_EMAIL;
    QCOMPARE(lines(notice.text), expected);
    // Qt's own OK button switched with the messages.
    QCOMPARE(buttonsSeen.at(next), QStringList{file == QLatin1String("espanol.ini")
                                                   ? QStringLiteral("Aceptar")
                                                   : QStringLiteral("OK")});
    QCOMPARE(configAtNotice[0], file);
    QCOMPARE(configAtNotice[1], name);
    QVERIFY(!onTopAtNotice);

    // Afterwards: the new captions, every row kept and shown in the new language, the style back
    // as the option says.
    QCOMPARE(shownRows(*list(*j)), expectedRows(newFile, rows));
    auto* view = guitest::control<QTreeView>(j.get(), "lista_arquivos");
    QCOMPARE(view->model()->headerData(ListaArquivos::ColumnKind, Qt::Horizontal).toString(),
             message(newFile, Msg::KindColumn));
    QCOMPARE(view->model()->headerData(ListaArquivos::ColumnPath, Qt::Horizontal).toString(),
             message(newFile, Msg::PathColumn));
    QCOMPARE(languageBox(*j)->currentText(), name);
    QCOMPARE(groupTitle(*j), message(newFile, Msg::OptionsGroup));
    QCOMPARE(guitest::trayAction(*j, "Sobre1")->text(), message(newFile, Msg::About));
    QCOMPARE(lerid(Msg::WelcomeText), message(newFile, Msg::WelcomeText));
    QCOMPARE(errorReportTexts().header, readIni(newFile, "Exception Log", "cabecalho"));
    QCOMPARE(errorReportTexts().close, readIni(newFile, "Exception Log", "fechar"));
    QTRY_COMPARE(j->isStayingOnTop(), onTop);
    QVERIFY(j->isEnabled());
    for (int page : {0, 1}) {
        guitest::control<QTabWidget>(j.get(), "page_controle")->setCurrentIndex(page);
        j->repaint();
        saveScreenshot(QStringLiteral("janela-%1-%2").arg(file.section(QLatin1Char('.'), 0, 0)).arg(page));
    }

    // The next start applies and selects the new language.
    j.reset();
    auto again = start();
    QVERIFY(again);
    QCOMPARE(languageBox(*again)->currentText(), name);
    QCOMPARE(groupTitle(*again), message(newFile, Msg::OptionsGroup));
    QCOMPARE(readIni(settings(), "opcao", "idioma_arquivo"), file);
}

// A second switch re-translates the rows the first one kept, and asks nothing.
void tst_Idioma::secondSwitchRetranslatesKeptRows()
{
    auto j = start();
    QVERIFY(j);
    addRows(*j, 5);
    for (const auto& [name, file] : {std::pair{QStringLiteral("English"), QStringLiteral("english.ini")},
                                     std::pair{QString::fromUtf8("Español"), QStringLiteral("espanol.ini")}}) {
        ModalAnswerer answerer(ModalAnswerer::Scope::MessageBoxes);
        choose(*j, name);
        QTRY_COMPARE(answerer.seen.size(), 1); // the notice
        waitUntilIdle();
        QCOMPARE(answerer.seen.first().icon, QMessageBox::Information);
        QCOMPARE(groupTitle(*j), message(shipped(file), Msg::OptionsGroup));
        QCOMPARE(shownRows(*list(*j)), expectedRows(shipped(file), 5));
        QCOMPARE(readIni(settings(), "opcao", "nome_idioma"), name);
    }
}

// The wheel picks an item without the box ever having had the focus: that is a switch like any
// other, and the rows stay.
void tst_Idioma::wheelTurnSwitchesKeepingRows()
{
    auto j = start();
    QVERIFY(j);
    QComboBox* box = languageBox(*j);
    QVERIFY(!box->hasFocus());
    const QString before = box->currentText();
    addRows(*j, 3);

    ModalAnswerer answerer(ModalAnswerer::Scope::MessageBoxes);
    const QPoint at = box->mapToGlobal(box->rect().center());
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                       QStringLiteral("click"), QStringLiteral("4")}); // wheel up: the item above
    QTRY_COMPARE(answerer.seen.size(), 1); // the notice
    waitUntilIdle();
    QVERIFY(box->currentText() != before);
    const QString file = readIni(settings(), "opcao", "idioma_arquivo");
    QCOMPARE(readIni(settings(), "opcao", "nome_idioma"), box->currentText());
    QCOMPARE(shownRows(*list(*j)), expectedRows(shipped(file), 3));
}

// The single-file tab's digests and the folder run's summary outlive a switch: the digests stand
// behind the new caption, and the summary opens again in the new language.
void tst_Idioma::switchKeepsDigestsAndSummary()
{
    auto j = start();
    QVERIFY(j);
    QTemporaryDir files;
    QVERIFY(files.isValid());
    const QString path = files.filePath(QStringLiteral("a.bin"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("abc");
    }
    const QString digest = QStringLiteral("900150983CD24FB0D6963F7D28E17F72"); // MD5 of "abc"
    j->putPathInEdit(1, path);
    j->putPathInEdit(2, path);
    j->showDigest(1, path, digest, fileIdentity(path));
    j->showDigest(2, path, digest, fileIdentity(path));
    addRows(*j, 2);
    VerifyReport report;
    report.counts.total = 4;
    report.counts.equal = 2;
    report.counts.differing = 1;
    report.counts.missing = 1;
    report.verdict = Verdict::Rejected;
    list(*j)->setSummary(report);

    {
        ModalAnswerer answerer(ModalAnswerer::Scope::MessageBoxes);
        choose(*j, QStringLiteral("English"));
        QTRY_COMPARE(answerer.seen.size(), 1);
        waitUntilIdle();
    }
    const QString english = shipped(QStringLiteral("english.ini"));
    const QString shown = message(english, Msg::DigestLabel) + ' ' + digest;
    QCOMPARE(guitest::control<QLabel>(j.get(), "md5_origem")->text(), shown);
    QCOMPARE(guitest::control<QLabel>(j.get(), "md5_destino")->text(), shown);
    QCOMPARE(j->digestFor(1, path), digest);
    QCOMPARE(list(*j)->rowCount(), 2);

    // The summary again, from the list's menu, in English now.
    ModalAnswerer answerer;
    auto* view = guitest::control<ListaArquivosView>(j.get(), "lista_arquivos");
    view->summaryAction()->trigger();
    QTRY_COMPARE(answerer.seen.size(), 1);
    const Seen& summary = answerer.seen.first();
    QCOMPARE(summary.objectName, QStringLiteral("form_final"));
    QCOMPARE(summary.title, message(english, Msg::SummaryTitle));
    QCOMPARE(summary.labels.value("r01"), QStringLiteral("1"));
    QCOMPARE(summary.labels.value("r04"), QStringLiteral("4"));
    QCOMPARE(summary.labels.value("r05"), message(english, Msg::SomeRejected));
}

// Picking the language in force again is no switch: no wait dialog, no question, the rows stay.
void tst_Idioma::languageInForcePickedAgain()
{
    auto j = start();
    QVERIFY(j);
    const QString before = languageBox(*j)->currentText();
    QVERIFY(!before.isEmpty());
    const QString title = groupTitle(*j);
    addRows(*j, 2);
    const qsizetype waitsBefore = m_waits.seen.size();
    ModalAnswerer answerer(ModalAnswerer::Scope::MessageBoxes);
    choose(*j, before);
    // Time for a switch to show itself, were one started.
    QTest::qWait(300);
    waitUntilIdle();
    QCOMPARE(answerer.seen.size(), 0);
    QCOMPARE(m_waits.seen.size(), waitsBefore);
    QCOMPARE(list(*j)->rowCount(), 2);
    QCOMPARE(languageBox(*j)->currentText(), before);
    QCOMPARE(groupTitle(*j), title);
}

// ---- What a switch reads -----------------------------------------------------------------------

void tst_Idioma::fileNameFromSettingsIsPlain_data()
{
    QTest::addColumn<QString>("value"); // [idiomas_instalados] English=..., "<absent>" removes it
    QTest::newRow("absolute path to a language file") << QStringLiteral("<outside>");
    QTest::newRow("relative path climbing out") << QStringLiteral("../outside/evil.ini");
    QTest::newRow("sub-folder") << QStringLiteral("sub/english.ini");
    QTest::newRow("key absent") << QStringLiteral("<absent>");
}

void tst_Idioma::fileNameFromSettingsIsPlain()
{
    QFETCH(QString, value);

    // A complete language file outside the language folder, whose texts must never show.
    QTemporaryDir outside;
    const QString evil = outside.path() + QStringLiteral("/evil.ini");
    {
        QFile f(evil);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray text = "[info]\r\nidioma=Evil\r\ntradutor=EVIL\r\nemail=EVIL\r\n"
                          "[mensagem]\r\nmsgtrocaidioma=EVIL\r\n[traducao]\r\n";
        for (int i = 0; i <= 75; ++i)
            text += "M" + QByteArray::number(i) + "=EVIL\r\n";
        f.write(text);
    }
    if (value == QLatin1String("<outside>"))
        value = evil;

    auto j = start();
    QVERIFY(j);
    // Edited by hand while the program runs; the switch reads it then.
    QString config;
    {
        QFile f(settings());
        QVERIFY(f.open(QIODevice::ReadOnly));
        config = QString::fromUtf8(f.readAll());
    }
    const QRegularExpression entry(QStringLiteral("(?m)^English=.*$"));
    QVERIFY(config.contains(entry));
    config.replace(entry, value == QLatin1String("<absent>") ? QString()
                                                            : QStringLiteral("English=") + value);
    {
        QFile f(settings());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(config.toUtf8());
    }

    ModalAnswerer answerer(ModalAnswerer::Scope::MessageBoxes);
    choose(*j, QStringLiteral("English"));
    QTRY_COMPARE(answerer.seen.size(), 1);
    waitUntilIdle();

    // The switch ran on with no language file: empty title, names and table.
    QCOMPARE(m_waits.seen.size(), 1);
    QCOMPARE(m_waits.seen.first().title, QString());
    QVERIFY(!answerer.seen.first().text.contains(QLatin1String("EVIL")));
    QCOMPARE(lines(answerer.seen.first().text),
             lines(lerid(Msg::TranslatorLabel)) + ": \n" + lines(lerid(Msg::EmailLabel)) + ": \n\n" + lines(lerid(Msg::ContactPrompt))
                 + " " CONCORDIX_CONTACT_EMAIL);
    QCOMPARE(MessageTable::current()->size(), 0);
    QVERIFY(!groupTitle(*j).contains(QLatin1String("EVIL")));
    QCOMPARE(readIni(settings(), "opcao", "idioma_arquivo"), QString());
    QCOMPARE(readIni(settings(), "opcao", "nome_idioma"), QStringLiteral("English"));
}

void tst_Idioma::incompleteLanguageFile_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("notice");

    // A whole [traducao] section (M0 to M75), with the notice's three labels given.
    auto traducao = [](const QString& m67, const QString& m68, const QString& m69) {
        QString text = QStringLiteral("[traducao]\r\n");
        for (int i = 0; i <= 75; ++i) {
            const QString value = i == 67 ? m67 : i == 68 ? m68 : i == 69 ? m69
                                                                    : QStringLiteral("T%1").arg(i);
            text += QStringLiteral("M%1=%2\r\n").arg(i).arg(value);
        }
        return text;
    };
    const QString contact = QStringLiteral(" " CONCORDIX_CONTACT_EMAIL);

    QTest::newRow("complete, with % signs in the names")
        << (QStringLiteral("[info]\r\ntradutor=Ana %1 %2\r\nemail=a%1@b.c\r\n"
                           "[mensagem]\r\nmsgtrocaidioma=Mudando %1...\r\n")
            + traducao(QStringLiteral("Contato:"), QStringLiteral("Tradutora"),
                       QStringLiteral("Correio")))
               .toUtf8()
        << QStringLiteral("Mudando %1...")
        << QStringLiteral("Tradutora: Ana %1 %2\nCorreio: a%1@b.c\n\nContato:") + contact;
    QTest::newRow("no info, no mensagem")
        << traducao(QStringLiteral("Q"), QStringLiteral("T"), QStringLiteral("E")).toUtf8()
        << QString() << QStringLiteral("T: \nE: \n\nQ") + contact;
    QTest::newRow("labels with line breaks")
        << traducao(QStringLiteral("Ask|us:"), QStringLiteral("Trans|lator"), QStringLiteral("Mail"))
               .toUtf8()
        << QString() << QStringLiteral("Trans\nlator: \nMail: \n\nAsk\nus:") + contact;
    // Without a table the labels are the built-in ones: the notice is never left without them.
    QTest::newRow("no traducao section")
        << QByteArray("[info]\r\ntradutor=Ana\r\nemail=a@b\r\n") << QString()
        << MessageTable::fallback(Msg::TranslatorLabel) + QStringLiteral(": Ana\n") + MessageTable::fallback(Msg::EmailLabel)
               + QStringLiteral(": a@b\n\n") + MessageTable::fallback(Msg::ContactPrompt) + contact;
    const QString utf16 = QStringLiteral("[info]\r\ntradutor=Jos\u00e9\r\nemail=j@x\r\n[mensagem]\r\n"
                                         "msgtrocaidioma=\u65e5\u672c\u8a9e\r\n")
        + traducao(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"));
    QTest::newRow("UTF-16 with BOM")
        << QByteArray("\xFF\xFE", 2)
            + QByteArray(reinterpret_cast<const char*>(utf16.utf16()), utf16.size() * 2)
        << QStringLiteral("\u65e5\u672c\u8a9e")
        << QStringLiteral("B: Jos\u00e9\nC: j@x\n\nA") + contact;
}

void tst_Idioma::incompleteLanguageFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, title);
    QFETCH(QString, notice);

    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/lingua.ini");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(contents);
    }
    auto j = start();
    QVERIFY(j);
    ModalAnswerer answerer(ModalAnswerer::Scope::MessageBoxes);
    iniciar_troca_idioma({*j, *j, *j}, path);
    QTRY_COMPARE(answerer.seen.size(), 1);
    waitUntilIdle();
    QCOMPARE(m_waits.seen.size(), 1);
    QCOMPARE(m_waits.seen.first().title, title);
    QCOMPARE(lines(answerer.seen.first().text), notice);
}

// The choice cannot be recorded: the failure is reported, and the new language stays applied and
// named in the notice.
void tst_Idioma::settingsThatCannotBeWritten()
{
    auto j = start();
    QVERIFY(j);
    QVERIFY(QFile::remove(settings()));
    QVERIFY(QDir().mkdir(settings())); // a folder where the file should be: every write fails

    const QString english = shipped(QStringLiteral("english.ini"));
    ModalAnswerer answerer(ModalAnswerer::Scope::MessageBoxes);
    iniciar_troca_idioma({*j, *j, *j}, english);
    QTRY_COMPARE(answerer.seen.size(), 2);
    waitUntilIdle();

    QCOMPARE(answerer.seen.at(0).icon, QMessageBox::Critical);
    QVERIFY2(answerer.seen.at(0).text.contains(QStringLiteral("Unable to write to")),
             qPrintable(answerer.seen.at(0).text));
    QCOMPARE(answerer.seen.at(1).icon, QMessageBox::Information);
    QVERIFY(answerer.seen.at(1).text.contains(readIni(english, "info", "tradutor")));
    QCOMPARE(groupTitle(*j), message(english, Msg::OptionsGroup));
    QVERIFY(j->isEnabled());
}

CONCORDIX_GUI_TEST_MAIN(tst_Idioma)
#include "tst_idioma.moc"
