#pragma once
// The numbered message table of the current language. It is an immutable list published whole
// behind a shared pointer: a reader (any thread) keeps the snapshot it took, so it never sees a
// half-filled table while a language is applied.

#include <QString>
#include <QStringList>

#include <memory>

namespace concordix {

using MessageList = std::shared_ptr<const QStringList>;

class MessageTable
{
public:
    // The table now in force (never null; empty before the first language is applied).
    static MessageList current();
    // Replaces the table whole.
    static void publish(MessageList table);
    // Builds a table from section "traducao" of a language file: entry i is key "M<i>" with
    // every "|" replaced by "\r\n"; its length is the number of keys in the section.
    static MessageList load(const QString& languageFile);
    // The built-in text of message n, used where the table holds no entry n.
    static QString fallback(int n);
};

// Message n of the current table; a read past the end of the table never fails (fallback text).
QString lerid(int n);

} // namespace concordix
