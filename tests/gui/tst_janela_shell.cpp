// The main window's shell on the real X server with openbox and a tray host: its size (the
// design's is the least and the first, the rejected list takes what the window gains, the size is
// remembered), Enter in a folder edit, the browse buttons' and edits' own names, and the logo on
// a desktop without a browser. Each case starts the window with settings of its own.

#include "app/JanelaConcordix.h"
#include "app/SingleInstance.h"
#include "app/TrayIcon.h"
#include "core/Ini.h"
#include "core/MessageTable.h"
#include "dialogs/ListaArquivosView.h"

#include "GuiTestSupport.h"

#include <QDir>
#include <QProcess>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QComboBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace concordix;
using namespace guitest;

namespace {

QString languageFile(const QString& name)
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Idiomas/") + name;
}

QString messageOf(const QString& language, int n)
{
    return MessageTable::load(languageFile(language))->value(n);
}

// Resized as a user does it: through the window manager.
void resizeByWindowManager(QWidget* w, QSize size)
{
    runProgram(QStringLiteral("xdotool"),
               {QStringLiteral("windowsize"), QString::number(w->winId()),
                QString::number(size.width()), QString::number(size.height())});
}

} // namespace

class tst_JanelaShell : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void firstStartFollowsLocale_data();
    void firstStartFollowsLocale();
    void listFollowsTheWindow_data();
    void listFollowsTheWindow();
    void sizeRemembered_data();
    void sizeRemembered();
    void userResizeIsStored();
    void enterInFolderEditVerifies_data();
    void enterInFolderEditVerifies();
    void browseControlsNamed_data();
    void browseControlsNamed();
    void logoWithoutBrowserSaysSo();
    void secondStartHandsOver_data();
    void secondStartHandsOver();
    void otherSettingsFolderRunsApart_data();
    void otherSettingsFolderRunsApart();

private:
    QString settings() const
    {
        return m_config->path() + QStringLiteral("/Tremoni/Concordix/config.ini");
    }
    void writeSettings(const QByteArray& contents);
    std::unique_ptr<JanelaConcordix> start();
    template <class T>
    T* control(const char* name) const
    {
        return guitest::control<T>(m_janela.get(), name);
    }

    std::unique_ptr<QTemporaryDir> m_config;
    std::unique_ptr<JanelaConcordix> m_janela;
    std::unique_ptr<ModalAnswerer> m_answers;
};

void tst_JanelaShell::init()
{
    m_config = std::make_unique<QTemporaryDir>();
    QVERIFY(m_config->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
    m_answers = std::make_unique<ModalAnswerer>();
}

void tst_JanelaShell::cleanup()
{
    WAIT_FOR_IDLE();
    m_janela.reset();
    m_answers.reset();
    m_config.reset();
}

void tst_JanelaShell::writeSettings(const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(settings()).path());
    QFile f(settings());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(contents), contents.size());
}

std::unique_ptr<JanelaConcordix> tst_JanelaShell::start()
{
    return shownMainWindow();
}

// ---- Language of a first start ------------------------------------------------------------------

void tst_JanelaShell::firstStartFollowsLocale_data()
{
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QByteArray>("stored"); // [opcao]'s idioma_arquivo, empty for a first start
    QTest::addColumn<QString>("applied");
    QTest::newRow("en_US.UTF-8: English") << QByteArray("en_US.UTF-8") << QByteArray() << "english.ini";
    QTest::newRow("es_ES.UTF-8: Spanish") << QByteArray("es_ES.UTF-8") << QByteArray() << "espanol.ini";
    QTest::newRow("pt_BR.UTF-8: Portuguese") << QByteArray("pt_BR.UTF-8") << QByteArray() << "portugues.ini";
    QTest::newRow("de_DE.UTF-8: no German file, Portuguese")
        << QByteArray("de_DE.UTF-8") << QByteArray() << "portugues.ini";
    QTest::newRow("C.UTF-8: Portuguese") << QByteArray("C.UTF-8") << QByteArray() << "portugues.ini";
    QTest::newRow("stored Portuguese holds under en_US")
        << QByteArray("en_US.UTF-8") << QByteArray("portugues.ini") << "portugues.ini";
    QTest::newRow("stored Spanish holds under en_US")
        << QByteArray("en_US.UTF-8") << QByteArray("espanol.ini") << "espanol.ini";
}

// With no language stored yet, the window opens in the language of the user's locale, records
// it, and keeps it on the next start whatever the locale says then.
void tst_JanelaShell::firstStartFollowsLocale()
{
    QFETCH(QByteArray, lang);
    QFETCH(QByteArray, stored);
    QFETCH(QString, applied);
    if (!stored.isEmpty()) {
        const QByteArray name = RegIni::ReadString(languageFile(QString::fromLatin1(stored)),
                                                   QStringLiteral("info"), QStringLiteral("idioma"), {})
                                    .toUtf8();
        writeSettings("[opcao]\r\nidioma_arquivo=" + stored + "\r\nnome_idioma=" + name + "\r\n");
    }
    const QByteArray saved[] = {qgetenv("LC_ALL"), qgetenv("LC_MESSAGES"), qgetenv("LANG")};
    const auto restore = qScopeGuard([&saved] {
        const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
        for (int i = 0; i < 3; ++i) {
            if (saved[i].isEmpty())
                qunsetenv(names[i]);
            else
                qputenv(names[i], saved[i]);
        }
    });
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    qputenv("LANG", lang);

    m_janela = start();
    QVERIFY(m_janela);
    QCOMPARE(RegIni::ReadString(settings(), QStringLiteral("opcao"), QStringLiteral("idioma_arquivo"), {}),
             applied);
    QCOMPARE(control<QLabel>("lab07")->text(), messageOf(applied, 6));
    QCOMPARE(control<QComboBox>("idiomas")->currentText(),
             RegIni::ReadString(languageFile(applied), QStringLiteral("info"), QStringLiteral("idioma"), {}));

    // The next start, under another locale, keeps the recorded choice.
    m_janela.reset();
    qputenv("LANG", "pt_BR.UTF-8");
    m_janela = start();
    QVERIFY(m_janela);
    QCOMPARE(control<QLabel>("lab07")->text(), messageOf(applied, 6));
}

// ---- Size ---------------------------------------------------------------------------------------

void tst_JanelaShell::listFollowsTheWindow_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QSize>("asked");
    QTest::addColumn<QSize>("expected");
    for (const char* language : {"portugues.ini", "english.ini", "espanol.ini"}) {
        const QString l = QString::fromLatin1(language);
        QTest::addRow("%s, design size", language) << l << QSize(577, 369) << QSize(577, 369);
        QTest::addRow("%s, enlarged", language) << l << QSize(900, 620) << QSize(900, 620);
        QTest::addRow("%s, wider only", language) << l << QSize(760, 369) << QSize(760, 369);
        QTest::addRow("%s, below the least", language) << l << QSize(400, 250) << QSize(577, 369);
    }
}

// The list and the page around it take what the window gains; every other control keeps the
// place it has at the design's size, and the copy button stays centred under the list.
void tst_JanelaShell::listFollowsTheWindow()
{
    QFETCH(QString, language);
    QFETCH(QSize, asked);
    QFETCH(QSize, expected);
    writeSettings("[opcao]\r\nidioma_arquivo=" + language.toUtf8() + "\r\n");
    m_janela = start();
    QVERIFY(m_janela);
    QCOMPARE(m_janela->size(), QSize(577, 369));
    control<QTabWidget>("page_controle")->setCurrentWidget(control<QWidget>("tab02"));

    const char* still[] = {"group_pasta", "bt_verificar02", "grupo_opcao", "RzPanel1",
                           "group_arquivo", "bt_verificar01", "painel_origem", "painel_destino"};
    QMap<QString, QRect> before;
    for (const char* name : still)
        before.insert(QString::fromLatin1(name), control<QWidget>(name)->geometry());
    const QRect list0 = control<ListaArquivosView>("lista_arquivos")->geometry();
    const QRect page0 = control<QWidget>("page_controle")->geometry();
    const QRect copy0 = control<QPushButton>("bt_copiar")->geometry();
    const QRect caption0 = control<QLabel>("lab09")->geometry();

    resizeByWindowManager(m_janela.get(), asked);
    QTRY_COMPARE(m_janela->size(), expected);
    const QSize grown = expected - QSize(577, 369);

    for (const char* name : still)
        QCOMPARE(control<QWidget>(name)->geometry(), before.value(QString::fromLatin1(name)));
    const QRect list = control<ListaArquivosView>("lista_arquivos")->geometry();
    QCOMPARE(list, list0.adjusted(0, 0, grown.width(), grown.height()));
    QCOMPARE(control<QWidget>("page_controle")->geometry(),
             page0.adjusted(0, 0, grown.width(), grown.height()));
    QCOMPARE(control<QLabel>("lab09")->width(), caption0.width() + grown.width());
    const QRect copy = control<QPushButton>("bt_copiar")->geometry();
    QCOMPARE(copy.size(), copy0.size());
    QCOMPARE(copy.top() - list.bottom(), copy0.top() - list0.bottom());
    QVERIFY(qAbs(copy.center().x() - list.center().x()) <= qAbs(copy0.center().x() - list0.center().x()) + 1);
    // Everything stays inside the page that holds it.
    const QWidget* page = control<QWidget>("tab02");
    QVERIFY(page->rect().contains(copy));
    QVERIFY(page->rect().contains(list));

    saveShot(m_janela.get(), QStringLiteral("window_%1_%2x%3")
                                 .arg(QFileInfo(language).baseName())
                                 .arg(expected.width())
                                 .arg(expected.height()));
}

void tst_JanelaShell::sizeRemembered_data()
{
    QTest::addColumn<QByteArray>("stored"); // [janela]'s lines
    QTest::addColumn<QSize>("expected");    // QSize() for the screen's available size
    QTest::newRow("nothing stored: the design's size") << QByteArray() << QSize(577, 369);
    QTest::newRow("a stored size") << QByteArray("largura=800\r\naltura=500\r\n") << QSize(800, 500);
    QTest::newRow("below the least: the least")
        << QByteArray("largura=300\r\naltura=200\r\n") << QSize(577, 369);
    QTest::newRow("one side below the least")
        << QByteArray("largura=900\r\naltura=100\r\n") << QSize(900, 369);
    QTest::newRow("not a number: the design's size")
        << QByteArray("largura=wide\r\naltura=500\r\n") << QSize(577, 369);
    QTest::newRow("one side missing: the design's size") << QByteArray("largura=800\r\n")
                                                         << QSize(577, 369);
    QTest::newRow("larger than the screen: the screen")
        << QByteArray("largura=90000\r\naltura=90000\r\n") << QSize();
}

void tst_JanelaShell::sizeRemembered()
{
    QFETCH(QByteArray, stored);
    QFETCH(QSize, expected);
    writeSettings("[janela]\r\n" + stored);
    if (!expected.isValid())
        expected = QGuiApplication::primaryScreen()->availableGeometry().size();
    m_janela = start();
    QVERIFY(m_janela);
    QCOMPARE(m_janela->size(), expected);
    // Opened on the screen, in its middle part.
    QVERIFY(QGuiApplication::primaryScreen()->geometry().contains(m_janela->geometry().center()));
}

// The user's size is written once the resize is over, and the next start opens at it; a
// maximised window leaves the stored size as it was.
void tst_JanelaShell::userResizeIsStored()
{
    m_janela = start();
    QVERIFY(m_janela);
    const auto stored = [this] {
        return QSize(RegIni::ReadString(settings(), QStringLiteral("janela"), QStringLiteral("largura"), {}).toInt(),
                     RegIni::ReadString(settings(), QStringLiteral("janela"), QStringLiteral("altura"), {}).toInt());
    };
    // Opening at the design's size stores nothing.
    QTRY_VERIFY(QFile::exists(settings()));
    QCOMPARE(stored(), QSize(0, 0));

    resizeByWindowManager(m_janela.get(), QSize(700, 450));
    QTRY_COMPARE(m_janela->size(), QSize(700, 450));
    QTRY_COMPARE(stored(), QSize(700, 450));

    m_janela->showMaximized();
    QTRY_VERIFY(m_janela->isMaximized());
    QTRY_VERIFY(m_janela->width() > 700);
    m_janela->showNormal();
    QTRY_VERIFY(!m_janela->isMaximized());
    QTRY_COMPARE(m_janela->size(), QSize(700, 450));
    QCOMPARE(stored(), QSize(700, 450));

    // A close from the window manager soon after a resize still stores it.
    resizeByWindowManager(m_janela.get(), QSize(720, 480));
    QTRY_COMPARE(m_janela->size(), QSize(720, 480));
    QVERIFY(m_janela->close());
    QCOMPARE(stored(), QSize(720, 480));

    m_janela = start();
    QVERIFY(m_janela);
    QCOMPARE(m_janela->size(), QSize(720, 480));
}

// ---- Enter, names, logo -------------------------------------------------------------------------

void tst_JanelaShell::enterInFolderEditVerifies_data()
{
    QTest::addColumn<QString>("edit");
    QTest::newRow("source folder edit") << QStringLiteral("pasta_origem");
    QTest::newRow("destination folder edit") << QStringLiteral("pasta_destino");
}

// Enter does what the Verify button does: with both folders given, the run starts and ends in its
// summary; with one of them empty, the Verify button's own refusal comes.
void tst_JanelaShell::enterInFolderEditVerifies()
{
    QFETCH(QString, edit);
    m_janela = start();
    QVERIFY(m_janela);
    control<QTabWidget>("page_controle")->setCurrentWidget(control<QWidget>("tab02"));
    auto* target = guitest::control<QLineEdit>(m_janela.get(), edit);

    // Only one folder given: Msg::FoldersNeeded, as a click on Verify gives.
    target->setText(QDir::tempPath());
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Return);
    QTRY_COMPARE(m_answers->texts(), QStringList{lerid(Msg::FoldersNeeded)});

    QTemporaryDir source, destination;
    QVERIFY(source.isValid() && destination.isValid());
    QFile f(source.filePath(QStringLiteral("a.txt")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("a");
    f.close();
    QVERIFY(QFile::copy(f.fileName(), destination.filePath(QStringLiteral("a.txt"))));
    control<QLineEdit>("pasta_origem")->setText(source.path());
    control<QLineEdit>("pasta_destino")->setText(destination.path());
    m_answers->seen.clear();
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Enter);
    WAIT_FOR_RUN_END();
    QTRY_COMPARE(m_answers->texts(), QStringList{QStringLiteral("form_final")});
}

void tst_JanelaShell::browseControlsNamed_data()
{
    QTest::addColumn<QString>("language");
    for (const char* language : {"portugues.ini", "english.ini", "espanol.ini"})
        QTest::newRow(language) << QString::fromLatin1(language);
}

// Each browse button and path edit has a name of its own, for the pointer (tool tip) and for a
// screen reader (accessible name), in the language in force.
void tst_JanelaShell::browseControlsNamed()
{
    QFETCH(QString, language);
    writeSettings("[opcao]\r\nidioma_arquivo=" + language.toUtf8() + "\r\n");
    m_janela = start();
    QVERIFY(m_janela);
    const std::pair<const char*, int> named[] = {
        {"bt01", 113},         {"bt02", 114},          {"btu01", 115},
        {"btu02", 116},        {"arq_origem", 117},    {"arq_destino", 118},
        {"pasta_origem", 119}, {"pasta_destino", 120},
    };
    QSet<QString> names;
    for (const auto& [name, message] : named) {
        const QWidget* w = control<QWidget>(name);
        const QString expected = messageOf(language, message);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(w->toolTip(), expected);
        QCOMPARE(w->accessibleName(), expected);
        names.insert(expected);
    }
    QCOMPARE(names.size(), int(std::size(named)));
    // The drop boxes' squares say what their colour means.
    for (const char* square : {"cor_origem", "cor_destino"}) {
        QCOMPARE(control<QWidget>(square)->toolTip(), messageOf(language, 121));
        QCOMPARE(control<QWidget>(square)->accessibleName(), messageOf(language, 121));
    }

    // A switch of language renames them.
    const QString other = language == QLatin1String("english.ini") ? QStringLiteral("espanol.ini")
                                                                   : QStringLiteral("english.ini");
    auto* idiomas = control<QComboBox>("idiomas");
    const QString otherName = RegIni::ReadString(languageFile(other), QStringLiteral("info"),
                                                 QStringLiteral("idioma"), {});
    const int index = idiomas->findText(otherName);
    QVERIFY(index >= 0);
    idiomas->setFocus();
    idiomas->setCurrentIndex(index);
    Q_EMIT idiomas->activated(index);
    QTRY_COMPARE_WITH_TIMEOUT(control<QWidget>("btu01")->toolTip(), messageOf(other, 115), 20000);
    QCOMPARE(control<QWidget>("arq_destino")->accessibleName(), messageOf(other, 118));
}

// With no browser on the desktop the logo says so, naming the address, instead of doing nothing.
void tst_JanelaShell::logoWithoutBrowserSaysSo()
{
    QTemporaryDir emptyPath;
    QVERIFY(emptyPath.isValid());
    const QByteArray savedPath = qgetenv("PATH");
    const QByteArray savedBrowser = qgetenv("BROWSER");
    qputenv("PATH", QFile::encodeName(emptyPath.path()));
    qunsetenv("BROWSER");
    const auto restore = qScopeGuard([&] {
        qputenv("PATH", savedPath);
        if (!savedBrowser.isEmpty())
            qputenv("BROWSER", savedBrowser);
    });
    m_janela = start();
    QVERIFY(m_janela);
    QTest::mouseClick(control<QLabel>("image_site"), Qt::LeftButton);
    QTRY_COMPARE(m_answers->seen.size(), 1);
    const Seen box = m_answers->seen.first();
    QCOMPARE(box.objectName, QStringLiteral("sem_navegador"));
    QCOMPARE(box.text, lerid(Msg::NoBrowser).arg(QStringLiteral(CONCORDIX_WEBSITE)));
    QVERIFY(box.text.contains(QStringLiteral(CONCORDIX_WEBSITE)));
    QCOMPARE(box.icon, QMessageBox::Warning);
}

// ---- One program per user and settings folder ---------------------------------------------------

void tst_JanelaShell::secondStartHandsOver_data()
{
    QTest::addColumn<bool>("hidden");       // the window is hidden in the tray first
    QTest::addColumn<QStringList>("names"); // created in a fresh folder, handed over
    QTest::addColumn<QString>("page");      // the page shown afterwards
    QTest::newRow("no paths: the window shows") << false << QStringList() << QStringLiteral("tab01");
    QTest::newRow("no paths: the window comes out of the tray") << true << QStringList()
                                                                << QStringLiteral("tab01");
    QTest::newRow("two folders fill the folder page") << true
                                                      << QStringList{QStringLiteral("origem/"),
                                                                     QStringLiteral("destino/")}
                                                      << QStringLiteral("tab02");
    QTest::newRow("an undecodable folder name arrives whole")
        << false << QStringList{QString::fromUtf8("o\xef\xbf\xbd/"), QStringLiteral("d/")}
        << QStringLiteral("tab02");
}

// A second start with the same settings hands its paths to the running program, which shows its
// window and opens them; the second start ends at once, without a window of its own.
void tst_JanelaShell::secondStartHandsOver()
{
    QFETCH(bool, hidden);
    QFETCH(QStringList, names);
    QFETCH(QString, page);
    m_janela = start();
    QVERIFY(m_janela);
    SingleInstance instance(SingleInstance::serverName());
    QVERIFY(instance.isListening());
    instance.serve(*m_janela);
    if (hidden) {
        QTRY_VERIFY(m_janela->trayIcon()->isDocked());
        m_janela->minimizeApp();
        QTRY_VERIFY(!m_janela->isVisible());
    }

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QList<QByteArray> arguments;
    for (const QString& name : names) {
        // The one undecodable row uses the byte FF in its name, which no text can hold as UTF-8.
        QByteArray bytes = QFile::encodeName(dir.path()) + '/' + name.toUtf8();
        bytes.replace("\xef\xbf\xbd", "\xff");
        bytes.chop(1); // the trailing "/"
        QCOMPARE(::mkdir(bytes.constData(), 0700), 0);
        arguments.append(bytes);
    }
    const QStringList handed = pathsFromArguments(arguments, QByteArray());

    // QProcess passes arguments as text; raw bytes reach the program through the shell's printf,
    // written in octal so the script itself is plain ASCII.
    QByteArray command = "exec '" CONCORDIX_APP "'";
    for (const QByteArray& a : arguments) {
        command += " \"$(printf '";
        for (const char c : a)
            command += QByteArray::number(uchar(c), 8).rightJustified(3, '0').prepend('\\');
        command += "')\"";
    }
    QProcess second;
    second.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLatin1(command)});
    QVERIFY(second.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);

    QTRY_VERIFY(m_janela->isVisible() && !m_janela->isMinimized());
    QTRY_COMPARE(control<QTabWidget>("page_controle")->currentWidget()->objectName(), page);
    if (handed.size() == 2) {
        QTRY_COMPARE(m_janela->folderRequest().sourceFolder, handed.at(0));
        QCOMPARE(m_janela->folderRequest().destinationFolder, handed.at(1));
    }
}

void tst_JanelaShell::otherSettingsFolderRunsApart_data()
{
    QTest::addColumn<bool>("staleName"); // the new start's name was left by a program that ended
    QTest::newRow("another settings folder") << false;
    QTest::newRow("a name left behind is taken over") << true;
}

// Another settings folder is another program: its start does not hand over, and runs. So does a
// start whose name a program that was killed left behind, with no one listening.
void tst_JanelaShell::otherSettingsFolderRunsApart()
{
    QFETCH(bool, staleName);
    m_janela = start();
    QVERIFY(m_janela);
    SingleInstance instance(SingleInstance::serverName());
    QVERIFY(instance.isListening());
    instance.serve(*m_janela);
    QTemporaryDir otherConfig;
    QVERIFY(otherConfig.isValid());
    const QString otherName
        = SingleInstance::serverName(otherConfig.path() + QStringLiteral("/Tremoni/Concordix/"));
    QVERIFY(otherName != SingleInstance::serverName());
    if (staleName) {
        // A socket bound and never listened on: connecting to it is refused, as to a dead one.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(otherName);
        QVERIFY(size_t(path.size()) < sizeof(address.sun_path));
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
        QVERIFY(QFileInfo::exists(otherName));
    }

    QProcess other;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), otherConfig.path());
    other.setProcessEnvironment(env);
    other.start(QStringLiteral(CONCORDIX_APP), {});
    QVERIFY(other.waitForStarted());
    const auto stop = qScopeGuard([&other] {
        other.kill();
        other.waitForFinished();
    });
    // Its own window comes up.
    QTRY_VERIFY_WITH_TIMEOUT(!runProgram(QStringLiteral("xdotool"),
                                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                          QStringLiteral("--pid"), QString::number(other.processId()),
                                          QStringLiteral("--name"), QStringLiteral("^Concordix$")})
                                  .trimmed()
                                  .isEmpty(),
                             30000);
    QCOMPARE(other.state(), QProcess::Running);
    // And it listens there now: a start with its settings hands over to it.
    QVERIFY(SingleInstance::handOver(otherName, {}));
    QFile::remove(otherName);
}

CONCORDIX_GUI_TEST_MAIN(tst_JanelaShell)
#include "tst_janela_shell.moc"
