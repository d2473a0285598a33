/*
 * Turns an escaped exception or a plain text into a modal report, and keeps that dialog's
 * captions. The captions start as the built-in Portuguese ones; those returned by load() take
 * effect only when passed to setErrorReportTexts(), and a report copies them as it opens. The
 * captions and the open flag are globals without a lock, so they belong to the thread that runs
 * the dialogs.
 */
#include "app/ErrorReport.h"

#include "core/Ini.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <exception>

namespace concordix {

namespace {

bool g_reportOpen = false;

// The design language's texts, as in portugues.ini.
ErrorReportTexts builtInTexts()
{
    return {QStringLiteral("Ocorreu um erro inesperado. O Concordix continua em execução."),
            QStringLiteral("Detalhes do erro:"), QStringLiteral("&Copiar"),
            QStringLiteral("&Fechar")};
}

ErrorReportTexts& currentTexts()
{
    // Built on the first call, so no other static object depends on the order of initialisation
    // across files.
    static ErrorReportTexts texts = builtInTexts();
    return texts;
}

} // namespace

ErrorReportTexts ErrorReportTexts::load(const QString& languageFile)
{
    ErrorReportTexts texts = builtInTexts();
    if (languageFile.isEmpty())
        return texts;
    // One read of the section; keys compare as in any INI lookup, without regard to case.
    const QStringList entries =
        RegIni::ReadSectionValues(languageFile, QStringLiteral("Exception Log"));
    // The first entry with a matching key ends the search, even when its value is blank, and the
    // built-in text then stays: "copiar=" followed by "copiar=Copy" leaves "&Copiar". A key that
    // is absent leaves it too.
    const auto read = [&](QLatin1StringView key, QString& into) {
        for (const QString& entry : entries) {
            const qsizetype eq = entry.indexOf(QLatin1Char('='));
            if (eq < 0 || entry.left(eq).trimmed().compare(key, Qt::CaseInsensitive) != 0)
                continue;
            const QString value = entry.mid(eq + 1);
            if (!value.trimmed().isEmpty())
                into = value;
            return;
        }
    };
    read(QLatin1StringView("cabecalho"), texts.header);
    read(QLatin1StringView("detalhes"), texts.details);
    read(QLatin1StringView("copiar"), texts.copy);
    read(QLatin1StringView("fechar"), texts.close);
    return texts;
}

void setErrorReportTexts(const ErrorReportTexts& texts)
{
    currentTexts() = texts;
}

ErrorReportTexts errorReportTexts()
{
    return currentTexts();
}

QString describeCurrentException()
{
    try {
        // Rethrows the exception being handled so that it can be sorted by type. Outside a catch
        // block this would end the program through std::terminate.
        throw;
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

void showErrorReport(const QString& text)
{
    std::fprintf(stderr, "Concordix: %s\n", text.toLocal8Bit().constData());
    if (g_reportOpen || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // exec() below runs its own event loop, in which another handler may fail and call this
    // function again; the flag must be set before it.
    g_reportOpen = true;
    const ErrorReportTexts texts = currentTexts();
    // One plain text: the error's own text may hold anything, markup included.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Concordix"),
                    texts.header + QStringLiteral("\n\n") + texts.details + QLatin1Char('\n') + text);
    box.setObjectName(QStringLiteral("error_report"));
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    QPushButton* copy = box.addButton(texts.copy, QMessageBox::ActionRole);
    copy->setObjectName(QStringLiteral("copiar"));
    QPushButton* close = box.addButton(texts.close, QMessageBox::RejectRole);
    close->setObjectName(QStringLiteral("fechar"));
    box.setDefaultButton(close);
    // Escape and the title bar's close box count as this button, which is what lets the loop below
    // end.
    box.setEscapeButton(close);
    // Copying leaves the report open: it shows again until it is closed.
    for (;;) {
        box.exec();
        if (box.clickedButton() != copy)
            break;
        QGuiApplication::clipboard()->setText(text);
    }
    g_reportOpen = false;
}

} // namespace concordix
