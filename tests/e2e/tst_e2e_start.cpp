// Starts the real program on the test display, finds its window as the window system sees it,
// keeps a screenshot of it in the build folder (e2e-start.png), checks its size and that it is
// not blank, then closes it the way a user does and checks that the program ends cleanly.

#include "E2eSupport.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace e2e;

namespace {

QSize clientSize(const QString& window)
{
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    const auto w = QRegularExpression(QStringLiteral("Width: (\\d+)")).match(info);
    const auto h = QRegularExpression(QStringLiteral("Height: (\\d+)")).match(info);
    if (!w.hasMatch() || !h.hasMatch())
        return {};
    return {w.captured(1).toInt(), h.captured(1).toInt()};
}

} // namespace

class tst_E2eStart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startShowCloseEnd();
};

void tst_E2eStart::startShowCloseEnd()
{
    Program program;
    QVERIFY2(program.started(), CONCORDIX_APP);
    QProcess& app = program.process;

    QString window;
    // Latched: a window being framed by the window manager is briefly unmapped, and a second look
    // must not undo the first.
    QTRY_VERIFY_WITH_TIMEOUT(!window.isEmpty() || !(window = findMainWindow(app.processId())).isEmpty(), 30000);
    QCOMPARE(clientSize(window), QSize(577, 369));

    // Wait until the window has been painted: a blank capture is white or black all over.
    const QString shot = QDir(QStringLiteral(CONCORDIX_BIN_DIR)).absoluteFilePath(QStringLiteral("../e2e-start.png"));
    QImage image;
    int colours = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QFile::remove(shot);
            run(QStringLiteral("import"), {QStringLiteral("-window"), window, shot});
            if (!image.load(shot))
                return false;
            QSet<QRgb> seen;
            for (int y = 0; y < image.height(); y += 2) {
                for (int x = 0; x < image.width(); x += 2)
                    seen.insert(image.pixel(x, y));
            }
            colours = int(seen.size());
            return colours > 32;
        }(),
        30000);
    QCOMPARE(image.size(), QSize(577, 369));
    // The white ground is the window's own, not an empty capture: the page frame and the tabs'
    // colours are in it too.
    int white = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            white += image.pixel(x, y) == qRgb(255, 255, 255);
    }
    const double whiteShare = double(white) / (image.width() * image.height());
    QVERIFY2(whiteShare > 0.4 && whiteShare < 0.98, qPrintable(QString::number(whiteShare)));

    // The window manager is asked to close the window (_NET_CLOSE_WINDOW), as its close box and
    // Alt+F4 do. A key sent to the window itself would depend on where the focus is just then.
    run(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), window});
    const bool ended = app.waitForFinished(30000);
    QString where;
    if (!ended) {
        // What the program was doing: whether the close reached it, and where each thread waits.
        const QString pid = QString::number(app.processId());
        where = QStringLiteral("main window still shown: %1\n")
                    .arg(findMainWindow(app.processId()).isEmpty() ? "no" : "yes");
        where += run(QStringLiteral("gdb"), {QStringLiteral("-batch"), QStringLiteral("-p"), pid,
                                             QStringLiteral("-ex"), QStringLiteral("thread apply all bt 15")});
        app.kill();
        app.waitForFinished();
    }
    const QString errors = QString::fromLocal8Bit(app.readAllStandardError());
    QVERIFY2(ended, qPrintable("the program did not end after its window was closed\n" + errors + where));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QVERIFY2(app.exitCode() == 0, qPrintable(errors));
    QVERIFY(findMainWindow(app.processId()).isEmpty());
}

QTEST_GUILESS_MAIN(tst_E2eStart)
#include "tst_e2e_start.moc"
