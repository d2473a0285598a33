/*
 * Prints an error to standard error and then, if a QApplication exists and no report is open,
 * shows it in a modal box that can copy the text. A flag held for the life of the box turns nested
 * calls into print-only ones.
 */
#include "dialogs/ErrorReport.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>

namespace concordix {

namespace {

bool g_reportOpen = false;

} // namespace

void showErrorReport(const QString& text)
{
    std::fprintf(stderr, "Concordix: %s\n", text.toLocal8Bit().constData());
    // The cast also fails when there is no application object or one without widgets, where a
    // QMessageBox cannot be made.
    if (g_reportOpen || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // Set before exec(), whose event loop can deliver the event that reports the next error.
    g_reportOpen = true;
    const ErrorReportTexts texts = errorReportTexts();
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
    box.setEscapeButton(close);
    // Copying leaves the report open: it shows again until it is closed.
    for (;;) {
        box.exec();
        // Escape and the title bar's close box count as the escape button, so they end the loop
        // too.
        if (box.clickedButton() != copy)
            break;
        QGuiApplication::clipboard()->setText(text);
    }
    g_reportOpen = false;
}

} // namespace concordix
