/*
 * Keeps the captions of the error report and puts a caught exception into words. load() starts
 * from the built-in texts and lays the language file's values over them, touching nothing shared;
 * its result takes effect once setErrorReportTexts() stores it, and errorReportTexts() hands out a
 * copy.
 */
#include "workers/ErrorReportTexts.h"

#include "core/Ini.h"

#include <exception>

namespace concordix {

namespace {

// The design language's texts, as in portugues.ini.
ErrorReportTexts builtInTexts()
{
    return {QStringLiteral("Ocorreu um erro inesperado. O Concordix continua em execução."),
            QStringLiteral("Detalhes do erro:"), QStringLiteral("&Copiar"),
            QStringLiteral("&Fechar")};
}

ErrorReportTexts& currentTexts()
{
    static ErrorReportTexts texts = builtInTexts();
    return texts;
}

} // namespace

ErrorReportTexts ErrorReportTexts::load(const QString& languageFile)
{
    ErrorReportTexts texts = builtInTexts();
    // No language file means the built-in texts, without any attempt to read.
    if (languageFile.isEmpty())
        return texts;
    // One read of the section, looked up by key without regard to case as any INI lookup.
    const IniSection section = IniSection::read(languageFile, QStringLiteral("Exception Log"));
    const auto read = [&](QStringView key, QString& into) {
        const QString value = section.value(key, QString());
        // Blanks alone would leave a button or heading empty, so they keep the built-in text.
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
        // Needs an exception in flight: a bare throw with none being handled calls std::terminate.
        throw;
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace concordix
