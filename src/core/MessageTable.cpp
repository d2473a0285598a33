#include "MessageTable.h"

#include "Ini.h"

#include <atomic>

namespace concordix {

namespace {
std::shared_ptr<const QStringList>& slot()
{
    static std::shared_ptr<const QStringList> table = std::make_shared<const QStringList>();
    return table;
}
} // namespace

MessageList MessageTable::current()
{
    return std::atomic_load(&slot());
}

void MessageTable::publish(MessageList table)
{
    if (!table)
        table = std::make_shared<const QStringList>();
    std::atomic_store(&slot(), std::move(table));
}

MessageList MessageTable::load(const QString& languageFile)
{
    const QStringList entries = RegIni::ReadSectionValues(languageFile, QStringLiteral("traducao"));
    QStringList list;
    list.reserve(entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        QString v = RegIni::ReadString(languageFile, QStringLiteral("traducao"),
                                       QStringLiteral("M%1").arg(i), QString());
        v.replace(QLatin1Char('|'), QStringLiteral("\r\n"));
        list.append(v);
    }
    return std::make_shared<const QStringList>(std::move(list));
}

QString MessageTable::fallback(int)
{
    return QString();
}

QString lerid(int n)
{
    const MessageList t = MessageTable::current();
    if (n >= 0 && n < t->size())
        return t->at(n);
    return MessageTable::fallback(n);
}

} // namespace concordix
