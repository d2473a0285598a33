/*
 * Reads a locale name from a language file, checks it, and keeps at most one Qt translator
 * installed to match it. languageLocale falls back to the C locale for whatever it cannot accept,
 * and useQtTranslation takes that as a request for no translator. The installed translator lives
 * in one function-local static, which qtTranslationFile also reads.
 */
#include "QtTranslation.h"

#include "Ini.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTranslator>

#include <memory>

namespace concordix {

namespace {

// language[_Script][_Territory], as in "pt_BR", "es", "zh_Hant_TW" ("-" is taken as well).
// Nothing else gets near QLocale: the value comes from a file anyone may write.
const QRegularExpression kLocaleName(
    QStringLiteral("^[A-Za-z]{2,3}(?:[_-][A-Za-z]{4})?(?:[_-](?:[A-Za-z]{2}|[0-9]{3}))?$"));

std::unique_ptr<QTranslator>& translatorInForce()
{
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

} // namespace

QLocale languageLocale(const QString& languageFile)
{
    if (languageFile.isEmpty())
        return QLocale::c();
    const QString name = RegIni::ReadString(languageFile, QStringLiteral("info"),
                                            QStringLiteral("locale"), QString());
    if (!kLocaleName.match(name).hasMatch())
        return QLocale::c();
    const QLocale locale(name);
    // A name can have the right shape and still be no language Qt knows; QLocale then turns it
    // into C.
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage)
        return QLocale::c();
    return locale;
}

bool useQtTranslation(const QLocale& locale)
{
    std::unique_ptr<QTranslator>& current = translatorInForce();
    auto next = std::make_unique<QTranslator>();
    const bool found = locale.language() != QLocale::C
        && next->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (found && current && current->filePath() == next->filePath())
        return true; // the same texts: spare every widget a language change
    // Removed before it is destroyed, and before the outcome is known, so a locale without a
    // translation also drops the old texts.
    if (current)
        QCoreApplication::removeTranslator(current.get());
    current.reset();
    if (!found)
        return false;
    QCoreApplication::installTranslator(next.get());
    current = std::move(next);
    return true;
}

QString qtTranslationFile()
{
    const std::unique_ptr<QTranslator>& current = translatorInForce();
    return current ? current->filePath() : QString();
}

} // namespace concordix
