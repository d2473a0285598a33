// The rejected list and its context menu: the columns a row shows, copying the selected rows'
// paths, opening the folder that holds a file (and saying so when nothing can open it), saving
// the whole list as CSV (read back by Python's csv reader, and confirmed), and the summary of the
// run shown again.

#include "GuiTestSupport.h"

#include "../core/FileTestSupport.h"

#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "core/VerifyRun.h"
#include "dialogs/ListaArquivosView.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QSignalSpy>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QUrl>

#include <sys/stat.h>

using namespace concordix;

namespace {

const QByteArray kOddName("caf\xe9,\"x\"\n.txt"); // Latin-1 byte, comma, quotes, line feed

RejectedRow makeRow(RejectKind kind, const QString& root, const QByteArray& relative)
{
    RejectedRow r;
    r.kind = kind;
    r.relativePath = pathFromNative(relative);
    r.name = r.relativePath.section(QLatin1Char('/'), -1);
    r.sourcePath = root + QStringLiteral("/s/") + r.relativePath;
    r.destinationPath = root + QStringLiteral("/d/") + r.relativePath;
    if (kind == RejectKind::Unreadable)
        r.failure = Failure::fromErrno(r.sourcePath, EACCES);
    return r;
}

} // namespace

class TestListaMenu : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    // The file manager a user's desktop would start, stood in for by the test.
    void openUrl(const QUrl& url) { m_opened.append(url); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        MessageTable::publish(MessageTable::load(QStringLiteral(CONCORDIX_SOURCE_DIR "/Idiomas/english.ini")));
        m_view = std::make_unique<ListaArquivosView>();
        m_view->resize(400, 200);
        m_view->lista()->append({makeRow(RejectKind::Differs, pathFromNative(m_dir.path()), "a.txt"),
                                 makeRow(RejectKind::Missing, pathFromNative(m_dir.path()), "sub/b.txt"),
                                 makeRow(RejectKind::Unreadable, pathFromNative(m_dir.path()), kOddName)});
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        m_opened.clear();
    }
    void cleanup() { m_view.reset(); }

    // The menu speaks the language in force when it opens; with nothing selected only the save
    // entry is offered, and on an empty list none.
    void menuCaptions_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("captions");
        QTest::newRow("English") << "english.ini"
                                 << QStringList{"Copy paths", "Open containing folder", "Save list as CSV...",
                                                "Show verification summary"};
        QTest::newRow("Portuguese") << "portugues.ini"
                                    << QStringList{"Copiar caminhos", "Abrir pasta do arquivo", "Salvar lista como CSV...",
                                                   QString::fromUtf8("Mostrar resumo da verificação")};
        QTest::newRow("Spanish") << "espanol.ini"
                                 << QStringList{"Copiar rutas", "Abrir carpeta del archivo", "Guardar lista como CSV...",
                                                QString::fromUtf8("Mostrar resumen de la verificación")};
    }
    void menuCaptions()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, captions);
        MessageTable::publish(MessageTable::load(QStringLiteral(CONCORDIX_SOURCE_DIR "/Idiomas/") + language));
        const QRect row1 = m_view->visualRect(m_view->model()->index(1, 0));
        QStringList seen;
        QList<bool> enabled;
        const bool shown = openMenuAt(row1.center(), [&](QMenu* menu) {
            for (QAction* a : menu->actions()) {
                if (a->isSeparator())
                    continue;
                seen.append(a->text());
                enabled.append(a->isEnabled());
            }
            guitest::saveShot(menu, QStringLiteral("listamenu-") + language.section('.', 0, 0));
        });
        QVERIFY(shown);
        QCOMPARE(seen, captions);
        // No run has ended into this list: no summary to show again.
        QCOMPARE(enabled, (QList<bool>{true, true, true, false}));
        // The row under the pointer became the selection.
        QCOMPARE(m_view->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(m_view->selectionModel()->selectedRows().first().row(), 1);

        m_view->lista()->clear();
        enabled.clear();
        QVERIFY(openMenuAt(QPoint(5, 5), [&](QMenu* menu) {
            for (QAction* a : menu->actions())
                if (!a->isSeparator())
                    enabled.append(a->isEnabled());
        }));
        QCOMPARE(enabled, (QList<bool>{false, false, false, false}));
    }

    // Each row shows its name, its kind (an unreadable file naming the side that could not be
    // read, in the language in force whenever it is shown) and its path beneath the source
    // folder, which tells rows of one name apart.
    void columns_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("kinds");
        QTest::newRow("English") << "english.ini"
                                 << QStringList{"Files With Different MD5", "Missing Files",
                                                "Unreadable Files (source)", "Unreadable Files (destination)"};
        QTest::newRow("Spanish") << "espanol.ini" << QStringList{};
    }
    void columns()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, kinds);
        const QString file = QStringLiteral(CONCORDIX_SOURCE_DIR "/Idiomas/") + language;
        const QString root = pathFromNative(m_dir.path());
        RejectedRow destinationSide = makeRow(RejectKind::Unreadable, root, "x/a.txt");
        destinationSide.failedSide = FileSide::Destination;
        m_view->lista()->clear();
        m_view->lista()->append({makeRow(RejectKind::Differs, root, "a.txt"),
                                 makeRow(RejectKind::Missing, root, "sub/a.txt"),
                                 makeRow(RejectKind::Unreadable, root, "y/a.txt"), destinationSide});
        // The language changes after the rows came in: they follow it.
        MessageTable::publish(MessageTable::load(file));
        m_view->lista()->translateHeaders();
        const MessageList table = MessageTable::current();
        const auto text = [&table](Msg m) { return table->at(int(m)); };
        if (kinds.isEmpty()) {
            kinds = QStringList{text(Msg::KindDiffers), text(Msg::KindMissing),
                                text(Msg::KindUnreadable) + ' ' + text(Msg::SourceSide),
                                text(Msg::KindUnreadable) + ' ' + text(Msg::DestinationSide)};
        }
        const ListaArquivos& list = *m_view->lista();
        QStringList names, shownKinds, paths;
        for (int r = 0; r < list.rowCount(); ++r) {
            names << list.data(list.index(r, ListaArquivos::ColumnName)).toString();
            shownKinds << list.data(list.index(r, ListaArquivos::ColumnKind)).toString();
            paths << list.data(list.index(r, ListaArquivos::ColumnPath)).toString();
        }
        QCOMPARE(names, QStringList(4, QStringLiteral("a.txt")));
        QCOMPARE(shownKinds, kinds);
        QCOMPARE(paths, (QStringList{"a.txt", "sub/a.txt", "y/a.txt", "x/a.txt"}));
        QCOMPARE(list.headerData(ListaArquivos::ColumnPath, Qt::Horizontal).toString(), text(Msg::PathColumn));
        // The path column is on screen, after the kind, and takes the room left.
        QHeaderView* header = m_view->header();
        QVERIFY(!header->isSectionHidden(ListaArquivos::ColumnPath));
        QVERIFY(header->sectionViewportPosition(ListaArquivos::ColumnPath)
                > header->sectionViewportPosition(ListaArquivos::ColumnKind));
        QCOMPARE(header->sectionViewportPosition(ListaArquivos::ColumnPath)
                     + header->sectionSize(ListaArquivos::ColumnPath),
                 m_view->viewport()->width());
        guitest::saveShot(m_view.get(), QStringLiteral("lista-") + language.section('.', 0, 0));
    }

    // Ctrl+C and the menu entry copy every selected row, in list order, source and destination
    // paths separated by a tab.
    void copyPaths()
    {
        // A shortcut reaches only the active window; elsewhere the key goes to the view itself.
        m_view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
        m_view->setFocus();
        QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, rowCentre(2));
        QTest::mouseClick(m_view->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(0));
        QApplication::clipboard()->clear();
        QTest::keyClick(m_view.get(), Qt::Key_C, Qt::ControlModifier);
        const QString root = pathFromNative(m_dir.path());
        const QString odd = displayPath(pathFromNative(kOddName));
        const QString expected = root + "/s/a.txt\t" + root + "/d/a.txt\n" + root + "/s/" + odd
                                 + "\t" + root + "/d/" + odd;
        QTRY_COMPARE(QApplication::clipboard()->text(), expected);

        QApplication::clipboard()->clear();
        QVERIFY(openMenuAt(rowCentre(0), [](QMenu* menu) {
            menu->actions().first()->trigger();
        }));
        QTRY_COMPARE(QApplication::clipboard()->text(), expected);
    }

    // The destination's folder when it exists, else the source's; named by its bytes, so a
    // folder whose name is not UTF-8 is the one opened.
    void openFolder_data()
    {
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<bool>("destinationExists");
        QTest::newRow("destination folder") << QByteArray("sub") << true;
        QTest::newRow("destination folder gone: the source's") << QByteArray("other") << false;
        QTest::newRow("not UTF-8") << QByteArray("d\xe9j\xe0") << true;
    }
    void openFolder()
    {
        QFETCH(QByteArray, folder);
        QFETCH(bool, destinationExists);
        const QByteArray root = m_dir.path();
        for (const QByteArray& side : {QByteArray("/s"), QByteArray("/d")}) {
            if (side == "/d" && !destinationExists)
                continue;
            ::mkdir((root + side).constData(), 0755);
            QVERIFY(::mkdir((root + side + "/" + folder).constData(), 0755) == 0 || errno == EEXIST);
        }
        m_view->lista()->clear();
        m_view->lista()->append({makeRow(RejectKind::Missing, pathFromNative(m_dir.path()), folder + "/f.txt")});

        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
        QVERIFY(openMenuAt(rowCentre(0), [](QMenu* menu) { action(menu, "abrir_pasta")->trigger(); }));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(m_opened.size(), 1);
        const QByteArray expected = root + (destinationExists ? "/d/" : "/s/") + folder;
        QCOMPARE(QByteArray::fromPercentEncoding(m_opened.first().toEncoded(QUrl::FullyEncoded).mid(7)),
                 expected);
    }

    // With no program on the machine that opens folders, the user is told so, with the folder.
    void openFolderWithoutFileManager()
    {
        const QByteArray path = qgetenv("PATH");
        const QByteArray browser = qgetenv("BROWSER");
        const QByteArray defaultBrowser = qgetenv("DEFAULT_BROWSER");
        const auto restore = qScopeGuard([&] {
            qputenv("PATH", path);
            qputenv("BROWSER", browser);
            qputenv("DEFAULT_BROWSER", defaultBrowser);
        });
        // Nothing to start: no xdg-open, no browser named.
        qputenv("PATH", m_dir.path("empty-bin"));
        qunsetenv("BROWSER");
        qunsetenv("DEFAULT_BROWSER");
        QVERIFY(::mkdir(m_dir.path("s").constData(), 0755) == 0 || errno == EEXIST);
        QVERIFY(::mkdir(m_dir.path("s/sub").constData(), 0755) == 0 || errno == EEXIST);

        guitest::ModalAnswerer answers;
        QVERIFY(openMenuAt(rowCentre(1), [](QMenu* menu) { action(menu, "abrir_pasta")->trigger(); }));
        QTRY_COMPARE(answers.seen.size(), 1);
        const QString folder = m_view->lista()->holdingFolder(1);
        QVERIFY(folder.endsWith(QStringLiteral("/sub")));
        const auto plain = [](QString text) { return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); };
        QCOMPARE(plain(answers.seen.first().text), plain(lerid(Msg::NoFileManager).arg(folder)));
        QCOMPARE(answers.seen.first().icon, QMessageBox::Warning);
    }

    // Saved through the menu and its dialog, the list reads back field for field, the exact
    // bytes of an odd name kept in the last column; the save is confirmed with the file's name
    // and the number of rows.
    void saveCsv()
    {
        QSignalSpy notices(m_view.get(), &ListaArquivosView::notice);
        const QString path = pathFromNative(m_dir.path("list.csv"));
        guitest::ModalAnswerer answers;
        QString title;
        answers.handle([&](QWidget* w, const guitest::Seen&) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog)
                return;
            title = dialog->windowTitle();
            // As a user does: the whole path typed into the name box, then Return.
            auto* name = guitest::control<QLineEdit>(dialog, "fileNameEdit");
            name->selectAll();
            QTest::keyClicks(name, path);
            QTest::keyClick(name, Qt::Key_Return);
        });
        QVERIFY(openMenuAt(rowCentre(0), [](QMenu* menu) { action(menu, "salvar_csv")->trigger(); }));
        QCOMPARE(title, QStringLiteral("Save list as CSV"));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().toString(), QStringLiteral("List saved to %1 (3 rows).").arg(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QStringList> records = testsupport::readCsvWithPython(file.readAll());
        QCOMPARE(records.size(), 4);
        QCOMPARE(records[0], (QStringList{"kind", "relative path", "source path", "destination path",
                                          "reason", "relative path bytes"}));
        const QString root = pathFromNative(m_dir.path());
        QCOMPARE(records[1], (QStringList{"differs", "a.txt", root + "/s/a.txt", root + "/d/a.txt", "", "a.txt"}));
        QCOMPARE(records[2], (QStringList{"missing", "sub/b.txt", root + "/s/sub/b.txt",
                                          root + "/d/sub/b.txt", "", "sub/b.txt"}));
        const QString odd = displayPath(pathFromNative(kOddName));
        QCOMPARE(records[3].size(), 6);
        QCOMPARE(records[3][0], QStringLiteral("unreadable"));
        QCOMPARE(records[3][1], odd);
        QVERIFY(records[3][4].contains(QStringLiteral("Permission denied")));
        QCOMPARE(records[3][5], QStringLiteral("caf\\xe9,\"x\"\\x0a.txt"));
    }

    // A file that cannot be written is reported with the system's reason, and an existing file
    // at that name is left whole.
    void saveFailure()
    {
        guitest::ModalAnswerer answers;
        QVERIFY(!m_view->saveCsvTo(pathFromNative(m_dir.path("no/such/folder/list.csv"))));
        QCOMPARE(answers.seen.size(), 1);
        QVERIFY(answers.seen.first().text.startsWith(QStringLiteral("The list could not be saved.")));
        QVERIFY(answers.seen.first().text.contains(QStringLiteral("no/such/folder/list.csv")));
        QCOMPARE(answers.seen.first().icon, QMessageBox::Critical);
    }

    // Once a run has ended into the list, its summary can be opened again from the menu, as many
    // times as the user likes, until the list is emptied for the next run.
    void summaryShownAgain()
    {
        VerifyReport report;
        report.counts.total = 7;
        report.counts.equal = 4;
        report.counts.differing = 1;
        report.counts.missing = 1;
        report.counts.unreadable = 1;
        report.verdict = Verdict::Rejected;
        report.rows.resize(3); // not kept: the list holds the rows
        m_view->lista()->setSummary(report);
        QVERIFY(m_view->lista()->summary()->rows.empty());

        for (int time = 0; time < 2; ++time) {
            guitest::ModalAnswerer answers;
            QVERIFY(openMenuAt(rowCentre(0), [](QMenu* menu) {
                QAction* entry = action(menu, "mostrar_resumo");
                QVERIFY(entry->isEnabled());
                entry->trigger();
            }));
            QTRY_COMPARE(answers.seen.size(), 1);
            const guitest::Seen& summary = answers.seen.first();
            QCOMPARE(summary.objectName, QStringLiteral("form_final"));
            QCOMPARE(summary.labels.value("r04"), QStringLiteral("7"));
            QCOMPARE(summary.labels.value("r06"), QStringLiteral("4"));
            QCOMPARE(summary.labels.value("r05"), lerid(Msg::SomeRejected));
        }
        m_view->lista()->clear();
        QVERIFY(!m_view->lista()->summary());
    }

private:
    static QAction* action(QMenu* menu, const char* name)
    {
        for (QAction* a : menu->actions())
            if (a->objectName() == QLatin1String(name))
                return a;
        return nullptr;
    }

    QPoint rowCentre(int row) const
    {
        return m_view->visualRect(m_view->model()->index(row, 0)).center();
    }

    // Opens the context menu at `pos` (viewport coordinates) as a right click does, hands the open
    // menu to `use`, and closes it if `use` left it open. False when no menu came up.
    bool openMenuAt(QPoint pos, const std::function<void(QMenu*)>& use)
    {
        bool shown = false;
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible())
                return;
            poll.stop();
            shown = true;
            use(menu);
            if (menu->isVisible())
                menu->close();
        });
        poll.start();
        // As a right click arrives: at the viewport, in its coordinates.
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, m_view->viewport()->mapToGlobal(pos));
        QApplication::sendEvent(m_view->viewport(), &event);
        poll.stop();
        return shown;
    }

    testsupport::Scratch m_dir;
    std::unique_ptr<ListaArquivosView> m_view;
    QList<QUrl> m_opened;
};

CONCORDIX_GUI_TEST_MAIN(TestListaMenu)
#include "tst_listamenu.moc"
