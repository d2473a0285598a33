#include "Funcoes.h"

#include <QStandardPaths>

#include <cstdio>
#include <unistd.h>

namespace concordix {

namespace {
void addSeparator(QString& text)
{
    if (!text.endsWith(QLatin1Char('/')))
        text.append(QLatin1Char('/'));
}
} // namespace

QString pasta_programa()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // XDG_CONFIG_HOME is taken as the user wrote it; "~/cfg//" must not give "//" where we join.
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    addSeparator(folder);
    folder.append(QStringLiteral("Tremoni"));
    addSeparator(folder);
    folder.append(QStringLiteral("Concordix"));
    addSeparator(folder);
    return folder;
}

Expected<std::uint64_t> memoria_processo()
{
    const QString source = QStringLiteral("/proc/self/statm");
    std::FILE* f = std::fopen("/proc/self/statm", "re");
    if (!f)
        return Failure::fromErrno(source);
    unsigned long long size = 0, resident = 0;
    const int fields = std::fscanf(f, "%llu %llu", &size, &resident);
    std::fclose(f);
    if (fields != 2)
        return Failure::invalid(source, QStringLiteral("unreadable memory counters"));
    return std::uint64_t(resident) * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

QString tempo_formatado(qint64 seconds)
{
    if (seconds < 0)
        seconds = 0;
    const qint64 hours = seconds / 3600;
    const qint64 rest = seconds % 3600;
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(rest / 60, 2, 10, QLatin1Char('0'))
        .arg(rest % 60, 2, 10, QLatin1Char('0'));
}

QString texto_reticencias(const QString& text, int n)
{
    if (text.size() < n)
        return text;
    return text.left(n) + QStringLiteral("...");
}

QString campo_texto(int index, const QString& separator, const QString& text)
{
    QString t = text;
    const qsizetype nul = t.indexOf(QChar(0));
    if (nul >= 0)
        t.truncate(nul);
    if (!separator.isEmpty())
        t.replace(separator, QStringLiteral("\r\n"), Qt::CaseInsensitive);

    // Lines as a line-based string list splits them: CR LF, lone CR and lone LF each end a line;
    // a break at the very end starts no further line.
    int line = 1;
    qsizetype start = 0;
    const qsizetype n = t.size();
    for (qsizetype i = 0; i <= n; ++i) {
        const bool end = i == n;
        const QChar c = end ? QChar() : t.at(i);
        if (!end && c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        if (end && start == n)
            break; // nothing after the last break
        if (line == index)
            return t.mid(start, i - start);
        ++line;
        if (!end && c == QLatin1Char('\r') && i + 1 < n && t.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    return QString();
}

} // namespace concordix
