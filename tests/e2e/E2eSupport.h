#pragma once
// Shared by the end-to-end tests: the real program started on the test display with settings of
// its own, and the X tools that look at its windows as the window system sees them. These tests
// drive another process, so they run without an application object of their own.

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace e2e {

// Runs a tool to its end (30 s at most) and returns what it printed.
inline QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000))
        p.kill();
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// The program's visible windows titled "Concordix", as xdotool finds them.
inline QStringList windowsTitledConcordix(qint64 pid)
{
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                QString::number(pid), QStringLiteral("--name"), QStringLiteral("^Concordix$")})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The program's main window once the window manager manages it: a visible window titled as the
// program, of the normal type (the tray icon and balloons are also "normal" windows, but marked
// to bypass the manager), with the state the manager sets when it takes a window in. A window
// found before that would let a close asked of the manager go unheard (seen under load).
inline QString findMainWindow(qint64 pid)
{
    for (const QString& id : windowsTitledConcordix(pid)) {
        const QString props = run(QStringLiteral("xprop"), {QStringLiteral("-id"), id,
                                                            QStringLiteral("_NET_WM_WINDOW_TYPE"),
                                                            QStringLiteral("WM_STATE")});
        if (props.contains(QLatin1String("_NET_WM_WINDOW_TYPE_NORMAL")) && !props.contains(QLatin1String("OVERRIDE"))
            && props.contains(QLatin1String("window state: Normal")))
            return id;
    }
    return {};
}

// The real program, started with XDG_CONFIG_HOME in a fresh temporary folder; whatever a test
// does, the program does not outlive it.
class Program
{
public:
    Program()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(CONCORDIX_APP), {});
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Started, with its settings folder in place.
    bool started() { return m_config.isValid() && process.waitForStarted(); }

    QProcess process;

private:
    QTemporaryDir m_config;
};

} // namespace e2e
