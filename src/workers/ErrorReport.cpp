/*
 * Turns an error's text into a line on standard error and, where a GUI application exists and no
 * report is already open, a modal box. The box takes its captions from one shared set of texts,
 * which starts as the built-in Portuguese and is replaced through setErrorReportTexts(), typically
 * with what load() read. A catch block gets the text to show from describeCurrentException().
 */
#include "workers/ErrorReport.h"

#include "core/Ini.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <exception>

namespace concordix {

namespace {

// True while the box runs. exec() spins its own event loop, so another handler can fail and call
// showErrorReport() again before the first call has returned.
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
    // Built on first use, so a report raised before any language is applied still has captions.
    static ErrorReportTexts texts = builtInTexts();
    return texts;
}

} // namespace

ErrorReportTexts ErrorReportTexts::load(const QString& languageFile)
{
    ErrorReportTexts texts = builtInTexts();
    if (languageFile.isEmpty())
        return texts;
    // One read of the section, looked up by key without regard to case as any INI lookup.
    const IniSection section = IniSection::read(languageFile, QStringLiteral("Exception Log"));
    const auto read = [&](QStringView key, QString& into) {
        const QString value = section.value(key, QString());
        // A value of blanks only counts as absent, but an accepted value is stored untrimmed.
        if (!value.trimmed().isEmpty())
            into = value;
    };
    read(u"cabecalho", texts.header);
    read(u"detalhes", texts.details);
    read(u"copiar", texts.copy);
    read(u"fechar", texts.close);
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
        // Rethrows the exception being handled just to sort it by type; called outside a catch
        // block, this would end the program through std::terminate.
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
    // The cast also yields null when there is no application object or only a console one, where
    // no widget may be created; the line above has already written the text out.
    if (g_reportOpen || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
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
    // Escape and the box's close button now count as a click on this button, so they leave the
    // loop below.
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
